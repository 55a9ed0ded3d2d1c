// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter judging a simulated fleet of 6 against limits while the test drives its readings
// (the simulator's control file): an excursion in /metrics and over MQTT only past its delay, ended
// only past its deadband, kept open while its device is silent; limits read again on SIGHUP and
// POST /-/reload, a bad file kept out; a new certificate and password taken without a restart; a
// bad file at start refused with nothing sent; a device that moves keeps its series.
#include "support/FleetTestBed.h"
#include "support/MetricsPage.h"
#include "support/SimulatorControl.h"
#include "support/SimulatorLog.h"
#include "support/WebFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <mutex>

namespace {

// The fleet size the test bed must provide; devices are addressed 027700000001 to 027700000006.
constexpr int kFleet = 6;
// The main exporter serves HTTP here. The extra exporters started by single tests use the next two
// ports, so they never collide with it.
constexpr int kHttpPort = 19336;
constexpr int kBrokerPort = 18831;

bool InTestBed() { return InFleetTestBed(kFleet); }

// Every simulated reading swings between about 15 and 30 °C: these ranges hold them all. The
// cold room (device 3) waits 3 s before an excursion, the others not at all; device 1 has none.
const QByteArray kInventory = "mac,name,location\n027700000003,cold-room,cellar\n";
const QByteArray kLimits =
    "device,sensor,low,high,delay,deadband\n"
    "cold-room,*,5,40,3s,0.5\n"
    "027700000002,*,5,40,0,\n"
    "027700000004,*,5,40,0,\n"
    "027700000005,0,5,40,0,\n"
    "027700000006,*,5,40,0,\n";

// Builds a series in exposition form, e.g. Series("velmora_excursion", "027700000003", 0, "high")
// gives velmora_excursion{mac="027700000003",sensor="0",bound="high"}.
std::string Series(const char* family, const char* mac, int sensor, const char* bound) {
  return std::string(family) + "{mac=\"" + mac + "\",sensor=\"" + std::to_string(sensor) + "\",bound=\"" + bound +
         "\"}";
}
std::string Excursion(const char* mac, int sensor, const char* bound) {
  return Series("velmora_excursion", mac, sensor, bound);
}

// mosquitto_sub on every topic of the broker, each message kept with its retain flag.
class TSubscriber {
 public:
  struct TMessage {
    bool Retained = false;
    QString Topic;
    QByteArray Payload;
  };

  // -v with -F "%r %t %p" makes mosquitto_sub print one line per message: the retain flag, the
  // topic, then the payload.
  void Start(int port, const QString& topic) {
    Process.start("mosquitto_sub",
                  {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-v", "-F", "%r %t %p"});
    Process.waitForStarted();
  }
  // Kills the subscriber so no mosquitto_sub process outlives the test.
  ~TSubscriber() {
    Process.kill();
    Process.waitForFinished();
  }
  // Appends every complete line to Got and returns the whole history, so callers see all messages
  // since Start, not just the new ones.
  std::vector<TMessage> Read() {
    while (Process.canReadLine()) {
      // chopped(1) drops the trailing newline.
      const QByteArray line = Process.readLine().chopped(1);
      const QList<QByteArray> words = line.split(' ');
      if (words.size() < 2) continue;
      // The payload is everything after the flag, the topic and their two spaces, so spaces inside
      // a payload survive.
      Got.push_back({words[0] == "1", QString::fromUtf8(words[1]), line.mid(words[0].size() + words[1].size() + 2)});
    }
    return Got;
  }
  // The latest payload on the topic, once `done` holds for it; empty after the time-out.
  QJsonObject WaitFor(const QString& topic, const std::function<bool(const QJsonObject&)>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      // Waits up to 100 ms for output, so the time-out is checked at least that often.
      Process.waitForReadyRead(100);
      const std::vector<TMessage> got = Read();
      for (auto it = got.rbegin(); it != got.rend(); ++it)
        if (it->Topic == topic) {
          const QJsonObject state = QJsonDocument::fromJson(it->Payload).object();
          if (done(state)) return state;
          break;
        }
    }
    return {};
  }

 private:
  QProcess Process;
  // Every message ever read, oldest first.
  std::vector<TMessage> Got;
};

}  // namespace

class TExporterAlarmsTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  TSimulatorControl Simulator;
  QProcess Broker;
  QProcess Exporter;
  // Everything the exporter wrote to stderr; Hangup counts "reload" in it to learn that a reload
  // happened.
  QByteArray ExporterErrors;
  TSubscriber Mqtt;

  // Returns the written file's path; initTestCase checks that it is not empty.
  QString Write(const QString& name, const QByteArray& text) { return WriteFile(Work, name, text); }
  // Arguments shared by every exporter the tests start. Each caller gives its own HTTP port and
  // host port, so several exporters can run at once.
  QStringList ExporterArguments(int httpPort, int hostPort) const {
    return {"--listen",     QString("127.0.0.1:%1").arg(httpPort),
            "--local",      qEnvironmentVariable("VELMORA_PC_IP"),
            "--port",       QString::number(hostPort),
            "--every",      "1",
            "--rediscover", "2"};
  }
  // Reads the files again as systemd's ExecReload does, and waits for the exporter to say so.
  void Hangup() {
    // Counts the messages before sending the signal, so a message left by an earlier reload is not
    // taken for this one.
    const qsizetype said = ExporterErrors.count("reload");
    QCOMPARE(::kill(pid_t(Exporter.processId()), SIGHUP), 0);
    QElapsedTimer clock;
    clock.start();
    while (ExporterErrors.count("reload") == said && clock.elapsed() < 5000) QTest::qWait(50);
    QVERIFY2(ExporterErrors.count("reload") > said, "the exporter said nothing of a reload");
  }

 private slots:
  void initTestCase() {
    // Skips the whole class, and cleanupTestCase checks the same condition so it does nothing in
    // that case.
    if (!InTestBed()) QSKIP("needs the test bed with a fleet of 6 (see tests/CMakeLists.txt)");
    QVERIFY(Simulator.Available());
    QVERIFY(Simulator.Clear().isEmpty());
    // A broker on loopback with anonymous access and no persistence, so nothing from an earlier
    // run is on disk.
    QVERIFY(Write("broker.conf", QString("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n")
                                     .arg(kBrokerPort)
                                     .toUtf8())
                .size());
    Broker.setProcessChannelMode(QProcess::MergedChannels);
    Broker.setStandardOutputFile(Work.filePath("broker.log"));
    Broker.start(QStringLiteral(VELMORA_MOSQUITTO), {"-c", Work.filePath("broker.conf")});
    QVERIFY(Broker.waitForStarted());
    // Gives the broker time to open its listener before the subscriber connects to it.
    QTest::qWait(300);
    Mqtt.Start(kBrokerPort, "velmora/#");

    // Connected before start, so no stderr text is missed. It is also echoed to the test's own
    // stderr for debugging.
    connect(&Exporter, &QProcess::readyReadStandardError, this, [this] {
      const QByteArray text = Exporter.readAllStandardError();
      ExporterErrors += text;
      std::fputs(text.constData(), stderr);
    });
    Exporter.start(
        QStringLiteral(VELMORA_EXPORTER),
        ExporterArguments(kHttpPort, 2222) +
            QStringList{"--limits", Write("limits.csv", kLimits), "--inventory", Write("inventory.csv", kInventory),
                        "--mqtt", QString("mqtt://127.0.0.1:%1").arg(kBrokerPort), "--web.enable-lifecycle"});
    QVERIFY(Exporter.waitForStarted());
    // Device 6's wildcard row covers sensor 1, so this limit showing 40 proves the limits file is
    // loaded and the device has been found. The longer 15 s wait leaves time for the first
    // discovery.
    const std::string limit = Series("velmora_temperature_limit_celsius", "027700000006", 1, "high");
    QCOMPARE(WaitForSeries(kHttpPort, limit, Is("40"), 15000), QStringLiteral("40"));
    QCOMPARE(SeriesValue(ScrapePage(kHttpPort), "velmora_config_last_reload_successful"), QStringLiteral("1"));
  }
  // Each test starts with the simulator's overrides cleared; an empty answer means it worked.
  void init() { QCOMPARE(Simulator.Clear(), QString()); }
  void cleanupTestCase() {
    if (!InTestBed()) return;
    Simulator.Clear();
    Exporter.terminate();
    Exporter.waitForFinished(5000);
    Broker.terminate();
    Broker.waitForFinished(5000);
  }

  void excursion_onlyPastItsDelay_endsOnlyPastItsDeadband() {
    const std::string high = Excursion("027700000003", 0, "high");
    const std::string count = Series("velmora_excursions_total", "027700000003", 0, "high");
    const QString state = "velmora/027700000003/range/t0";
    // Starts from no excursion both on the page and on the range topic.
    QCOMPARE(WaitForSeries(kHttpPort, high, Is("0")), QStringLiteral("0"));
    QVERIFY(!Mqtt.WaitFor(
                     state, [](const QJsonObject& s) { return s["state"] == "OFF"; }, 5000)
                 .isEmpty());

    // Out for less than its delay of 3 s: no excursion, anywhere.
    QCOMPARE(Simulator.Set("027700000003 celsius 0 45\n"), QString());
    QElapsedTimer clock;
    clock.start();
    // For 1.8 s, well inside the 3 s delay, no scrape may show the excursion.
    while (clock.elapsed() < 1800) {
      const std::string page = ScrapePage(kHttpPort);
      QCOMPARE(SeriesValue(page, high), QStringLiteral("0"));
      QTest::qWait(150);
    }
    QCOMPARE(Simulator.Set("027700000003 celsius 0 20\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_temperature_celsius{mac=\"027700000003\",sensor=\"0\"}", Is("20")),
             QStringLiteral("20"));
    // Together with the 1.8 s above, this waits past the 3 s delay, so a pending run that had not
    // been dropped would have begun by now.
    QTest::qWait(2500);
    QCOMPARE(SeriesValue(ScrapePage(kHttpPort), high), QStringLiteral("0"));
    QCOMPARE(SeriesValue(ScrapePage(kHttpPort), count), QStringLiteral("0"));
    // Read returns the whole history, so no ON state may ever have been published for this sensor.
    for (const TSubscriber::TMessage& m : Mqtt.Read())
      if (m.Topic == state) QVERIFY2(!m.Payload.contains("\"ON\""), m.Payload.constData());

    // Out past it: one excursion, dated from its first reading out, not from the end of the delay.
    const double outAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    QCOMPARE(Simulator.Set("027700000003 celsius 0 45\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, high, Is("1"), 10000), QStringLiteral("1"));
    const double onAt = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    const std::string page = ScrapePage(kHttpPort);
    const double start =
        SeriesValue(page, Series("velmora_excursion_start_timestamp_seconds", "027700000003", 0, "high")).toDouble();
    // The start must lie between 0.1 s before and 1.5 s after the change, which allows for the
    // poll interval.
    QVERIFY2(start >= outAt - 0.1 && start <= outAt + 1.5, qPrintable(QString::number(start - outAt)));
    // The excursion must appear at least the 3 s delay after its start.
    QVERIFY2(onAt - start >= 3, qPrintable(QString::number(onAt - start)));
    QCOMPARE(SeriesValue(page, Series("velmora_excursion_peak_celsius", "027700000003", 0, "high")),
             QStringLiteral("45"));
    QCOMPARE(SeriesValue(page, count), QStringLiteral("1"));
    // The low bound and sensor 1 of the same device must stay untouched.
    QCOMPARE(SeriesValue(page, Excursion("027700000003", 0, "low")), QStringLiteral("0"));
    QCOMPARE(SeriesValue(page, Excursion("027700000003", 1, "high")), QStringLiteral("0"));
    const QJsonObject on = Mqtt.WaitFor(
        state, [](const QJsonObject& s) { return s["state"] == "ON"; }, 5000);
    QCOMPARE(on["high"].toDouble(), 40.0);
    QCOMPARE(on["low"].toDouble(), 5.0);
    QCOMPARE(on["peak"].toDouble(), 45.0);
    QCOMPARE(on["bound"].toString(), QStringLiteral("high"));
    // The MQTT start, ISO text with milliseconds, must name the same instant as the page's start
    // in seconds.
    QCOMPARE(QDateTime::fromString(on["start"].toString(), Qt::ISODateWithMs).toMSecsSinceEpoch(),
             qint64(std::llround(start * 1000)));

    // Back inside by less than its deadband of 0.5: still on; by the deadband: ended, once.
    QCOMPARE(Simulator.Set("027700000003 celsius 0 39.75\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_temperature_celsius{mac=\"027700000003\",sensor=\"0\"}", Is("39.75")),
             QStringLiteral("39.75"));
    QCOMPARE(SeriesValue(ScrapePage(kHttpPort), high), QStringLiteral("1"));
    // 39.5 is exactly the deadband under the limit, which ends the excursion.
    QCOMPARE(Simulator.Set("027700000003 celsius 0 39.5\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, high, Is("0")), QStringLiteral("0"));
    const std::string after = ScrapePage(kHttpPort);
    // Ending adds nothing to the count, and the start series disappears once no excursion is open.
    QCOMPARE(SeriesValue(after, count), QStringLiteral("1"));
    QCOMPARE(SeriesValue(after, Series("velmora_excursion_start_timestamp_seconds", "027700000003", 0, "high")),
             QString());
    const QJsonObject off = Mqtt.WaitFor(
        state, [](const QJsonObject& s) { return s["state"] == "OFF"; }, 5000);
    // The OFF state carries null start and peak.
    QVERIFY(off["start"].isNull() && off["peak"].isNull());
  }

  void silencedDevice_keepsItsExcursionOpen() {
    const std::string low = Excursion("027700000004", 1, "low");
    // −3 is below device 4's low of 5 with no delay, so the excursion begins on the first poll.
    QCOMPARE(Simulator.Set("027700000004 celsius 1 -3\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, low, Is("1")), QStringLiteral("1"));
    QCOMPARE(Simulator.Set("027700000004 silent\n"), QString());
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_device_up{mac=\"027700000004\"}", Is("0"), 10000), QStringLiteral("0"));
    // Polls missed on, and still on: silence is not a return to range.
    for (int scrape = 0; scrape < 4; ++scrape) {
      const std::string page = ScrapePage(kHttpPort);
      QCOMPARE(SeriesValue(page, low), QStringLiteral("1"));
      QCOMPARE(SeriesValue(page, "velmora_temperature_celsius{mac=\"027700000004\",sensor=\"1\"}"), QString());
      QCOMPARE(SeriesValue(page, Series("velmora_excursion_peak_celsius", "027700000004", 1, "low")),
               QStringLiteral("-3"));
      QTest::qWait(700);
    }
    // The range topic reports the excursion as stale but still ON.
    const QJsonObject stale = Mqtt.WaitFor(
        "velmora/027700000004/range/t1", [](const QJsonObject& s) { return s["stale"].toBool(); }, 5000);
    QCOMPARE(stale["state"].toString(), QStringLiteral("ON"));

    // It answers again, in range: the excursion ends.
    QCOMPARE(Simulator.Clear(), QString());
    QCOMPARE(WaitForSeries(kHttpPort, low, Is("0"), 10000), QStringLiteral("0"));
  }

  void reload_keepsABadFileOut_andTakesAGoodOneWithoutARestart() {
    // Device 6 in an excursion whose limits the reloads leave alone: it must go on, as it was.
    QCOMPARE(Simulator.Set("027700000006 celsius 0 45\n027700000005 celsius 0 30\n"), QString());
    const std::string six = Excursion("027700000006", 0, "high");
    QCOMPARE(WaitForSeries(kHttpPort, six, Is("1")), QStringLiteral("1"));
    const std::string sixStart = Series("velmora_excursion_start_timestamp_seconds", "027700000006", 0, "high");
    const QString started = SeriesValue(ScrapePage(kHttpPort), sixStart);
    const std::string fiveHigh = Series("velmora_temperature_limit_celsius", "027700000005", 0, "high");
    const double firstSuccess =
        SeriesValue(ScrapePage(kHttpPort), "velmora_config_last_reload_success_timestamp_seconds").toDouble();

    // A limits file with a bad row: refused whole, the last good limits stay, the page says so.
    const QByteArray bad = kLimits + "027700000001,*,8,2,0,\n";
    Write("limits.csv", bad);
    Hangup();
    QVERIFY2(ExporterErrors.contains("row 6 (line 7), field 'high'"), ExporterErrors.constData());
    QVERIFY(ExporterErrors.contains("kept the limits in force before"));
    // After the refusal the page reports a failed reload. Device 5 keeps its limit of 40, the
    // success timestamp stays as it was, and device 1 gets no limit series.
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_config_last_reload_successful", Is("0")), QStringLiteral("0"));
    std::string page = ScrapePage(kHttpPort);
    QCOMPARE(SeriesValue(page, fiveHigh), QStringLiteral("40"));
    QCOMPARE(SeriesValue(page, "velmora_config_last_reload_success_timestamp_seconds").toDouble(), firstSuccess);
    QCOMPARE(SeriesValue(page, "velmora_temperature_limit_celsius{mac=\"027700000001\",sensor=\"0\",bound=\"low\"}"),
             QString());

    // The same over HTTP, answered as Prometheus answers: 500, and why.
    const THttpAnswer refused = HttpExchange(HttpRequest("POST", "/-/reload"), kHttpPort, "127.0.0.1", 10000);
    QCOMPARE(refused.status, 500);
    QVERIFY2(refused.body.find("failed to reload config: ") == 0, refused.body.c_str());
    QVERIFY2(refused.body.find("row 6 (line 7), field 'high'") != std::string::npos, refused.body.c_str());
    // GET is refused with 405 and an Allow header naming POST and PUT.
    const THttpAnswer get = HttpExchange(HttpRequest("GET", "/-/reload"), kHttpPort);
    QCOMPARE(get.status, 405);
    QCOMPARE(get.Header("Allow"), std::string("POST, PUT"));

    // A good one, renaming the cold room and lowering device 5's high limit under its reading:
    // taken without a restart; device 6's excursion goes on with its start.
    Write("inventory.csv", "mac,name,location\n027700000003,cold-room-b,cellar 2\n");
    QByteArray good = kLimits;
    good.replace("cold-room,", "cold-room-b,").replace("027700000005,0,5,40,0,", "027700000005,0,5,25,0,");
    Write("limits.csv", good);
    const THttpAnswer taken = HttpExchange(HttpRequest("POST", "/-/reload"), kHttpPort, "127.0.0.1", 10000);
    QCOMPARE(taken.status, 200);
    page = ScrapePage(kHttpPort);
    QCOMPARE(SeriesValue(page, "velmora_config_last_reload_successful"), QStringLiteral("1"));
    QVERIFY(SeriesValue(page, "velmora_config_last_reload_success_timestamp_seconds").toDouble() > firstSuccess);
    QCOMPARE(SeriesValue(page, fiveHigh), QStringLiteral("25"));
    QVERIFY2(page.find("velmora_device_info{mac=\"027700000003\",address=\"10.77.0.3\",firmware=\"1.05\","
                       "name=\"cold-room-b\",location=\"cellar 2\"} 1") != std::string::npos,
             page.c_str());
    // Device 3's limits are still found, under its new name.
    QCOMPARE(SeriesValue(page, Series("velmora_temperature_limit_celsius", "027700000003", 1, "high")),
             QStringLiteral("40"));
    // Device 5's reading of 30 is now above its new high of 25; with no delay it begins an
    // excursion.
    QCOMPARE(WaitForSeries(kHttpPort, Excursion("027700000005", 0, "high"), Is("1")), QStringLiteral("1"));
    page = ScrapePage(kHttpPort);
    QCOMPARE(SeriesValue(page, six), QStringLiteral("1"));
    // Device 6's excursion is not restarted: same start and still one counted.
    QCOMPARE(SeriesValue(page, sixStart), started);
    QCOMPARE(SeriesValue(page, Series("velmora_excursions_total", "027700000006", 0, "high")), QStringLiteral("1"));

    // Back as it was, by SIGHUP this time.
    Write("inventory.csv", kInventory);
    Write("limits.csv", kLimits);
    Hangup();
    QCOMPARE(WaitForSeries(kHttpPort, fiveHigh, Is("40")), QStringLiteral("40"));
    QCOMPARE(SeriesValue(ScrapePage(kHttpPort), "velmora_config_last_reload_successful"), QStringLiteral("1"));
  }

  // A new certificate (from another CA) and a new password, taken by a reload while serving; a
  // web configuration that does not parse is kept out. Without --web.enable-lifecycle the reload
  // over HTTP is refused as Prometheus refuses it.
  void webConfigReload_takesANewCertificateAndPassword() {
    const QString first = Work.filePath("tls-first"), second = Work.filePath("tls-second");
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    QVERIFY(MakeTestCertificates(first) && MakeTestCertificates(second));
    // Builds a web configuration with the folder's certificate and key and one basic-auth user.
    const auto webConfig = [](const QString& folder, const QByteArray& hash) {
      return "tls_server_config:\n  cert_file: " + (folder + "/server.pem").toUtf8() +
             "\n  key_file: " + (folder + "/server.key").toUtf8() + "\nbasic_auth_users:\n  prometheus: " + hash + "\n";
    };
    // Cost 4 keeps the bcrypt hashing quick; both hashes must start with "$2" as bcrypt hashes do.
    const QByteArray oldHash = BcryptHash("prometheus", "old secret", 4),
                     newHash = BcryptHash("prometheus", "new secret", 4);
    QVERIFY(oldHash.startsWith("$2") && newHash.startsWith("$2"));
    const QString web = Write("web.yml", webConfig(first, oldHash));
    QProcess secure;
    secure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A second exporter on its own HTTP and host ports with only the web configuration: no limits
    // and no MQTT.
    secure.start(QStringLiteral(VELMORA_EXPORTER),
                 ExporterArguments(kHttpPort + 2, 2228) + QStringList{"--web.config.file", web});
    QVERIFY(secure.waitForStarted());
    // Stops that exporter however the test leaves, including on a failed QCOMPARE.
    const auto stop = qScopeGuard([&] {
      secure.terminate();
      secure.waitForFinished(5000);
    });
    // The HTTP status curl gets for /metrics, trusting `ca` and giving `password`; 0 when TLS fails.
    const auto status = [&](const QString& ca, const QString& password) {
      QProcess curl;
      curl.start("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "5", "--cacert", ca, "-u",
                          "prometheus:" + password, QString("https://127.0.0.1:%1/metrics").arg(kHttpPort + 2)});
      curl.waitForFinished(10000);
      return curl.readAllStandardOutput().toInt();
    };
    QElapsedTimer clock;
    clock.start();
    while (status(first + "/ca.pem", "old secret") != 200 && clock.elapsed() < 10000) QTest::qWait(200);
    QCOMPARE(status(first + "/ca.pem", "old secret"), 200);
    // The first server certificate does not verify against the second CA.
    QCOMPARE(status(second + "/ca.pem", "old secret"), 0);  // not the second CA's

    // Not YAML: kept out, the running configuration stays.
    Write("web.yml", "tls_server_config: [\n");
    QCOMPARE(::kill(pid_t(secure.processId()), SIGHUP), 0);
    QTest::qWait(500);
    QCOMPARE(status(first + "/ca.pem", "old secret"), 200);

    Write("web.yml", webConfig(second, newHash));
    QCOMPARE(::kill(pid_t(secure.processId()), SIGHUP), 0);
    clock.restart();
    while (status(second + "/ca.pem", "new secret") != 200 && clock.elapsed() < 10000) QTest::qWait(200);
    QCOMPARE(status(second + "/ca.pem", "new secret"), 200);
    // After the reload the old password is refused and the first CA no longer verifies the served
    // certificate.
    QCOMPARE(status(second + "/ca.pem", "old secret"), 401);
    QCOMPARE(status(first + "/ca.pem", "new secret"), 0);
    // All of this happened without the process restarting.
    QCOMPARE(secure.state(), QProcess::Running);

    // This exporter has no --web.enable-lifecycle.
    QProcess curl;
    // No -o here, so the refusal body comes out followed by the status code.
    curl.start("curl", {"-s", "-X", "POST", "-w", " %{http_code}", "--max-time", "5", "--cacert", second + "/ca.pem",
                        "-u", "prometheus:new secret", QString("https://127.0.0.1:%1/-/reload").arg(kHttpPort + 2)});
    QVERIFY(curl.waitForFinished(10000));
    QCOMPARE(curl.readAllStandardOutput(), QByteArray("Lifecycle API is not enabled. 403"));
  }

  void badLimitsAtStart_areRefusedWithNothingSentOrPublished() {
    // Listens on the prefix this exporter is given, to see whether it publishes anything at all.
    TSubscriber refusedTopics;
    refusedTopics.Start(kBrokerPort, "refused/#");
    const TSimulatorLog log;
    // Three bad rows: low above high, a negative delay, and a device name that no inventory
    // supplies.
    const QString limits = Write("bad.csv",
                                 "device,sensor,low,high,delay,deadband\n"
                                 "027700000001,*,8,2,0,\n"
                                 "027700000002,*,2,8,-5m,\n"
                                 "boiler,0,2,8,0,\n");
    QProcess refused;
    refused.start(QStringLiteral(VELMORA_EXPORTER),
                  ExporterArguments(kHttpPort + 1, 2225) + QStringList{"--limits", limits, "--mqtt",
                                                                       QString("mqtt://127.0.0.1:%1").arg(kBrokerPort),
                                                                       "--mqtt-prefix", "refused"});
    QVERIFY(refused.waitForFinished(10000));
    // Exit code 2, one stderr line per bad row in file order, then one summary line.
    QCOMPARE(refused.exitCode(), 2);
    const QStringList said = QString::fromUtf8(refused.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 4);
    QVERIFY2(said[0].contains(limits + ": row 1 (line 2), field 'high'"), qPrintable(said[0]));
    QVERIFY2(said[1].contains("row 2 (line 3), field 'delay'"), qPrintable(said[1]));
    QVERIFY2(said[2].contains("row 3 (line 4), field 'device'"), qPrintable(said[2]));
    QCOMPARE(said[3], QStringLiteral("velmora-exporter: the limits are refused whole; nothing was sent"));
    // After half a second, the simulator must have seen no traffic from host port 2225, the one
    // this exporter was given.
    QTest::qWait(500);
    for (const QString& line : log.Lines()) QVERIFY2(!line.contains(":2225 "), qPrintable(line));
    QVERIFY(refusedTopics.Read().empty());
  }

  // Last: it moves a device. Every series of the device is the one it had; only its info line
  // tells the new address, and its counters go on from where they were.
  void movedDevice_keepsEverySeries() {
    // Collects the series names of device 2, except the info line whose labels include the
    // address.
    const auto seriesOf = [](const std::string& page) {
      QSet<QString> series;
      for (const QString& line : QString::fromStdString(page).split('\n'))
        if (line.contains("mac=\"027700000002\"") && !line.startsWith("velmora_device_info"))
          series << line.section(' ', 0, 0);
      return series;
    };
    const std::string polls = "velmora_polls_total{mac=\"027700000002\"}";
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_device_up{mac=\"027700000002\"}", Is("1")), QStringLiteral("1"));
    const std::string before = ScrapePage(kHttpPort);
    const QSet<QString> had = seriesOf(before);
    // At least ten series, so the comparison after the move covers readings, limits and counters.
    QVERIFY2(had.size() >= 10, qPrintable(QStringList(had.values()).join('\n')));  // readings, limits, counters
    QVERIFY(before.find("velmora_device_info{mac=\"027700000002\",address=\"10.77.0.2\"") != std::string::npos);

    // The CLI reaches the device at its old address, from its own host port.
    const QStringList via{"--device", "10.77.0.2", "--local", qEnvironmentVariable("VELMORA_PC_IP"), "--port", "2227"};
    QProcess cli;
    cli.start(QStringLiteral(VELMORA_CLI),
              QStringList{"set", "network", "10.77.9.2", "10.77.15.254", "255.255.240.0", "--allow-move"} + via);
    QVERIFY(cli.waitForFinished(10000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    cli.start(QStringLiteral(VELMORA_CLI), QStringList{"apply"} + via);
    QVERIFY(cli.waitForFinished(10000));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

    QElapsedTimer clock;
    clock.start();
    std::string after = ScrapePage(kHttpPort);
    // Waits up to 15 s for the info line to show the new address.
    while (after.find("velmora_device_info{mac=\"027700000002\",address=\"10.77.9.2\"") == std::string::npos &&
           clock.elapsed() < 15000) {
      QTest::qWait(200);
      after = ScrapePage(kHttpPort);
    }
    QCOMPARE(WaitForSeries(kHttpPort, "velmora_device_up{mac=\"027700000002\"}", Is("1")), QStringLiteral("1"));
    after = ScrapePage(kHttpPort);
    QVERIFY2(after.find("velmora_device_info{mac=\"027700000002\",address=\"10.77.9.2\"") != std::string::npos,
             after.c_str());
    // The set of series must be the same as before the move.
    QCOMPARE(seriesOf(after), had);
    // The poll counter continued from its old value instead of starting over.
    QVERIFY(SeriesValue(after, polls).toDouble() > SeriesValue(before, polls).toDouble());
    // The old address appears nowhere on the page.
    QVERIFY(after.find("address=\"10.77.0.2\"") == std::string::npos);
  }
};

QTEST_GUILESS_MAIN(TExporterAlarmsTest)
#include "tst_exporter_alarms.moc"
