// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter publishing a simulated fleet to a real mosquitto broker inside the test bed, read
// back by a small libmosquitto client as Home Assistant would read it: retained discovery configs,
// states once a poll, a device that falls silent and returns, Home Assistant restarting, the broker
// gone for 30 s and back empty, and TLS with a password, wrong and then right.
#include "support/FleetTestBed.h"
#include "support/HttpExchange.h"
#include "support/MqttProbe.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <mutex>

namespace {

// Ports shared by every test: one plain broker listener, one TLS listener, and the exporter's HTTP
// port that Metrics reads. Restarted brokers reuse the same plain port, so probes keep connecting
// to the same place.
constexpr int kPlainPort = 18830;
constexpr int kTlsPort = 18883;
constexpr int kHttpPort = 19334;
// Passed to the exporter as --every, and every timing below derives from it: expire_after must lie
// in (6, 20] s, a fresh broker must be complete within 2000 ms, and the state test waits 5 polls,
// or 10000 ms.
constexpr double kEverySeconds = 2;
// Complete expects FleetSize() * kSensors sensor configs. With a fleet of 3, that is 6 topics,
// which the t[01] in kConfigTopic allows.
constexpr int kSensors = 2;  // the simulator's sensors per device
const QString kUser = QStringLiteral("velmora");
const QString kPassword = QStringLiteral("s3cret pass");

// Matches only the two temperature sensor configs of a 12-hex-digit device, so diagnostics configs
// such as _firmware are never counted.
const QString kConfigTopic = QStringLiteral("homeassistant/sensor/velmora_[0-9a-f]{12}_t[01]/config");
const QString kAvailabilityTopic = QStringLiteral("velmora/[0-9a-f]{12}/availability");

// Every device's configs, availability online and the bridge online: what Home Assistant needs.
bool Complete(const QMap<QString, TReceived>& latest) {
  // Each count must match exactly, not at least, so an extra matching topic makes the check fail
  // as surely as a missing one.
  return CountMatching(latest, kConfigTopic) == FleetSize() * kSensors &&
         CountMatching(latest, kAvailabilityTopic, "online") == FleetSize() &&
         CountMatching(latest, "velmora/bridge/status", "online") == 1;
}

// Runs a tool in directory and succeeds only if it ends within 30 s, exits normally and returns
// code 0. Its stderr goes to the test's stderr so that the tool's own errors show in the output.
bool Run(const QString& program, const QStringList& arguments, const QString& directory) {
  QProcess p;
  p.setWorkingDirectory(directory);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, arguments);
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Fetches the exporter's metrics exposition over HTTP from kHttpPort.
std::string Metrics() { return HttpExchange(HttpRequest("GET", "/metrics"), kHttpPort).body; }

// Finds "\nname " and returns the rest of that line, or an empty string if the name is absent.
// Labelled series (name{...}) and a metric on the very first line do not match. For
// "\nvelmora_mqtt_connected 1\n", name.size() is 22, so the value starts 24 past the newline and
// is "1".
QString MetricValue(const std::string& exposition, const std::string& name) {
  const std::size_t at = exposition.find("\n" + name + " ");
  if (at == std::string::npos) return {};
  const std::size_t end = exposition.find('\n', at + 1);
  return QString::fromStdString(exposition.substr(at + name.size() + 2, end - at - name.size() - 2));
}

}  // namespace

// QtTest runs the slots in declaration order, and they share one broker, one exporter and the
// watcher. Each test depends on the state the one before it left: stop_leavesTheBridgeOffline
// stops the exporter, noHttp starts its own and stops the broker, and the TLS test starts a new
// broker.
class TExporterMqttTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  // Reused for every broker start, so it must be stopped before StartBroker is called again. Its
  // output is appended to broker.log in the temporary directory.
  QProcess broker;
  QProcess exporter;
  // Holds the exporter's stderr since the last StartExporter, and WaitForErrors counts occurrences
  // in it.
  QByteArray exporterErrors;
  TProbe watcher;  // subscribed to everything from the start

  QString Path(const QString& name) const { return work.filePath(name); }

  // The file is truncated so no earlier listener remains. persistence false makes a restarted
  // broker begin with no retained messages, which brokerStopped30s relies on. Only the start of
  // the process is checked, so callers retry their probe's Open until the broker listens.
  void StartBroker(const QString& config) {
    QFile file(Path("broker.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Kept as root in the test bed, so that it reads the test's own files.
    file.write((config + "persistence false\nuser root\nlog_dest stderr\n").toUtf8());
    file.close();
    broker.setProcessChannelMode(QProcess::MergedChannels);
    broker.setStandardOutputFile(Path("broker.log"), QIODevice::Append);
    broker.start(QStringLiteral(VELMORA_MOSQUITTO), {"-c", file.fileName()});
    QVERIFY(broker.waitForStarted());
  }
  // Asks politely first, kills after 5 s, then waits again so the process has fully ended before
  // the next start.
  void StopBroker() {
    broker.terminate();
    if (!broker.waitForFinished(5000)) broker.kill();
    broker.waitForFinished();
  }
  // Clears exporterErrors so WaitForErrors counts only this run's output. The listen address,
  // local address from VELMORA_PC_IP and poll interval are common to every run, and each test adds
  // its own MQTT options.
  void StartExporter(const QStringList& mqttArguments) {
    exporterErrors.clear();
    exporter.start(QStringLiteral(VELMORA_EXPORTER),
                   QStringList{"--listen", QString("127.0.0.1:%1").arg(kHttpPort), "--local",
                               qEnvironmentVariable("VELMORA_PC_IP"), "--every", QString::number(kEverySeconds)} +
                       mqttArguments);
    QVERIFY(exporter.waitForStarted());
  }
  // A failing QVERIFY or QCOMPARE here is recorded but returns only from this helper, so the
  // calling test continues.
  void StopExporter() {
    exporter.terminate();
    QVERIFY(exporter.waitForFinished(3000));
    QCOMPARE(exporter.exitCode(), 0);
  }
  // Waits in 50 ms steps through qWait so the event loop keeps delivering stderr into
  // exporterErrors. A timeoutMs of 0 checks once without waiting. Counts are of non-overlapping
  // occurrences.
  bool WaitForErrors(const QByteArray& text, int times, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (exporterErrors.count(text) < times && clock.elapsed() < timeoutMs) QTest::qWait(50);
    return exporterErrors.count(text) >= times;
  }

 private slots:
  // Skips unless the test bed supplies a device namespace and a non-empty fleet. The stderr
  // handler is connected before the exporter starts so no early output is lost, and the watcher
  // subscribes to "#" before the exporter starts so it sees every first message.
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("VELMORA_NS_DEVICE") || FleetSize() == 0)
      QSKIP("needs the test bed with a fleet: tools/testbed.sh --fleet N -- tst_exporter_mqtt");
    QVERIFY(work.isValid());
    connect(&exporter, &QProcess::readyReadStandardError, this, [this] {
      // Each chunk is both kept for WaitForErrors and echoed to the test's stderr.
      const QByteArray text = exporter.readAllStandardError();
      exporterErrors += text;
      std::fputs(text.constData(), stderr);
    });
    StartBroker(QString("listener %1 127.0.0.1\nallow_anonymous true\n").arg(kPlainPort));
    QElapsedTimer clock;
    clock.start();
    while (!watcher.Open(kPlainPort) && clock.elapsed() < 5000) QTest::qWait(100);
    watcher.Subscribe("#");
    StartExporter({"--mqtt", QString("mqtt://127.0.0.1:%1").arg(kPlainPort)});
    QVERIFY2(watcher.WaitFor([](const auto& r) { return Complete(Latest(r)); }, 15000),
             "the fleet's configs and availability did not all come");
  }
  // The exporter may already have been stopped by a test, and terminating it again then has no
  // process to act on.
  void cleanupTestCase() {
    exporter.terminate();
    exporter.waitForFinished(3000);
    StopBroker();
  }

  // A client that subscribes now reads every config as retained, with every key Home Assistant reads.
  void configs_retainedWithEveryKey() {
    // Subscribes only after everything was published, so each message it gets here must have been
    // kept by the broker as retained.
    TProbe late;
    QVERIFY(late.Open(kPlainPort));
    late.Subscribe("homeassistant/#");
    late.Subscribe("velmora/+/availability");
    late.Subscribe("velmora/bridge/status");
    QVERIFY(late.WaitFor([](const auto& r) { return Complete(Latest(r, 0, true)); }, 3000));

    QSet<QString> devices;
    for (const TReceived& r : late.Received()) {
      // Only Home Assistant topics must be retained; availability and bridge status are read here
      // for Complete alone.
      if (!r.topic.startsWith("homeassistant/")) continue;
      QVERIFY2(r.retained, qPrintable(r.topic));
      // Each device's diagnostics entities: tst_exporter_mqtt_control reads them.
      if (QRegularExpression("^homeassistant/(sensor|binary_sensor)/velmora_[0-9a-f]{12}_"
                             "(last_answered|firmware|address|polls_missed|conflict)/config$")
              .match(r.topic)
              .hasMatch())
        continue;
      const QRegularExpressionMatch match =
          QRegularExpression("^homeassistant/sensor/velmora_([0-9a-f]{12})_(t[01])/config$").match(r.topic);
      // Any other homeassistant/ config topic fails the test, so a new entity type needs both
      // patterns above updated.
      QVERIFY2(match.hasMatch(), qPrintable(r.topic));
      const QString mac = match.captured(1), sensor = match.captured(2);
      devices << mac;
      QJsonParseError error{};
      const QJsonObject config = QJsonDocument::fromJson(r.payload, &error).object();
      QCOMPARE(error.error, QJsonParseError::NoError);
      QCOMPARE(config["unique_id"].toString(), "velmora_" + mac + "_" + sensor);
      QCOMPARE(config["device_class"].toString(), QString("temperature"));
      QCOMPARE(config["state_class"].toString(), QString("measurement"));
      // The literal is split so the following "C" is not read as part of the preceding hex escape.
      QCOMPARE(config["unit_of_measurement"].toString(), QString::fromUtf8("\xc2\xb0"
                                                                           "C"));
      QCOMPARE(config["state_topic"].toString(), "velmora/" + mac + "/state");
      QCOMPARE(config["value_template"].toString(), "{{ value_json." + sensor + " }}");
      QCOMPARE(config["availability_mode"].toString(), QString("all"));
      const QJsonArray availability = config["availability"].toArray();
      QCOMPARE(availability.size(), 2);
      QCOMPARE(availability[0].toObject()["topic"].toString(), "velmora/" + mac + "/availability");
      QCOMPARE(availability[1].toObject()["topic"].toString(), QString("velmora/bridge/status"));
      // With a 2 s poll, expire_after must be more than 6 s and at most 20 s.
      QVERIFY(config["expire_after"].toInt() > 3 * kEverySeconds);
      QVERIFY(config["expire_after"].toInt() <= 10 * kEverySeconds);
      const QJsonObject device = config["device"].toObject();
      QCOMPARE(device["identifiers"].toArray().first().toString(), "velmora_" + mac);
      QString colons = mac;
      // Inserts at 10, 8, 6, 4, 2, from the end so earlier positions stay valid: "a1b2c3d4e5f6"
      // becomes "a1:b2:c3:d4:e5:f6".
      for (int i = 10; i > 0; i -= 2) colons.insert(i, ':');
      QCOMPARE(device["connections"].toArray(), (QJsonArray{QJsonArray{"mac", colons}}));
      QCOMPARE(device["name"].toString(), colons);
      QVERIFY(QStringList({"1.05", "1.06"}).contains(device["sw_version"].toString()));
      QVERIFY(!device.contains("suggested_area"));
      QCOMPARE(config["origin"].toObject()["name"].toString(), QString("Velmora"));
      QCOMPARE(config["origin"].toObject()["sw_version"].toString(), QString(VELMORA_VERSION));
    }
    // Distinct MACs across all configs must equal the fleet size, so a missing or extra device
    // fails.
    QCOMPARE(devices.size(), FleetSize());
  }

  // The muted device answers a few polls, misses several, then answers again: offline after its
  // third miss, with no state while it is, and online again with its readings.
  void mutedDevice_goesOfflineAndComesBack() {
    QString device;
    // Builds each availability topic's payloads in arrival order and takes the first topic where
    // "online" follows an "offline". The device is then the topic's second segment; for
    // "velmora/aabbccddeeff/availability" that is "aabbccddeeff".
    const auto cameBack = [&device](const std::vector<TReceived>& received) {
      QMap<QString, QStringList> history;
      for (const TReceived& r : received)
        if (r.topic.endsWith("/availability")) history[r.topic] << QString::fromUtf8(r.payload);
      for (auto it = history.begin(); it != history.end(); ++it) {
        const qsizetype offline = it->indexOf("offline");
        if (offline >= 0 && it->indexOf("online", offline) > offline) {
          device = it.key().section('/', 1, 1);
          return true;
        }
      }
      return false;
    };
    // The watcher has recorded everything since initTestCase, so a miss that happened during
    // earlier tests still counts.
    QVERIFY2(watcher.WaitFor(cameBack, 60000), "no device went offline and came back");
    qint64 offlineAt = 0, onlineAt = 0;
    int statesWhileOffline = 0, statesAfter = 0;
    // Takes the first offline time and the first online time after it. Each state that arrives
    // after going offline is counted as during or after, depending on whether online has been seen
    // yet.
    for (const TReceived& r : watcher.Received()) {
      if (r.topic == "velmora/" + device + "/availability") {
        if (r.payload == "offline" && !offlineAt) offlineAt = r.atMs;
        if (r.payload == "online" && offlineAt && !onlineAt) onlineAt = r.atMs;
      }
      if (r.topic == "velmora/" + device + "/state" && offlineAt) (onlineAt ? statesAfter : statesWhileOffline)++;
    }
    QCOMPARE(statesWhileOffline, 0);
    // Offline for the polls it missed after the third, and back at once.
    QVERIFY2(onlineAt - offlineAt >= 1000 * (kEverySeconds - 0.5), qPrintable(QString::number(onlineAt - offlineAt)));
    // A state must follow the return within 6000 ms, three poll intervals.
    QVERIFY(watcher.WaitFor(
        [&](const auto& r) { return CountMatching(Latest(r, onlineAt), "velmora/" + device + "/state") == 1; },
        3000 * kEverySeconds));
  }

  // Every device's state once a poll, not retained, with its address, both sensors and a current time.
  void states_arriveOncePerPoll() {
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    const int polls = 5;
    // Waits 5 polls, 10000 ms. Each device must then show 5 states give or take one, since the
    // window's edges can cut a poll either way.
    QTest::qWait(int(polls * kEverySeconds * 1000));
    QMap<QString, int> counts;
    for (const TReceived& r : watcher.Received()) {
      if (r.atMs < start || !r.topic.endsWith("/state")) continue;
      QVERIFY(!r.retained);
      ++counts[r.topic];
      const QJsonObject state = QJsonDocument::fromJson(r.payload).object();
      QVERIFY2(state["address"].toString().startsWith("10.77."), r.payload.constData());
      QVERIFY(state["t0"].isDouble() && state["t1"].isDouble());
      const QDateTime time = QDateTime::fromString(state["time"].toString(), Qt::ISODateWithMs);
      QVERIFY2(time.isValid() && time.timeSpec() == Qt::UTC, r.payload.constData());
      // The state's UTC time must lie within 2 s of when the probe received it.
      QVERIFY(qAbs(time.toMSecsSinceEpoch() - r.atMs) < 2000);
    }
    QCOMPARE(counts.size(), FleetSize());
    for (auto it = counts.begin(); it != counts.end(); ++it)
      QVERIFY2(qAbs(it.value() - polls) <= 1, qPrintable(it.key() + ": " + QString::number(it.value())));
  }

  void homeassistantOnline_republishesEveryConfig() {
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    // A timeout of 0 checks only once that no config has arrived since start, so the count below
    // can come only from the republish.
    QVERIFY(watcher.WaitFor([start](const auto& r) { return CountMatching(Latest(r, start), kConfigTopic) == 0; }, 0));
    TProbe homeAssistant;
    QVERIFY(homeAssistant.Open(kPlainPort));
    // The same offline-then-online pair Home Assistant sends when it restarts. All sensor configs
    // must then arrive within 2000 ms.
    homeAssistant.Publish("homeassistant/status", "offline");
    homeAssistant.Publish("homeassistant/status", "online");
    QVERIFY(watcher.WaitFor(
        [start](const auto& r) { return CountMatching(Latest(r, start), kConfigTopic) == FleetSize() * kSensors; },
        2000));
  }

  // Broker gone for 30 s: the exporter keeps polling and serving, retries, and once a fresh broker
  // (no persistence) listens, has every config and availability there again within one poll interval.
  void brokerStopped30s_everythingBackWithinOnePoll() {
    // The watcher is not used after this; later tests read through probes of their own.
    watcher.Close();
    StopBroker();
    QTRY_COMPARE_WITH_TIMEOUT(MetricValue(Metrics(), "velmora_mqtt_connected"), QString("0"), 3000);
    // Baseline for checking that the exporter kept retrying while the broker was gone.
    const double reconnectsBefore = MetricValue(Metrics(), "velmora_mqtt_reconnects_total").toDouble();
    QTest::qWait(30000);
    QCOMPARE(exporter.state(), QProcess::Running);
    const std::string during = Metrics();
    // The device gauge still reports the whole fleet, showing polling went on without a broker.
    QCOMPARE(MetricValue(during, "velmora_devices").toInt(), FleetSize());
    QVERIFY(MetricValue(during, "velmora_mqtt_reconnects_total").toDouble() > reconnectsBefore);
    // A timeout of 0: three refusals must already have been logged during the 30 s.
    QVERIFY(WaitForErrors("Connection refused", 3, 0));

    StartBroker(QString("listener %1 127.0.0.1\nallow_anonymous true\n").arg(kPlainPort));
    TProbe fresh;
    QElapsedTimer sinceListening;
    while (!fresh.Open(kPlainPort)) QTest::qWait(20);
    // Started only once Open succeeds, so the measured time leaves out the broker's own start-up.
    sinceListening.start();
    fresh.Subscribe("#");
    // The window is one poll interval, 2000 ms.
    QVERIFY2(fresh.WaitFor([](const auto& r) { return Complete(Latest(r)); }, int(kEverySeconds * 1000)),
             qPrintable(QString("not all back after %1 ms").arg(sinceListening.elapsed())));
    qInfo("everything back %lld ms after the broker listened", sinceListening.elapsed());
    QTRY_COMPARE_WITH_TIMEOUT(MetricValue(Metrics(), "velmora_mqtt_connected"), QString("1"), 3000);
    // More than three messages per device counts the republish after reconnecting, together with
    // the earlier publishing.
    QVERIFY(MetricValue(Metrics(), "velmora_mqtt_messages_published_total").toDouble() > 3 * FleetSize());
  }

  // A clean stop leaves the bridge offline for everyone, retained.
  void stop_leavesTheBridgeOffline() {
    // The exporter is stopped first. The probe subscribes afterwards, so it can only read a
    // retained message, and the last one must be "offline".
    StopExporter();
    TProbe late;
    QVERIFY(late.Open(kPlainPort));
    late.Subscribe("velmora/bridge/status");
    QVERIFY(late.WaitFor([](const auto& r) { return !r.empty() && r.back().retained && r.back().payload == "offline"; },
                         2000));
  }

  // Publishing only: the same messages, and no HTTP port.
  void noHttp_publishesWithoutServing() {
    // Taken before the exporter starts, so the retained messages the broker still holds from the
    // stopped exporter do not count.
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    TProbe reader;
    QVERIFY(reader.Open(kPlainPort));
    reader.Subscribe("#");
    StartExporter({"--mqtt", QString("mqtt://127.0.0.1:%1").arg(kPlainPort), "--no-http"});
    QVERIFY(reader.WaitFor([start](const auto& r) { return Complete(Latest(r, start)); }, 10000));
    // Expects status 0 from HttpExchange, as nothing serves the metrics port in this run.
    QCOMPARE(HttpExchange(HttpRequest("GET", "/metrics"), kHttpPort).status, 0);
    StopExporter();
    // Frees the broker process for the TLS broker in the next test.
    StopBroker();
  }

  // TLS with a CA of the test's own and a password file: a CA that does not fit and a wrong password
  // are said plainly and tried again; once the file holds the right one, the configs come without a
  // restart.
  void tlsWithPassword_wrongCaAndPasswordRetriedThenRight() {
    const QString dir = work.path();
    // Makes a self-signed EC P-256 CA for 2 days. -nodes leaves its key unencrypted so later
    // openssl calls can use it unprompted.
    QVERIFY(Run("openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "ca.key", "-out", "ca.crt", "-days", "2", "-subj", "/CN=Velmora test CA"},
                dir));
    QVERIFY(Run("openssl",
                {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
                 "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                dir));
    QFile extensions(Path("server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    extensions.close();
    QVERIFY(Run("openssl",
                {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                 "server.crt", "-days", "2", "-extfile", "server.ext"},
                dir));
    // -c creates a new password file, and -b takes the password from the arguments, space
    // included.
    QVERIFY(Run("mosquitto_passwd", {"-c", "-b", "passwd", kUser, kPassword}, dir));
    // allow_anonymous false makes the broker accept only the user in the password file.
    StartBroker(QString("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n"
                        "allow_anonymous false\npassword_file %5\n")
                    .arg(kTlsPort)
                    .arg(Path("ca.crt"), Path("server.crt"), Path("server.key"), Path("passwd")));

    QFile password(Path("exporter-password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    // Wrong at first. The file is rewritten later in this test while the same exporter keeps
    // running.
    password.write("not the password\n");
    password.close();

    // A CA that did not sign the broker's certificate: the TLS error is said, and tried again.
    QVERIFY(Run("openssl",
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 "other.key", "-out", "other.crt", "-days", "2", "-subj", "/CN=Someone else"},
                dir));
    // Signed by another CA, so the broker's certificate cannot verify. Two failures within 8 s
    // show the exporter retries and keeps running.
    StartExporter({"--mqtt", QString("mqtts://127.0.0.1:%1").arg(kTlsPort), "--mqtt-cafile", Path("other.crt"),
                   "--mqtt-user", kUser, "--mqtt-password-file", password.fileName()});
    QVERIFY2(WaitForErrors("certificate verify failed", 2, 8000), exporterErrors.constData());
    QCOMPARE(exporter.state(), QProcess::Running);
    StopExporter();
    StartExporter({"--mqtt", QString("mqtts://127.0.0.1:%1").arg(kTlsPort), "--mqtt-cafile", Path("ca.crt"),
                   "--mqtt-user", kUser, "--mqtt-password-file", password.fileName()});
    // The right CA but the wrong password: two refusals, an error naming the option to check, and
    // the connected metric still 0.
    QVERIFY2(WaitForErrors("not authorised", 2, 8000), exporterErrors.constData());
    QVERIFY(exporterErrors.contains("--mqtt-password-file"));
    QCOMPARE(exporter.state(), QProcess::Running);
    QCOMPARE(MetricValue(Metrics(), "velmora_mqtt_connected"), QString("0"));

    // Truncated and rewritten with the right password. The same exporter must now connect and
    // publish everything within 10 s.
    QVERIFY(password.open(QIODevice::WriteOnly | QIODevice::Truncate));
    password.write(kPassword.toUtf8() + "\n");
    password.close();
    TProbe reader;
    QElapsedTimer clock;
    clock.start();
    while (!reader.Open(kTlsPort, Path("ca.crt"), kUser, kPassword) && clock.elapsed() < 5000) QTest::qWait(100);
    reader.Subscribe("#");
    QVERIFY2(reader.WaitFor([](const auto& r) { return Complete(Latest(r)); }, 10000), exporterErrors.constData());
    QTRY_VERIFY_WITH_TIMEOUT(exporterErrors.contains("connected to the MQTT broker mqtts://127.0.0.1"), 2000);

    TProbe stranger;
    // A wrong password must be refused by the broker, so the connection above really used the
    // right one.
    QVERIFY(!stranger.Open(kTlsPort, Path("ca.crt"), kUser, "guess"));
    StopExporter();
  }
};

// Runs the tests under a QCoreApplication with no GUI, which gives the event loop that QProcess
// signals and qWait need.
QTEST_GUILESS_MAIN(TExporterMqttTest)
#include "tst_exporter_mqtt.moc"
