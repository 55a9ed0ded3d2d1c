// SPDX-License-Identifier: GPL-3.0-or-later
// The exporter's record without a network: what the differ notes from looks at the fleet (traces
// of device states, from a new record or from what an earlier run left), how the alarms' values
// become rows, and the recorder itself on a real record: a round's readings across a minute's
// end, a restart that takes up what the last run left open, a second writer and a file that is
// no record refused with their exit statuses.
#include "exporter/record/AlarmRecordRows.h"
#include "exporter/record/DeviceChanges.h"
#include "exporter/record/FleetRecorder.h"
#include "net/Ipv4Address.h"
#include "record/RecordFile.h"
#include "record/RecordHistory.h"
#include "record/RecordTime.h"
#include "record/ReportData.h"
#include "record/Sqlite.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The device number becomes the MAC's last byte, cut to eight bits by the cast; Replay and
// LimitsText read that byte back as "dN", so Mac(3) is shown as "d3".
TRecordMac Mac(int number) { return {0x02, 0x77, 0x00, 0x00, 0x00, std::uint8_t(number)}; }

// One device as a look shows it.
struct TDeviceAt {
  int Number = 1;
  QString Address;  // empty: it holds none (another device took it)
  QString Firmware = QStringLiteral("1.0");
  bool Online = true;
  qint64 LastReply = 0;  // Unix seconds of its last reply; 0: never
  bool SharedAddress = false;
  QStringList SeenAt = {};  // not empty: its MAC answered from these addresses
  qint64 Reading = 0;       // Unix seconds of its latest reading; 0: none
};

// One poll of the fleet at Now, in Unix seconds; a device missing from Devices is one this look
// did not see, which the differ may note as forgotten.
struct TLook {
  std::int64_t Now = 0;
  std::vector<TDeviceAt> Devices;
};
using TTrace = std::vector<TLook>;

// What an earlier run left in the record about one device.
struct TKnownAt {
  int Number = 1;
  QString Address, Firmware;
  bool Forgotten = false;
  // Set when the earlier run left a silence open from that second; a reply then closes it, e.g. 60
  // closed by a reply at 131 gives "silent d1 60-131".
  std::optional<std::int64_t> SilentSince = std::nullopt;
};
using TKnownList = std::vector<TKnownAt>;

// Builds the TFleetDevice that TDeviceChanges::See and TFleetRecorder take, turning the look's
// seconds into milliseconds, e.g. LastReply 95 into 95000.
TFleetDevice DeviceOf(const TDeviceAt& at) {
  TFleetDevice device;
  device.MacBytes = Mac(at.Number);
  const auto address = ParseDottedAddress(at.Address);
  // An empty or unparsable address, as in a lost one, gives an AddressValue of 0.
  device.AddressValue = address ? address->HostOrder() : 0;
  device.Address = at.Address;
  device.Firmware = at.Firmware;
  device.Online = at.Online;
  device.LastReplyMs = at.LastReply * 1000;
  device.DuplicateAddress = at.SharedAddress;
  device.DuplicateMac = !at.SeenAt.isEmpty();
  device.SeenAt = at.SeenAt;
  // Reading 0 leaves Celsius unset, so See finds no reading; otherwise two fixed values are
  // stamped at Reading*1000 ms, and only the stamp tells one reading from the next.
  if (at.Reading) {
    device.Celsius = {20.5f, 21.0f};
    device.CelsiusAtMs = at.Reading * 1000;
  }
  return device;
}

// Each look's notes as lines: "AT dN EVENT OLD>NEW", "silent dN START-[END]", "AT reading dN".
QStringList Replay(const TTrace& trace, const TKnownList& known) {
  // The record the differ starts from; an empty list means every device is new to it.
  std::map<TRecordMac, TKnownDevice> record;
  for (const TKnownAt& k : known) record[Mac(k.Number)] = {k.Address, k.Firmware, k.Forgotten, k.SilentSince};
  TDeviceChanges changes(record);
  QStringList lines;
  const auto name = [](const TRecordMac& mac) { return QStringLiteral("d%1").arg(mac[5]); };
  for (const TLook& look : trace) {
    TDeviceNews news;
    // Per look the order is Begin, See for each device shown, then End with the look's time;
    // reading lines therefore come before that look's events, e.g. "102 reading d1" ahead of "102
    // d1 first seen".
    changes.Begin();
    for (const TDeviceAt& at : look.Devices)
      if (changes.See(DeviceOf(at), look.Now, news))
        lines << QStringLiteral("%1 reading d%2").arg(look.Now).arg(at.Number);
    // Devices that See never got in this look can only be noted here, e.g. d1 forgotten at 110
    // when the look shows d2 alone.
    changes.End(look.Now, news);
    for (const TRecordDeviceEvent& e : news.Events)
      lines << QStringLiteral("%1 %2 %3 %4>%5").arg(e.At).arg(name(e.Mac), DeviceEventName(e.Kind), e.Old, e.New);
    // A silence is printed when it opens, with an empty end ("silent d1 95-"), and again when it
    // closes ("silent d1 95-131"); its start is the last reply, not the look's time.
    for (const TRecordSilence& s : news.Silences)
      lines << QStringLiteral("silent %1 %2-%3")
                   .arg(name(s.Mac))
                   .arg(s.Start)
                   .arg(s.End ? QString::number(*s.End) : QString());
  }
  return lines;
}

// Every transition here is for Mac(1); sensor defaults to 0, shown as "s0" by RowText.
TSensorTransition Transition(TExcursionTransition what, int sensor = 0) { return {Mac(1), sensor, std::move(what)}; }

TInstant At(std::int64_t ms) { return TInstant(std::chrono::milliseconds(ms)); }

// An excursion above `limit`, begun at startMs with the given peak.
TExcursion HighAt(double limit, std::int64_t startMs, double peak) {
  return {EBound::High, limit, At(startMs), peak, At(startMs), false};
}

// "none" when no row came; a row with End prints as "end", without it as "begin", and a missing
// limit as "-", e.g. "end s0 high [2,8] 100-160 peak 10.25".
QString RowText(const std::optional<TRecordExcursion>& row) {
  if (!row) return QStringLiteral("none");
  const auto number = [](const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
  return QStringLiteral("%1 s%2 %3 [%4,%5] %6-%7 peak %8")
      .arg(row->End ? "end" : "begin")
      .arg(row->Sensor)
      .arg(row->Bound == TExcursionBound::Low ? "low" : "high", number(row->Low), number(row->High))
      .arg(row->Start)
      .arg(row->End ? QString::number(*row->End) : QString())
      .arg(row->Peak);
}

QString LimitsText(const TRecordLimits& l) {
  const auto number = [](const std::optional<double>& v) { return v ? QString::number(*v) : QStringLiteral("-"); };
  return QStringLiteral("d%1/%2 [%3,%4] %5s %6 @%7")
      .arg(l.Mac[5])
      .arg(l.Sensor ? QString::number(*l.Sensor) : QStringLiteral("*"), number(l.Low), number(l.High))
      .arg(l.DelaySeconds)
      .arg(l.Deadband)
      .arg(l.At);
}

TRecordLimits Limits(int number, std::optional<std::uint8_t> sensor, std::optional<double> low,
                     std::optional<double> high, std::int64_t delay = 0) {
  // The first field is not shown by LimitsText; the deadband is always 0.5 here, so a deadband of
  // 0 in a result comes from LimitsChanges.
  return {1, Mac(number), sensor, low, high, delay, 0.5};
}

// Only the path is set; every other option keeps its default.
TRecordOptions Options(const QString& path) {
  TRecordOptions options;
  options.Path = path.toStdString();
  return options;
}

}  // namespace

// Q_DECLARE_METATYPE lets QTest::addColumn and QFETCH carry these types through the data tables.
Q_DECLARE_METATYPE(TTrace)
Q_DECLARE_METATYPE(TKnownList)
Q_DECLARE_METATYPE(TSensorTransition)
Q_DECLARE_METATYPE(std::vector<TRecordLimits>)

class TExporterRecordTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;

 private slots:
  // Each row replays a trace against what the record knew and expects Replay's lines in order.
  void deviceChanges_data() {
    QTest::addColumn<TTrace>("trace");
    QTest::addColumn<TKnownList>("known");
    QTest::addColumn<QStringList>("notes");

    // d1 is online on firmware 1.0 with no reply time and no reading; each variant below copies it
    // and changes one field.
    const TDeviceAt d1{1, "10.77.0.1"};
    TDeviceAt moved = d1;
    moved.Address = "10.77.0.9";
    TDeviceAt lost = d1;
    lost.Address.clear();
    // A device new to the record gets two events in its first look: first seen with its address,
    // and firmware from empty to 1.0.
    QTest::newRow("first seen with its firmware, then nothing while nothing changes")
        << TTrace{{100, {d1}}, {110, {d1}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0"};
    QTest::newRow("an address change, once")
        << TTrace{{100, {d1}}, {110, {moved}}, {120, {moved}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0",
                       "110 d1 address changed 10.77.0.1>10.77.0.9"};
    // Losing the address at 110 and 130 notes nothing, and 120 is back where it was; at 140 the
    // new address is compared with the last one held, 10.77.0.1.
    QTest::newRow("an address lost to another device is no change; coming back elsewhere is")
        << TTrace{{100, {d1}}, {110, {lost}}, {120, {d1}}, {130, {lost}}, {140, {moved}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0",
                       "140 d1 address changed 10.77.0.1>10.77.0.9"};

    TDeviceAt updated = d1, noFirmware = d1;
    updated.Firmware = "1.1";
    noFirmware.Firmware.clear();
    // An empty firmware at 110 keeps 1.0 as known, so 120 notes nothing and 130 notes 1.0>1.1.
    QTest::newRow("a firmware change; a reply without firmware changes nothing")
        << TTrace{{100, {d1}}, {110, {noFirmware}}, {120, {d1}}, {130, {updated}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0",
                       "130 d1 firmware changed 1.0>1.1"};

    TDeviceAt shared = d1, doubled = d1;
    shared.SharedAddress = true;
    doubled.SeenAt = {"10.77.0.1", "192.168.77.66"};
    // The address conflict at 100 and 110 is noted once; it clears at 120 and is noted again at
    // 130; the MAC conflict is noted at 140 only, though 150 still shows it.
    QTest::newRow("conflicts are noted when they begin, and again after they cleared")
        << TTrace{{100, {shared}}, {110, {shared}}, {120, {d1}}, {130, {shared}}, {140, {doubled}}, {150, {doubled}}}
        << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0",
                       "100 d1 address conflict >10.77.0.1", "130 d1 address conflict >10.77.0.1",
                       "140 d1 MAC conflict >10.77.0.1, 192.168.77.66"};

    // down's last reply is 95 and back's is 131, so the silence opened at 125 runs 95-131 rather
    // than 125-135.
    TDeviceAt down = d1, back = d1;
    down.Online = false;
    down.LastReply = 95;
    back.LastReply = 131;
    QTest::newRow("a silence from the last reply to the reply that ends it")
        << TTrace{{100, {d1}}, {125, {down}}, {130, {down}}, {135, {back}}, {140, {back}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0", "silent d1 95-",
                       "silent d1 95-131"};

    const TDeviceAt d2{2, "10.77.0.2"};
    QTest::newRow("forgotten with its last address; found again, first seen again")
        << TTrace{{100, {d1, d2}}, {110, {d2}}, {120, {d1, d2}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0", "100 d2 first seen >10.77.0.2",
                       "100 d2 firmware changed >1.0", "110 d1 forgotten 10.77.0.1>",  "120 d1 first seen >10.77.0.1",
                       "120 d1 firmware changed >1.0"};
    // The silence stays open while the device is forgotten at 200 and is closed by back's reply at
    // 131 when the device is found at 300.
    QTest::newRow("forgotten while silent: its silence ends when it is found again")
        << TTrace{{100, {d1}}, {125, {down}}, {200, {}}, {300, {back}}} << TKnownList{}
        << QStringList{"100 d1 first seen >10.77.0.1",
                       "100 d1 firmware changed >1.0",
                       "silent d1 95-",
                       "200 d1 forgotten 10.77.0.1>",
                       "300 d1 first seen >10.77.0.1",
                       "300 d1 firmware changed >1.0",
                       "silent d1 95-131"};

    // The look matches the record, so not even a first seen is noted.
    QTest::newRow("known to the record as it is: nothing new")
        << TTrace{{100, {d1}}} << TKnownList{{1, "10.77.0.1", "1.0"}} << QStringList{};
    QTest::newRow("known to the record elsewhere, with other firmware: both changes")
        << TTrace{{100, {d1}}} << TKnownList{{1, "10.77.0.7", "0.9"}}
        << QStringList{"100 d1 address changed 10.77.0.7>10.77.0.1", "100 d1 firmware changed 0.9>1.0"};
    QTest::newRow("forgotten in the record: first seen")
        << TTrace{{100, {d1}}} << TKnownList{{1, "10.77.0.1", "1.0", true}}
        << QStringList{"100 d1 first seen >10.77.0.1", "100 d1 firmware changed >1.0"};
    // d1, silent since 60, replies at 131 and its silence closes; d2 is still offline from 70,
    // which is already its recorded start, so nothing new is noted for it.
    QTest::newRow("silent in the record: ended by its first reply, or still going on")
        << TTrace{{140, {back, TDeviceAt{2, "10.77.0.2", "1.0", false, 70}}}}
        << TKnownList{{1, "10.77.0.1", "1.0", false, 60}, {2, "10.77.0.2", "1.0", false, 70}}
        << QStringList{"silent d1 60-131"};

    // read2 is stamped 111 at both 112 and 120, so it gives one line; blank at 130 carries no
    // reading.
    TDeviceAt read1 = d1, read2 = d1, blank = d1;
    read1.Reading = 101;
    read2.Reading = 111;
    QTest::newRow("each reading taken once")
        << TTrace{{102, {read1}}, {105, {read1}}, {112, {read2}}, {120, {read2}}, {130, {blank}}} << TKnownList{}
        << QStringList{"102 reading d1", "102 d1 first seen >10.77.0.1", "102 d1 firmware changed >1.0",
                       "112 reading d1"};
  }
  void deviceChanges() {
    QFETCH(TTrace, trace);
    QFETCH(TKnownList, known);
    QTEST(Replay(trace, known), "notes");
  }

  void excursionRow_data() {
    QTest::addColumn<TSensorTransition>("transition");
    QTest::addColumn<QString>("row");
    // Its start of 100999 ms is shown as 100: the row keeps whole seconds, cutting off the rest.
    const TExcursion high = HighAt(8, 100999, 9.5);
    QTest::newRow("began: start to the second below, both limits")
        << Transition(TExcursionBegan{high, At(130000)}, 1) << "begin s1 high [2,8] 100- peak 9.5";
    // 160500 ms ends as 160, and the peak is the ended excursion's own, 10.25.
    QTest::newRow("ended: its end and its last peak")
        << Transition(TExcursionEnded{HighAt(8, 100999, 10.25), At(160500), EExcursionEnd::BackInRange})
        << "end s0 high [2,8] 100-160 peak 10.25";
    TExcursion low{EBound::Low, 2, At(100000), 1.5, At(100000), false};
    QTest::newRow("low bound") << Transition(TExcursionBegan{low, At(100000)}) << "begin s0 low [2,8] 100- peak 1.5";
    // The high limit 7 comes from the excursion, the low 2 from the limits in force: "[2,7]".
    QTest::newRow("the bound crossed is the excursion's own, not the table's")
        << Transition(TExcursionBegan{HighAt(7, 100000, 9), At(100000)}) << "begin s0 high [2,7] 100- peak 9";
    // Only a begin or an end gives a row; a peak, a silence or a fresh reading gives none.
    QTest::newRow("a peak is no row") << Transition(TExcursionPeak{high}) << "none";
    QTest::newRow("a silence is no row") << Transition(TExcursionStale{high, At(150000)}) << "none";
    QTest::newRow("a reading after silence is no row") << Transition(TExcursionFresh{high, At(170000)}) << "none";
  }
  void excursionRow() {
    QFETCH(TSensorTransition, transition);
    // Low 2, high 8, no delay, deadband 0.5, handed over by pointer; the nullptr case is checked
    // further down.
    const TSensorLimits inForce{2.0, 8.0, std::chrono::seconds(0), 0.5};
    QTEST(RowText(ExcursionRow(transition, &inForce)), "row");
  }

  // The end caused by the limits changing is written with the table before ([2,8]); the excursions
  // after it use the table now ([3,6]).
  void excursionRows_limitsChanged_toldWithTheLimitsBefore() {
    const TLimitsTable before({{Mac(1), kAnySensor, {2.0, 8.0, std::chrono::seconds(0), 0.5}}});
    const TLimitsTable now({{Mac(1), kAnySensor, {3.0, 6.0, std::chrono::seconds(0), 0.5}}});
    const std::vector<TSensorTransition> said{
        Transition(TExcursionEnded{HighAt(8, 100000, 9), At(200000), EExcursionEnd::LimitsChanged}),
        Transition(TExcursionBegan{HighAt(6, 200000, 9), At(200000)}),
        Transition(TExcursionEnded{HighAt(6, 200000, 9), At(260000), EExcursionEnd::BackInRange})};
    QStringList rows;
    for (const TRecordExcursion& row : ExcursionRows(said, before, now)) rows << RowText(row);
    QCOMPARE(rows, (QStringList{"end s0 high [2,8] 100-200 peak 9", "begin s0 high [3,6] 200- peak 9",
                                "end s0 high [3,6] 200-260 peak 9"}));
    // Without limits for the sensor, the bound crossed is all that is known.
    QCOMPARE(RowText(ExcursionRow(said[1], nullptr)), QStringLiteral("begin s0 high [-,6] 200- peak 9"));
  }

  // LimitsChanges(before, after, 50) returns the rows to write at second 50.
  void limitsChanges_data() {
    QTest::addColumn<std::vector<TRecordLimits>>("before");
    QTest::addColumn<std::vector<TRecordLimits>>("after");
    QTest::addColumn<QStringList>("rows");
    // cold covers every sensor of device 1 between 2 and 8 with a 60 s delay; sensor1 holds only a
    // high of 27 for sensor 1.
    const auto cold = Limits(1, std::nullopt, 2.0, 8.0, 60);
    const auto sensor1 = Limits(1, 1, std::nullopt, 27.0);
    QTest::newRow("at a first start: every row")
        << std::vector<TRecordLimits>{} << std::vector<TRecordLimits>{cold, sensor1}
        << QStringList{"d1/* [2,8] 60s 0.5 @50", "d1/1 [-,27] 0s 0.5 @50"};
    QTest::newRow("the same again: nothing")
        << std::vector<TRecordLimits>{cold, sensor1} << std::vector<TRecordLimits>{cold, sensor1} << QStringList{};
    auto slower = cold;
    slower.DelaySeconds = 120;
    QTest::newRow("a delay changed: that row")
        << std::vector<TRecordLimits>{cold, sensor1} << std::vector<TRecordLimits>{slower, sensor1}
        << QStringList{"d1/* [2,8] 120s 0.5 @50"};
    // A row that is gone comes back as a lifted row with no limits, delay 0 and deadband 0; cold
    // is unchanged and is not written again.
    QTest::newRow("a sensor's own row gone: lifted, the device's row holds")
        << std::vector<TRecordLimits>{cold, sensor1} << std::vector<TRecordLimits>{cold}
        << QStringList{"d1/1 [-,-] 0s 0 @50"};
    QTest::newRow("every limit gone: each lifted")
        << std::vector<TRecordLimits>{cold, Limits(2, 0, -25.0, -15.0)} << std::vector<TRecordLimits>{}
        << QStringList{"d1/* [-,-] 0s 0 @50", "d2/0 [-,-] 0s 0 @50"};
    QTest::newRow("one device's row for all and another's for one sensor are apart")
        << std::vector<TRecordLimits>{Limits(1, 0, 2.0, 8.0)}
        << std::vector<TRecordLimits>{cold, Limits(1, 0, 2.0, 8.0)} << QStringList{"d1/* [2,8] 60s 0.5 @50"};
  }
  void limitsChanges() {
    QFETCH(std::vector<TRecordLimits>, before);
    QFETCH(std::vector<TRecordLimits>, after);
    QStringList rows;
    for (const TRecordLimits& row : LimitsChanges(before, after, 50)) rows << LimitsText(row);
    QTEST(rows, "rows");
  }

  // The whole table becomes rows: 15 minutes is written as 900 s and kAnySensor as "*".
  void limitsRows_fromATable() {
    const TLimitsTable table({{Mac(1), kAnySensor, {2.0, 8.0, std::chrono::minutes(15), 0.25}},
                              {Mac(1), 1, {std::nullopt, 27.0, std::chrono::seconds(90), 0.5}}});
    QStringList rows;
    for (const TRecordLimits& row : LimitsRows(table, 7)) rows << LimitsText(row);
    QCOMPARE(rows, (QStringList{"d1/* [2,8] 900s 0.25 @7", "d1/1 [-,27] 90s 0.5 @7"}));
  }

  // A round's replies come in any order: one of the next minute handed over first must not close
  // the minute that the others still belong to.
  void recorder_roundAcrossAMinute_keepsEveryReading() {
    const QString path = Work.filePath("across.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The first second of the minute after the current one.
    const std::int64_t nextMinute = (MinuteOf(now / 1000) + 1) * kSecondsPerMinute;
    {
      TFleetRecorder recorder(Options(path), 10);
      std::vector<TFleetDevice> devices;
      for (int n = 1; n <= 3; ++n) devices.push_back(DeviceOf({n, QStringLiteral("10.77.0.%1").arg(n)}));
      // Devices go by address; their replies came late, early, in the next minute.
      devices[0].Celsius = {5.0f};
      devices[0].CelsiusAtMs = nextMinute * 1000 + 300;
      devices[1].Celsius = {6.0f};
      devices[1].CelsiusAtMs = nextMinute * 1000 - 700;
      devices[2].Celsius = {7.0f};
      devices[2].CelsiusAtMs = nextMinute * 1000 - 200;
      recorder.TakeDevices({&devices[0], &devices[1], &devices[2]}, nextMinute * 1000 + 400);
      // Errors staying at 0 shows that every write succeeded up to the close.
      recorder.Close(nextMinute * 1000 + 500);
      QCOMPARE(recorder.Errors(), std::uint64_t(0));
    }
    const TRecordReader reader = OpenRecordForReading(path);
    const auto minutes = ReadSensorMinutes(reader, {}, nextMinute - 60, nextMinute + 60);
    QCOMPARE(minutes.size(), std::size_t(3));
    for (const auto& [key, list] : minutes) {
      QCOMPARE(list.size(), std::size_t(1));
      QCOMPARE(list[0].Count, 1u);
      // Mac(1)'s reading falls in nextMinute's minute and the other two in the minute before; each
      // minute keeps exactly one reading.
      const bool next = KeyMac(key) == Mac(1);
      QCOMPARE(list[0].Minute, MinuteOf(nextMinute) - (next ? 0 : 1));
    }
  }

  // A second run on the same record notes no device as new and ends what nothing judges any more.
  void recorder_restart_takesUpWhatTheLastRunLeft() {
    const QString path = Work.filePath("restart.sqlite");
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    TFleetDevice device = DeviceOf({1, "10.77.0.1"});
    // Device 2 is offline with its last reply 30 s before now.
    TFleetDevice silent = DeviceOf({2, "10.77.0.2", "1.0", false, now / 1000 - 30});
    const TLimitsTable limits({{Mac(1), kAnySensor, {2.0, 8.0, std::chrono::seconds(0), 0.5}}});
    {
      TFleetRecorder recorder(Options(path), 10);
      recorder.SetLimits(limits, now);
      recorder.TakeDevices({&device, &silent}, now);
      const std::vector<TSensorTransition> began{Transition(TExcursionBegan{HighAt(8, now - 5000, 9), At(now - 5000)})};
      // The excursion begins 5 s before now and this run never ends it.
      recorder.TakeExcursions(began, limits);
      recorder.Close(now + 1000);
    }
    // The second run shows device 1 at a new address and device 2 replying at now+1500.
    TFleetDevice movedBack = device;
    movedBack.Address = "10.77.0.5";
    movedBack.AddressValue = ParseDottedAddress(movedBack.Address)->HostOrder();
    silent.Online = true;
    silent.LastReplyMs = now + 1500;
    {
      TFleetRecorder recorder(Options(path), 10);
      recorder.SetLimits(limits, now + 2000);
      recorder.TakeDevices({&movedBack, &silent}, now + 2000);
      recorder.Close(now + 3000);
    }
    const TRecordReader reader = OpenRecordForReading(path);
    TReportQuery query;
    query.From = now / 1000 - 600;
    query.To = now / 1000 + 600;
    const TReport report = ReadReportRows(reader, query);
    QCOMPARE(report.Devices.size(), std::size_t(2));
    QStringList events;
    for (const TEventReport& e : report.Devices[0].Events) events << e.Event + ' ' + e.Old + '>' + e.New;
    QCOMPARE(events,
             (QStringList{"first seen >10.77.0.1", "firmware changed >1.0", "address changed 10.77.0.1>10.77.0.5"}));
    QCOMPARE(report.Devices[0].Excursions.size(), std::size_t(1));
    const TExcursionReport& excursion = report.Devices[0].Excursions[0];
    QVERIFY(excursion.End);
    // It ends where the first run's record stopped: the end of its last sealed minute.
    QCOMPARE(*excursion.End, (MinuteOf((now + 1000) / 1000) + 1) * kSecondsPerMinute);
    QCOMPARE(report.Devices[1].Silences.size(), std::size_t(1));
    QCOMPARE(report.Devices[1].Silences[0].Start, now / 1000 - 30);
    // The silence starts at the first run's last reply and ends at the second run's reply, cut to
    // whole seconds.
    QCOMPARE(report.Devices[1].Silences[0].End, std::optional<std::int64_t>((now + 1500) / 1000));
    // The limits were the same: written once.
    TStatement limitRows(*reader.Db, "SELECT count(*) FROM limits");
    QVERIFY(limitRows.Step());
    QCOMPARE(limitRows.Integer(0), std::int64_t(1));
    // And the record still verifies: the restart is a recorded gap, not a break.
    TSealer sealer;
    // Seals.Whole stays true when the record is checked across both runs.
    QVERIFY(BuildReport(reader, sealer, query, {}).Seals.Whole);
  }

  void recorder_refusedAtStart_withTheStatusItMeans() {
    const QString path = Work.filePath("taken.sqlite");
    // `first` keeps the record for itself until the end of this method, so the second open must
    // throw ERecordError, which StartStatus maps to 1.
    TFleetRecorder first(Options(path), 10);
    try {
      TFleetRecorder second(Options(path), 10);
      QFAIL("a second writer was let in");
    } catch (const ERecordError& e) {
      QVERIFY2(e.Message().contains("another program is already writing the record"), qPrintable(e.Message()));
      QCOMPARE(TFleetRecorder::StartStatus(e), 1);
    }
    QFile other(Work.filePath("notes.txt"));
    QVERIFY(other.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x' is no record; neither it nor a path inside a missing folder can be opened,
    // and StartStatus gives 2 for both.
    other.write(QByteArray(8192, 'x'));
    other.close();
    for (const QString& wrong : {other.fileName(), Work.filePath("no/such/folder/r.sqlite")}) {
      try {
        TFleetRecorder recorder(Options(wrong), 10);
        QFAIL(qPrintable("opened " + wrong));
      } catch (const ERecordError& e) {
        QCOMPARE(TFleetRecorder::StartStatus(e), 2);
      }
    }
  }
};

// QTEST_GUILESS_MAIN provides main without a GUI application, running every private slot in order.
QTEST_GUILESS_MAIN(TExporterRecordTest)
#include "tst_exporter_record.moc"
