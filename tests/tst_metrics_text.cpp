// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/DeviceAlarms.h"
#include "exporter/core/FleetSnapshotOf.h"
#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(TFleetSnapshot)

namespace {

TDeviceSnapshot Device(const char* address, const char* mac, bool up, std::vector<TSensorReading> temperatures) {
  TDeviceSnapshot device;
  device.Address = address;
  device.Mac = mac;
  device.Firmware = "2.1";
  device.Up = up;
  device.LastReplyUnixSeconds = 1765547170.25;
  device.Polls = 12;
  device.Misses = up ? 0 : 3;
  device.Temperatures = std::move(temperatures);
  return device;
}

QStringList Lines(const std::string& text) { return QString::fromStdString(text).split('\n', Qt::SkipEmptyParts); }

QString FamilyOf(const QString& line) {
  if (line.startsWith('#')) return line.section(' ', 2, 2);
  return line.section(QRegularExpression("[{ ]"), 0, 0);
}

}  // namespace

class TMetricsTextTest : public QObject {
  Q_OBJECT

 private slots:
  void render_data() {
    QTest::addColumn<TFleetSnapshot>("fleet");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    const QString a = "mac=\"02:00:00:00:00:01\"";
    const QString b = "mac=\"02:00:00:00:00:02\"";
    const TDeviceSnapshot up = Device("192.168.77.10", "02:00:00:00:00:01", true, {{0, 21.5}, {1, -0.0625}});
    const TDeviceSnapshot down = Device("192.168.77.11", "02:00:00:00:00:02", false, {{0, 30}});

    QTest::newRow("device up: every family with its values")
        << TFleetSnapshot{{up}, 4}
        << QStringList{"velmora_temperature_celsius{" + a + ",sensor=\"0\"} 21.5",
                       "velmora_temperature_celsius{" + a + ",sensor=\"1\"} -0.0625",
                       "velmora_device_up{" + a + "} 1",
                       "velmora_device_info{" + a + ",address=\"192.168.77.10\",firmware=\"2.1\"} 1",
                       "velmora_device_last_reply_timestamp_seconds{" + a + "} 1765547170.25",
                       "velmora_polls_total{" + a + "} 12",
                       "velmora_poll_misses_total{" + a + "} 0",
                       "velmora_devices 1",
                       "velmora_kernel_drops_total 4"}
        << QStringList{};
    QTest::newRow("device down: up 0 and no stale temperature")
        << TFleetSnapshot{{up, down}, 0}
        << QStringList{"velmora_device_up{" + b + "} 0", "velmora_poll_misses_total{" + b + "} 3",
                       "velmora_device_info{" + b + ",address=\"192.168.77.11\",firmware=\"2.1\"} 1",
                       "velmora_devices 2", "velmora_temperature_celsius{" + a + ",sensor=\"0\"} 21.5"}
        << QStringList{"velmora_temperature_celsius{" + b + ",sensor=\"0\"} 30"};

    TDeviceSnapshot silent = Device("192.168.77.12", "02:00:00:00:00:03", true, {});
    silent.LastReplyUnixSeconds.reset();
    QTest::newRow("never answered: no reply time, no temperature")
        << TFleetSnapshot{{silent}, 0} << QStringList{"velmora_device_up{mac=\"02:00:00:00:00:03\"} 1"}
        << QStringList{"velmora_device_last_reply_timestamp_seconds{", "velmora_temperature_celsius{"};

    TDeviceSnapshot odd = Device("192.168.77.13", "02:00:00:00:00:04", true, {});
    odd.Firmware = "v\"1\\2\nbeta";
    QTest::newRow("label value escaped")
        << TFleetSnapshot{{odd}, 0}
        << QStringList{"velmora_device_info{mac=\"02:00:00:00:00:04\",address=\"192.168.77.13\",firmware=\"v\\\"1\\\\2\\nbeta\"} 1"}
        << QStringList{};

    QTest::newRow("empty fleet") << TFleetSnapshot{} << QStringList{"velmora_devices 0", "velmora_kernel_drops_total 0"}
                                 << QStringList{"velmora_device_up{", "velmora_mqtt_"};
    QTest::newRow("MQTT output on: its state and counters")
        << TFleetSnapshot{{up}, 0, TMqttCounters{true, 42, 3}}
        << QStringList{"velmora_mqtt_connected 1", "velmora_mqtt_messages_published_total 42",
                       "velmora_mqtt_reconnects_total 3", "velmora_devices 1"}
        << QStringList{};
    QTest::newRow("MQTT output on, broker away")
        << TFleetSnapshot{{}, 0, TMqttCounters{false, 0, 7}}
        << QStringList{"velmora_mqtt_connected 0", "velmora_mqtt_messages_published_total 0",
                       "velmora_mqtt_reconnects_total 7"}
        << QStringList{};

    // Limits: every configured bound has its limit, its 0 or 1 and its count; the start and the
    // peak only while an excursion is on, on its own bound.
    TDeviceSnapshot limited = up;
    limited.Alarms = {{0, 2.0, 8.0, std::nullopt, {0, 3}}, {1, std::nullopt, 27.0, std::nullopt, {}}};
    TFleetSnapshot withLimits{{limited}, 0};
    withLimits.Limits = true;
    const QString s0 = a + ",sensor=\"0\"", s1 = a + ",sensor=\"1\"";
    QTest::newRow("limits, in range") << withLimits
                                      << QStringList{"velmora_temperature_limit_celsius{" + s0 + ",bound=\"low\"} 2",
                                                     "velmora_temperature_limit_celsius{" + s0 + ",bound=\"high\"} 8",
                                                     "velmora_temperature_limit_celsius{" + s1 + ",bound=\"high\"} 27",
                                                     "velmora_excursion{" + s0 + ",bound=\"low\"} 0",
                                                     "velmora_excursion{" + s0 + ",bound=\"high\"} 0",
                                                     "velmora_excursion{" + s1 + ",bound=\"high\"} 0",
                                                     "velmora_excursions_total{" + s0 + ",bound=\"low\"} 0",
                                                     "velmora_excursions_total{" + s0 + ",bound=\"high\"} 3",
                                                     "velmora_excursions_total{" + s1 + ",bound=\"high\"} 0"}
                                      << QStringList{"velmora_temperature_limit_celsius{" + s1 + ",bound=\"low\"}",
                                                     "velmora_excursion{" + s1 + ",bound=\"low\"}",
                                                     "velmora_excursion_start_timestamp_seconds{",
                                                     "velmora_excursion_peak_celsius{"};

    // Silent in an excursion above its high limit: no reading, the excursion still on.
    TDeviceSnapshot silentOut = down;
    const TInstant start{std::chrono::milliseconds(1765547100250)};
    silentOut.Alarms = {{0, 2.0, 8.0, TExcursion{EBound::High, 8, start, 9.5, start, true}, {0, 1}}};
    TFleetSnapshot silentFleet{{silentOut}, 0};
    silentFleet.Limits = true;
    const QString d0 = b + ",sensor=\"0\"";
    QTest::newRow("excursion on, device silent")
        << silentFleet
        << QStringList{"velmora_excursion{" + d0 + ",bound=\"high\"} 1",
                       "velmora_excursion{" + d0 + ",bound=\"low\"} 0",
                       "velmora_excursion_start_timestamp_seconds{" + d0 + ",bound=\"high\"} 1765547100.25",
                       "velmora_excursion_peak_celsius{" + d0 + ",bound=\"high\"} 9.5",
                       "velmora_excursions_total{" + d0 + ",bound=\"high\"} 1",
                       "velmora_device_up{" + b + "} 0"}
        << QStringList{"velmora_temperature_celsius{",
                       "velmora_excursion_start_timestamp_seconds{" + d0 + ",bound=\"low\"}"};

    QTest::newRow("no limits in force: no limit families")
        << TFleetSnapshot{{limited}, 0} << QStringList{"velmora_devices 1"}
        << QStringList{"# HELP velmora_excursion", "velmora_temperature_limit_celsius", "velmora_excursion"};

    TFleetSnapshot reloaded{{up}, 0};
    reloaded.Reload = TReloadFigures{false, 1765547000.5};
    QTest::newRow("a reload that kept a file out")
        << reloaded
        << QStringList{"velmora_config_last_reload_successful 0",
                       "velmora_config_last_reload_success_timestamp_seconds 1765547000.5"}
        << QStringList{};

    TFleetSnapshot recording{{up}, 0};
    recording.RecordErrors = 3;
    QTest::newRow("record on: its failed writes")
        << recording << QStringList{"velmora_record_errors_total 3"} << QStringList{"velmora_mqtt_"};
    QTest::newRow("record off: no record family")
        << TFleetSnapshot{{up}, 0} << QStringList{} << QStringList{"velmora_record_"};
  }
  void render() {
    QFETCH(TFleetSnapshot, fleet);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const QStringList lines = Lines(RenderMetrics(fleet));
    for (const QString& line : present)
      if (!lines.contains(line)) QFAIL(qPrintable("missing: " + line + "\nin:\n" + lines.join('\n')));
    for (const QString& start : absent)
      for (const QString& line : lines)
        if (line.startsWith(start)) QFAIL(qPrintable("unexpected: " + line));
  }

  // Each family once: HELP, then TYPE, then its samples together, as parsers expect.
  void render_familiesAreWholeAndDeclaredOnce() {
    QFETCH(TFleetSnapshot, fleet);
    const QStringList lines = Lines(RenderMetrics(fleet));
    QStringList seen;
    QString current;
    for (int i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      const QString family = FamilyOf(line);
      if (line.startsWith("# HELP ")) {
        QVERIFY2(!seen.contains(family), qPrintable("declared twice: " + family));
        QVERIFY(i + 1 < lines.size());
        QCOMPARE(lines[i + 1].section(' ', 0, 2), "# TYPE " + family);
        seen << family;
        current = family;
      } else if (!line.startsWith('#')) {
        QCOMPARE(family, current);
      }
    }
    QCOMPARE(seen.size(), 15 + (fleet.Mqtt ? 3 : 0) + (fleet.Limits ? 5 : 0) + (fleet.Reload ? 2 : 0) +
                              (fleet.RecordErrors ? 1 : 0));
  }
  void render_familiesAreWholeAndDeclaredOnce_data() { render_data(); }

  void wholeExposition_isExact() {
    const TFleetSnapshot fleet{{Device("10.0.0.5", "aa:bb:cc:dd:ee:ff", true, {{0, 22.125}})}, 0};
    const std::string expected =
        "# HELP velmora_temperature_celsius Latest reading of a device's temperature sensor, in degrees Celsius; "
        "absent while the device is down.\n"
        "# TYPE velmora_temperature_celsius gauge\n"
        "velmora_temperature_celsius{mac=\"aa:bb:cc:dd:ee:ff\",sensor=\"0\"} 22.125\n"
        "# HELP velmora_device_up 1 while the device answers its polls, 0 after it missed three polls in a row.\n"
        "# TYPE velmora_device_up gauge\n"
        "velmora_device_up{mac=\"aa:bb:cc:dd:ee:ff\"} 1\n"
        "# HELP velmora_device_info The device's firmware version, and its name and location in the inventory, as "
        "labels; always 1.\n"
        "# TYPE velmora_device_info gauge\n"
        "velmora_device_info{mac=\"aa:bb:cc:dd:ee:ff\",address=\"10.0.0.5\",firmware=\"2.1\"} 1\n"
        "# HELP velmora_device_last_reply_timestamp_seconds Unix time of the device's last reply.\n"
        "# TYPE velmora_device_last_reply_timestamp_seconds gauge\n"
        "velmora_device_last_reply_timestamp_seconds{mac=\"aa:bb:cc:dd:ee:ff\"} 1765547170.25\n"
        "# HELP velmora_polls_total Polls sent to the device.\n"
        "# TYPE velmora_polls_total counter\n"
        "velmora_polls_total{mac=\"aa:bb:cc:dd:ee:ff\"} 12\n"
        "# HELP velmora_poll_misses_total Polls the device did not answer in time.\n"
        "# TYPE velmora_poll_misses_total counter\n"
        "velmora_poll_misses_total{mac=\"aa:bb:cc:dd:ee:ff\"} 0\n"
        "# HELP velmora_device_address_conflict 1 for a device whose address another MAC shares, or whose MAC "
        "answers from several addresses: its readings are attributed to nobody.\n"
        "# TYPE velmora_device_address_conflict gauge\n"
        "# HELP velmora_devices Devices found on the network now.\n"
        "# TYPE velmora_devices gauge\n"
        "velmora_devices 1\n"
        "# HELP velmora_kernel_drops_total Datagrams the kernel dropped on the exporter's sockets for want of "
        "buffer space.\n"
        "# TYPE velmora_kernel_drops_total counter\n"
        "velmora_kernel_drops_total 0\n"
        "# HELP velmora_replies_unattributed_total Poll replies attributed to no device: their address is shared or "
        "not confirmed.\n"
        "# TYPE velmora_replies_unattributed_total counter\n"
        "velmora_replies_unattributed_total 0\n"
        "# HELP velmora_replies_unasked_total Configuration replies that answered no request of ours, or claimed a "
        "device that its own address still confirmed: they changed nothing.\n"
        "# TYPE velmora_replies_unasked_total counter\n"
        "velmora_replies_unasked_total 0\n"
        "# HELP velmora_replies_crowded_total Configuration replies of a MAC turned away because its address already "
        "answers for 8 MACs: one host claiming many devices makes no more of them.\n"
        "# TYPE velmora_replies_crowded_total counter\n"
        "velmora_replies_crowded_total 0\n"
        "# HELP velmora_replies_malformed_total Replies that cut a record short; the cut record is ignored.\n"
        "# TYPE velmora_replies_malformed_total counter\n"
        "velmora_replies_malformed_total 0\n"
        "# HELP velmora_devices_refused_total New devices turned away because the device table was full "
        "(--max-devices).\n"
        "# TYPE velmora_devices_refused_total counter\n"
        "velmora_devices_refused_total 0\n"
        "# HELP velmora_devices_forgotten_total Devices dropped after being down longer than --forget-after.\n"
        "# TYPE velmora_devices_forgotten_total counter\n"
        "velmora_devices_forgotten_total 0\n";
    QCOMPARE(QString::fromStdString(RenderMetrics(fleet)), QString::fromStdString(expected));
  }

  // A device that moves keeps every series: only its info line tells where it is now, so that
  // Prometheus sees the same series, and its counters' rate() goes on across the move.
  void movedDevice_keepsEverySeriesButItsInfo() {
    TDeviceSnapshot before = Device("10.77.0.3", "027700000003", true, {{0, 21.5}, {1, 24}});
    before.Alarms = {{0, 2.0, 8.0, std::nullopt, {0, 1}}};
    TDeviceSnapshot after = before;
    after.Address = "10.77.7.7";
    TFleetSnapshot at{{before}, 0}, moved{{after}, 0};
    at.Limits = moved.Limits = true;
    QStringList linesBefore = Lines(RenderMetrics(at)), linesAfter = Lines(RenderMetrics(moved));
    const QString infoBefore = "velmora_device_info{mac=\"027700000003\",address=\"10.77.0.3\",firmware=\"2.1\"} 1";
    const QString infoAfter = "velmora_device_info{mac=\"027700000003\",address=\"10.77.7.7\",firmware=\"2.1\"} 1";
    QCOMPARE(linesBefore.removeAll(infoBefore), 1);
    QCOMPARE(linesAfter.removeAll(infoAfter), 1);
    QCOMPARE(linesAfter, linesBefore);
    QVERIFY(!linesAfter.filter("10.77.").size());
  }

  // What the excursion fleet knows of a device becomes its alarms: the limits that hold for each
  // sensor it reports (its own row beating the device's * row), the excursion on and the counts.
  void addAlarms_takesEachSensorsLimitsAndMachine() {
    const TMacBytes mac{0x02, 0x77, 0x00, 0x00, 0x00, 0x03};
    TExcursionFleet fleet(TLimitsTable({{mac, kAnySensor, {2.0, 8.0, std::chrono::seconds(0), 0.5}},
                                        {mac, 1, {std::nullopt, 27.0, std::chrono::seconds(0), 0.5}}}));
    std::vector<TSensorTransition> said;
    const TInstant t0{std::chrono::milliseconds(1765547100000)};
    fleet.Take(mac, 0, 9.0, t0, said);
    fleet.Take(mac, 0, 9.5, t0 + std::chrono::seconds(10), said);
    fleet.Take(mac, 1, 1.0, t0, said);  // below 2 °C, but sensor 1 has no low bound of its own
    TDeviceSnapshot device = Device("10.77.0.3", "027700000003", true, {{0, 9.5}, {1, 1}, {2, 30}});
    AddAlarms(device, mac, fleet);
    QCOMPARE(device.Alarms.size(), std::size_t(3));
    const TSensorAlarm& out = device.Alarms[0];
    QCOMPARE(out.Sensor, 0);
    QCOMPARE(out.Low, std::optional<double>(2.0));
    QVERIFY(out.Open);
    QCOMPARE(out.Open->Bound, EBound::High);
    QCOMPARE(out.Open->Start, t0);
    QCOMPARE(out.Open->Peak, 9.5);
    QCOMPARE(out.Begun[1], std::uint32_t(1));
    QCOMPARE(device.Alarms[1].Low, std::optional<double>());
    QCOMPARE(device.Alarms[1].High, std::optional<double>(27.0));
    QVERIFY(!device.Alarms[1].Open);
    QCOMPARE(device.Alarms[2].Sensor, 2);  // the * row holds for it, and 30 °C is above 8
    QVERIFY(!device.Alarms[2].Open);       // never fed a reading: nothing is on
  }

  // What the engine keeps per device becomes the snapshot: readings by sensor index, online as up.
  void snapshotOf_takesTheEnginesState() {
    TFleetDevice online;
    online.AddressValue = 0x0A4D0002;
    online.Address = "10.77.0.2";
    online.MacBytes = {0x02, 0x77, 0x00, 0x00, 0x00, 0x02};
    online.Firmware = "1.06";
    online.LastReplyMs = 1765547170250;
    online.Polls = 7;
    online.Misses = 1;
    online.Celsius = {21.5f, -0.0625f, 24.0f};
    TFleetDevice offline = online;
    offline.AddressValue = 0x0A4D0001;
    offline.Address = "10.77.0.1";
    offline.MacBytes = {0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
    offline.Online = false;
    offline.LastReplyMs = 0;
    offline.DuplicateAddress = true;
    TFleetStats stats;
    stats.KernelDrops = 9;
    stats.UnattributedReplies = 4;
    stats.UnaskedReplies = 6;
    stats.CrowdedReplies = 9;

    const TFleetSnapshot fleet = SnapshotOf({&offline, &online}, stats);
    QCOMPARE(fleet.KernelDrops, std::uint64_t(9));
    QCOMPARE(fleet.UnattributedReplies, std::uint64_t(4));
    QCOMPARE(fleet.Devices.size(), std::size_t(2));
    const TDeviceSnapshot& first = fleet.Devices[0];  // the listing's order: by address
    QCOMPARE(first.Address, std::string("10.77.0.1"));
    QVERIFY(!first.Up);
    QVERIFY(first.AddressConflict);
    QVERIFY(!first.LastReplyUnixSeconds);
    const TDeviceSnapshot& second = fleet.Devices[1];
    QCOMPARE(second.Mac, std::string("027700000002"));
    QCOMPARE(second.Firmware, std::string("1.06"));
    QVERIFY(second.Up);
    QCOMPARE(*second.LastReplyUnixSeconds, 1765547170.25);
    QCOMPARE(second.Polls, std::uint64_t(7));
    QCOMPARE(second.Misses, std::uint64_t(1));
    QCOMPARE(second.Temperatures.size(), std::size_t(3));
    QCOMPARE(second.Temperatures[1].Sensor, 1);
    QCOMPARE(second.Temperatures[1].Celsius, -0.0625);
    QCOMPARE(second.Temperatures[2].Sensor, 2);

    const QStringList lines = Lines(RenderMetrics(fleet));
    QVERIFY(lines.contains("velmora_temperature_celsius{mac=\"027700000002\",sensor=\"2\"} 24"));
    QVERIFY(lines.contains("velmora_device_up{mac=\"027700000001\"} 0"));
    QVERIFY(!lines.filter("velmora_temperature_celsius{mac=\"027700000001\"").size());
    QVERIFY(lines.contains("velmora_device_info{mac=\"027700000001\",address=\"10.77.0.1\",firmware=\"1.06\"} 1"));
    QVERIFY(lines.contains("velmora_device_address_conflict{mac=\"027700000001\"} 1"));
    QVERIFY(!lines.filter("velmora_device_address_conflict{mac=\"027700000002\"").size());
    QVERIFY(lines.contains("velmora_replies_unattributed_total 4"));
    QVERIFY(lines.contains("velmora_replies_unasked_total 6"));
    QVERIFY(lines.contains("velmora_replies_crowded_total 9"));
  }

  void exporterFamilies_areExact() {
    QCOMPARE(QString::fromStdString(RenderBuildInfo("1.0.0", "0123abcd\"x")),
             QString("# HELP velmora_exporter_build_info The exporter's version and the commit it was built from, "
                     "as labels; always 1.\n"
                     "# TYPE velmora_exporter_build_info gauge\n"
                     "velmora_exporter_build_info{version=\"1.0.0\",revision=\"0123abcd\\\"x\"} 1\n"));
    const TProcessFigures process{12.5, 4096000, 81920000, 1765547100.5, 9, 1024};
    const QStringList lines = Lines(RenderProcessMetrics(process));
    for (const char* line : {"# TYPE process_cpu_seconds_total counter", "process_cpu_seconds_total 12.5",
                             "# TYPE process_resident_memory_bytes gauge", "process_resident_memory_bytes 4096000",
                             "process_virtual_memory_bytes 81920000", "process_open_fds 9", "process_max_fds 1024",
                             "# TYPE process_start_time_seconds gauge", "process_start_time_seconds 1765547100.5"})
      QVERIFY2(lines.contains(line), qPrintable(QString("missing: ") + line + "\nin:\n" + lines.join('\n')));
    QCOMPARE(lines.filter(QRegularExpression("^# HELP process_")).size(), 6);
    // No sample before the first round has ended, rather than a made-up zero.
    QCOMPARE(Lines(RenderPollRound(std::nullopt)).filter(QRegularExpression("^velmora_poll_round")).size(), 0);
    QVERIFY(Lines(RenderPollRound(1.25)).contains("velmora_poll_round_duration_seconds 1.25"));
    QVERIFY(Lines(RenderPollRound(1.25)).contains("# TYPE velmora_poll_round_duration_seconds gauge"));
  }

  // The figures are this process's own, as the kernel counts them.
  void processFigures_describeThisProcess() {
    const std::optional<TProcessFigures> process = ReadProcessFigures();
    QVERIFY(process);
    rlimit limit{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    QCOMPARE(process->MaxFds, double(limit.rlim_cur));
    QVERIFY2(process->ResidentBytes > 1e6 && process->ResidentBytes < 1e9,
             qPrintable(QString::number(process->ResidentBytes)));
    QVERIFY(process->VirtualBytes >= process->ResidentBytes);
    QVERIFY(process->CpuSeconds >= 0 && process->CpuSeconds < 600);
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    QVERIFY2(process->StartUnixSeconds <= now + 1 && process->StartUnixSeconds > now - 60,
             qPrintable(QString::number(now - process->StartUnixSeconds)));
    // Three standard streams at least, and one more while a file is open.
    const double before = process->OpenFds;
    QVERIFY(before >= 3);
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    QCOMPARE(ReadProcessFigures()->OpenFds, before + 1);
    ::close(fd);
  }

  void sampleValue_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("whole") << 125.0 << "125";
    QTest::newRow("sixteenth") << 0.0625 << "0.0625";
    QTest::newRow("negative fraction") << -10.125 << "-10.125";
    QTest::newRow("large counter, no exponent") << 123456789012.0 << "123456789012";
    QTest::newRow("timestamp with milliseconds") << 1765547170.123 << "1765547170.123";
    QTest::newRow("a float reading, as short as the float") << double(21.34f) << "21.34";
    QTest::newRow("a negative float reading") << double(-3.3f) << "-3.3";
    QTest::newRow("a double that is no float keeps its digits") << 0.1 << "0.1";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "NaN";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "+Inf";
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "-Inf";
  }
  void sampleValue() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(SampleValue(value)), text);
  }

  // Ready once the fleet was first looked for, and only while poll rounds keep ending: a stuck
  // engine's page is not vouched for.
  void readiness_data() {
    QTest::addColumn<double>("every");
    QTest::addColumn<QList<int>>("fresh");  // ms
    QTest::addColumn<int>("at");            // ms
    QTest::addColumn<int>("state");
    const int notYet = int(TReadiness::TState::NotYet), ready = int(TReadiness::TState::Ready),
              stale = int(TReadiness::TState::Stale);
    QTest::newRow("before the first discovery") << 10.0 << QList<int>{} << 5000 << notYet;
    QTest::newRow("after it") << 10.0 << QList<int>{1000} << 1000 << ready;
    QTest::newRow("rounds every 10 s: three missed and the window, still ready")
        << 10.0 << QList<int>{1000} << 1000 + 31000 << ready;
    QTest::newRow("rounds every 10 s: then stale") << 10.0 << QList<int>{1000} << 1000 + 31001 << stale;
    QTest::newRow("a round ends: ready again") << 10.0 << QList<int>{1000, 40000} << 41000 << ready;
    QTest::newRow("rounds every second: five seconds at least")
        << 1.0 << QList<int>{1000, 2000} << 2000 + 5000 << ready;
    QTest::newRow("rounds every second: stale after") << 1.0 << QList<int>{1000, 2000} << 2000 + 5001 << stale;
  }
  void readiness() {
    QFETCH(double, every);
    QFETCH(QList<int>, fresh);
    QFETCH(int, at);
    const TReadiness::TClock::time_point start{};
    TReadiness readiness(TReadiness::StaleAfterFor(every));
    for (int ms : fresh) readiness.Fresh(start + std::chrono::milliseconds(ms));
    QTEST(int(readiness.State(start + std::chrono::milliseconds(at))), "state");
  }
};

QTEST_GUILESS_MAIN(TMetricsTextTest)
#include "tst_metrics_text.moc"
