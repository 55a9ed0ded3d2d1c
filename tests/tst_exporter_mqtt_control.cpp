// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter with --mqtt-control against a real mosquitto that holds the project's ACL
// example, and a simulated fleet of six whose last two share an address. Home Assistant is a
// libmosquitto client with its own user: the diagnostics and settings entities as its discovery
// schema reads them, a number command that changes a device's interval (the frame on the wire, the
// device's next configuration showing it, the entity following), refusals that send nothing, a
// device that does not show what it was told, one that does not answer, the broker gone in the
// middle of a command, a flood, the ACL, and the same publish without --mqtt-control.
#include "support/FleetTestBed.h"
#include "support/HaDiscoverySchema.h"
#include "support/HttpExchange.h"
#include "support/MqttProbe.h"
#include "support/SimulatorControl.h"
#include "support/SimulatorLog.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kPort = 18831;
constexpr int kHttpPort = 19336;
constexpr double kEverySeconds = 2;
constexpr int kFleet = 6;
const QString kPagesUrl = QStringLiteral("http://velmora.test:19335");
const QString kExporterUser = QStringLiteral("velmora-exporter");
const QString kExporterPassword = QStringLiteral("exporter pass");
const QString kHaUser = QStringLiteral("homeassistant");
const QString kHaPassword = QStringLiteral("ha pass");
// The simulator's frames that are no command: discovery and polls.
const QStringList kNoCommand{"EEBB08", "EEBB09"};

QString Mac(int device) { return QStringLiteral("0277000000%1").arg(device, 2, 16, QLatin1Char('0')).toUpper(); }
QString Id(int device) { return Mac(device).toLower(); }
QString Address(int device) { return QStringLiteral("10.77.0.%1").arg(std::min(device, 5)); }  // 5 and 6 share one

QJsonObject Json(const QByteArray& payload) { return QJsonDocument::fromJson(payload).object(); }

std::string Metrics() { return HttpExchange(HttpRequest("GET", "/metrics"), kHttpPort).body; }

// The sum of every sample of a family with these labels in the exposition (0 for none).
double Sum(const std::string& exposition, const QString& prefix) {
  double sum = 0;
  for (const QString& line : QString::fromStdString(exposition).split('\n'))
    if (line.startsWith(prefix)) sum += line.section(' ', -1).toDouble();
  return sum;
}
double Commands(const char* result) {
  return Sum(Metrics(), QStringLiteral("velmora_mqtt_commands_total{result=\"%1\"}").arg(result));
}

long ResidentKiB(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// Every entity each device must have with --mqtt-control, and what its config must say beside
// the schema's rules.
struct TExpectedEntity {
  const char* Component;
  const char* Key;
  QJsonObject Holds;
};
const std::vector<TExpectedEntity> kExpected{
    {"sensor", "last_answered", {{"device_class", "timestamp"}, {"entity_category", "diagnostic"}}},
    {"sensor", "firmware", {{"entity_category", "diagnostic"}}},
    {"sensor", "address", {{"entity_category", "diagnostic"}}},
    {"sensor",
     "polls_missed",
     {{"state_class", "total_increasing"}, {"enabled_by_default", false}, {"entity_category", "diagnostic"}}},
    {"binary_sensor", "conflict", {{"device_class", "problem"}, {"entity_category", "diagnostic"}}},
    {"number", "interval", {{"min", 0}, {"max", 255}, {"step", 1}, {"mode", "box"}, {"entity_category", "config"}}},
    {"text", "server", {{"max", 255}, {"entity_category", "config"}}},
    {"number",
     "server_port",
     {{"min", 0}, {"max", 65535}, {"step", 1}, {"mode", "box"}, {"entity_category", "config"}}},
    {"button", "apply", {{"payload_press", "PRESS"}, {"device_class", "restart"}, {"entity_category", "config"}}},
};

QString ConfigTopic(const TExpectedEntity& entity, int device) {
  return QStringLiteral("homeassistant/%1/velmora_%2_%3/config").arg(entity.Component, Id(device), entity.Key);
}

}  // namespace

class TExporterMqttControlTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  QProcess Broker;
  QProcess Exporter;
  TProbe HomeAssistant;  // Home Assistant's user, subscribed to everything it may read
  TSimulatorControl Simulator;

  QString Path(const QString& name) const { return Work.filePath(name); }

  void StartBroker() {
    QFile file(Path("broker.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Persistent, so that a retained command outlives the broker's restart.
    file.write(
        QStringLiteral("listener %1 127.0.0.1\nallow_anonymous false\npassword_file %2\nacl_file %3\n"
                       "persistence true\npersistence_location %4/\nuser root\nlog_dest stderr\n")
            .arg(kPort)
            .arg(Path("passwd"), QStringLiteral(VELMORA_SOURCE_DIR "/exporter/mqtt/mosquitto-velmora.acl"), Work.path())
            .toUtf8());
    file.close();
    Broker.setProcessChannelMode(QProcess::MergedChannels);
    Broker.setStandardOutputFile(Path("broker.log"), QIODevice::Append);
    Broker.start(QStringLiteral(VELMORA_MOSQUITTO), {"-c", file.fileName()});
    QVERIFY(Broker.waitForStarted());
  }
  void StopBroker() {
    Broker.terminate();
    if (!Broker.waitForFinished(5000)) Broker.kill();
    Broker.waitForFinished();
  }
  bool OpenAs(TProbe& probe, const QString& user, const QString& password) {
    QElapsedTimer clock;
    clock.start();
    while (!probe.Open(kPort, {}, user, password))
      if (clock.elapsed() > 5000) return false;
    return true;
  }
  // Everything Home Assistant's user may read.
  static void SubscribeAsHomeAssistant(TProbe& probe) {
    probe.Subscribe("velmora/#");
    probe.Subscribe("homeassistant/#");
  }
  // The commands' counter once the page shows every command so far: it is made after each round.
  static double SettledCommands(const char* result) {
    QTest::qWait(int(1200 * kEverySeconds));
    return Commands(result);
  }
  void StartExporter(bool control) {
    QStringList arguments{"--listen",
                          QString("127.0.0.1:%1").arg(kHttpPort),
                          "--local",
                          qEnvironmentVariable("VELMORA_PC_IP"),
                          "--every",
                          QString::number(kEverySeconds),
                          "--web.external-url",
                          kPagesUrl + "/",
                          "--mqtt",
                          QString("mqtt://127.0.0.1:%1").arg(kPort),
                          "--mqtt-user",
                          kExporterUser,
                          "--mqtt-password-file",
                          Path("exporter-password")};
    if (control) arguments << "--mqtt-control";
    Exporter.setProcessChannelMode(QProcess::ForwardedChannels);
    Exporter.start(QStringLiteral(VELMORA_EXPORTER), arguments);
    QVERIFY(Exporter.waitForStarted());
  }
  void StopExporter() {
    Exporter.terminate();
    QVERIFY(Exporter.waitForFinished(3000));
    QCOMPARE(Exporter.exitCode(), 0);
  }

  // Publishes `payload` to the device's command topic as Home Assistant and waits for its result.
  QJsonObject Command(int device, const QString& setting, const QByteArray& payload, int timeoutMs = 15000) {
    const QString topic = setting == "apply" ? QString("velmora/%1/apply").arg(Id(device))
                                             : QString("velmora/%1/set/%2").arg(Id(device), setting);
    return CommandOn(topic, payload, timeoutMs);
  }
  QJsonObject CommandOn(const QString& topic, const QByteArray& payload, int timeoutMs = 15000) {
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    HomeAssistant.Publish(topic.toUtf8().constData(), payload);
    QJsonObject result;
    HomeAssistant.WaitFor(
        [&](const std::vector<TReceived>& received) {
          for (const TReceived& r : received)
            if (r.atMs >= since && r.topic == topic + "/result") {
              if (r.retained) qWarning("a result was retained");
              result = Json(r.payload);
              return true;
            }
          return false;
        },
        timeoutMs);
    return result;
  }
  // The latest settings state of the device received after `since`.
  QJsonObject SettingsAfter(int device, qint64 since) {
    const auto latest = Latest(HomeAssistant.Received(), since);
    const auto found = latest.find("velmora/" + Id(device) + "/settings");
    return found == latest.end() ? QJsonObject() : Json(found->payload);
  }

 private slots:
  void initTestCase() {
    if (!InFleetTestBed(kFleet) || !Simulator.Available())
      QSKIP("needs the test bed with a fleet of 6 (see tests/CMakeLists.txt)");
    QVERIFY(Work.isValid());
    QProcess passwd;
    passwd.start("mosquitto_passwd", {"-c", "-b", Path("passwd"), kExporterUser, kExporterPassword});
    QVERIFY(passwd.waitForFinished() && passwd.exitCode() == 0);
    passwd.start("mosquitto_passwd", {"-b", Path("passwd"), kHaUser, kHaPassword});
    QVERIFY(passwd.waitForFinished() && passwd.exitCode() == 0);
    QFile password(Path("exporter-password"));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write(kExporterPassword.toUtf8() + "\n");
    password.close();
    StartBroker();
    QVERIFY(OpenAs(HomeAssistant, kHaUser, kHaPassword));
    SubscribeAsHomeAssistant(HomeAssistant);
    StartExporter(true);
    QVERIFY2(HomeAssistant.WaitFor(
                 [](const std::vector<TReceived>& r) {
                   const auto latest = Latest(r);
                   return CountMatching(latest, "homeassistant/[a-z_]+/velmora_[0-9a-f]{12}_[a-z_]+/config") ==
                              kFleet * int(kExpected.size()) &&
                          CountMatching(latest, "velmora/[0-9a-f]{12}/settings") == kFleet;
                 },
                 15000),
             "not every device's entities and settings came");
  }
  void cleanupTestCase() {
    Simulator.Clear();
    Exporter.terminate();
    Exporter.waitForFinished(3000);
    StopBroker();
  }

  // Each entity's retained config, for every device, key by key against the schema.
  void discovery_followsHomeAssistantsSchema_data() {
    QTest::addColumn<int>("entity");
    for (std::size_t i = 0; i < kExpected.size(); ++i) QTest::newRow(kExpected[i].Key) << int(i);
  }
  void discovery_followsHomeAssistantsSchema() {
    QFETCH(int, entity);
    const TExpectedEntity& expected = kExpected[std::size_t(entity)];
    TProbe late;
    QVERIFY(OpenAs(late, kHaUser, kHaPassword));
    late.Subscribe(QString("homeassistant/%1/+/config").arg(expected.Component).toUtf8().constData());
    QVERIFY(late.WaitFor(
        [&](const auto& r) {
          for (int device = 1; device <= kFleet; ++device)
            if (!Latest(r, 0, true).contains(ConfigTopic(expected, device))) return false;
          return true;
        },
        3000));
    const auto latest = Latest(late.Received(), 0, true);
    for (int device = 1; device <= kFleet; ++device) {
      const QJsonObject config = Json(latest[ConfigTopic(expected, device)].payload);
      const QStringList faults = HaSchemaFaults(expected.Component, config);
      QVERIFY2(faults.isEmpty(), qPrintable(Mac(device) + ": " + faults.join("; ")));
      for (auto it = expected.Holds.begin(); it != expected.Holds.end(); ++it)
        QVERIFY2(config[it.key()] == it.value(), qPrintable(Mac(device) + " " + it.key()));
      QCOMPARE(config["unique_id"].toString(), QString("velmora_%1_%2").arg(Id(device), expected.Key));
      const QJsonObject block = config["device"].toObject();
      QCOMPARE(block["identifiers"].toArray(), QJsonArray{"velmora_" + Id(device)});
      QCOMPARE(block["configuration_url"].toString(), kPagesUrl + "/device/" + Mac(device));
      QCOMPARE(config["origin"].toObject()["name"].toString(), QString("Velmora"));
      QCOMPARE(config["origin"].toObject()["sw_version"].toString(), QString(VELMORA_VERSION));
      QVERIFY(config["origin"].toObject()["support_url"].toString().startsWith("https://"));
      const bool control = config["entity_category"] == "config";
      const QJsonArray availability = config["availability"].toArray();
      QCOMPARE(availability.size(), control ? 2 : 1);
      QCOMPARE(availability.last().toObject()["topic"].toString(), QString("velmora/bridge/status"));
      if (QString(expected.Component) != "button")
        QCOMPARE(config["state_topic"].toString(),
                 QString("velmora/%1/%2").arg(Id(device), control ? "settings" : "diagnostics"));
      if (control)
        QCOMPARE(config["command_topic"].toString(), QString(expected.Key) == "apply"
                                                         ? QString("velmora/%1/apply").arg(Id(device))
                                                         : QString("velmora/%1/set/%2").arg(Id(device), expected.Key));
    }
  }

  // The diagnostics of a device that answers, and of the two that share an address.
  void diagnostics_showEachDevice() {
    // A new one each round for those that answer; the two at one address change less often.
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(HomeAssistant.WaitFor(
        [&](const auto& r) { return CountMatching(Latest(r, since), "velmora/[0-9a-f]{12}/diagnostics") >= 4; },
        int(3000 * kEverySeconds)));
    const auto latest = Latest(HomeAssistant.Received());
    for (int device = 1; device <= kFleet; ++device) {
      const TReceived& message = latest["velmora/" + Id(device) + "/diagnostics"];
      QVERIFY(!message.retained);
      const QJsonObject diagnostics = Json(message.payload);
      QCOMPARE(diagnostics["address"].toString(), Address(device));
      QVERIFY(!diagnostics["firmware"].toString().isEmpty());
      const QDateTime answered = QDateTime::fromString(diagnostics["last_answered"].toString(), Qt::ISODateWithMs);
      QVERIFY2(answered.isValid() && answered.toMSecsSinceEpoch() <= message.atMs + 1000, message.payload.constData());
      if (device < 5)
        QVERIFY2(message.atMs >= since && message.atMs - answered.toMSecsSinceEpoch() < 5000,
                 message.payload.constData());
      QVERIFY(diagnostics["polls_missed"].isDouble());
      QCOMPARE(diagnostics["conflict"].toBool(), device >= 5);
    }
  }

  // "7" on the interval's command topic: the set frame and Save&Reboot reach the device, its
  // configuration read again shows 7, and only then does the entity show it.
  void numberCommand_changesTheIntervalAndTheEntityFollows() {
    const double applied = SettledCommands("applied");
    const TFramesSince sent;
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(Command(1, "interval", "7"), (QJsonObject{{"ok", true}}));
    const QStringList frames = sent.Besides(kNoCommand);
    QCOMPARE(frames, (QStringList{"EEBB0507 " + Address(1), "EEBB06 " + Address(1)}));
    const auto toDevice = sent.ByDestination().at(Address(1));
    QVERIFY(toDevice.indexOf("EEBB0507") < toDevice.indexOf("EEBB06"));
    QVERIFY2(toDevice.lastIndexOf("EEBB08") > toDevice.indexOf("EEBB06"), "not read again after the restart");
    QVERIFY(HomeAssistant.WaitFor([&](const auto&) { return SettingsAfter(1, since)["interval"] == 7; },
                                  int(2000 * kEverySeconds)));
    QTRY_COMPARE_WITH_TIMEOUT(Commands("applied"), applied + 1, int(1200 * kEverySeconds));
  }

  void refusals_sayWhyAndSendNothing_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a device at a shared address")
        << "velmora/" + Id(5) + "/set/interval" << QByteArray("7") << "address shared with " + Mac(6);
    QTest::newRow("the other at it, the button")
        << "velmora/" + Id(6) + "/apply" << QByteArray("PRESS") << "address shared with " + Mac(5);
    QTest::newRow("an unknown MAC") << "velmora/0277000000ff/set/interval" << QByteArray("7")
                                    << "no device with this MAC";
    QTest::newRow("no MAC") << "velmora/boiler/set/interval" << QByteArray("7") << "'boiler' is not a MAC";
    QTest::newRow("out of range") << "velmora/" + Id(2) + "/set/interval" << QByteArray("256")
                                  << "'256' is not a valid one-byte value";
    QTest::newRow("not UTF-8") << "velmora/" + Id(2) + "/set/server" << QByteArray("caf\xe9.lan") << "not UTF-8 text";
    QTest::newRow("over 256 bytes") << "velmora/" + Id(2) + "/set/server" << QByteArray(300, 'a') << "over 256 bytes";
    QTest::newRow("a setting not offered")
        << "velmora/" + Id(2) + "/set/host_port" << QByteArray("2223") << "'host_port' is no setting offered";
    QTest::newRow("the button's wrong value")
        << "velmora/" + Id(2) + "/apply" << QByteArray("yes") << "the button's value is PRESS";
  }
  void refusals_sayWhyAndSendNothing() {
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, reason);
    const double refused = SettledCommands("refused");
    const TFramesSince sent;
    const QJsonObject result = CommandOn(topic, payload);
    QCOMPARE(result["ok"], QJsonValue(false));
    QVERIFY2(result["reason"].toString().contains(reason), qPrintable(result["reason"].toString()));
    QTest::qWait(500);
    QCOMPARE(sent.Besides(kNoCommand), QStringList{});
    QTRY_COMPARE_WITH_TIMEOUT(Commands("refused"), refused + 1, int(1200 * kEverySeconds));
  }

  // Two commands to one device within a second: the second is refused and never sent.
  void secondCommandWithinASecond_isRefused() {
    const TFramesSince sent;
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    HomeAssistant.Publish(("velmora/" + Id(3) + "/set/interval").toUtf8().constData(), "5");
    HomeAssistant.Publish(("velmora/" + Id(3) + "/set/interval").toUtf8().constData(), "6");
    QVERIFY(HomeAssistant.WaitFor(
        [&](const auto& received) {
          return std::count_if(received.begin(), received.end(), [&](const TReceived& r) {
                   return r.atMs >= since && r.topic == "velmora/" + Id(3) + "/set/interval/result";
                 }) == 2;
        },
        15000));
    QStringList results;
    for (const TReceived& r : HomeAssistant.Received())
      if (r.atMs >= since && r.topic.endsWith("/set/interval/result")) results << QString::fromUtf8(r.payload);
    QCOMPARE(results.size(), 2);
    QVERIFY2(results.contains(R"({"ok":true})"), qPrintable(results.join(' ')));
    QVERIFY2(results.filter("more than one command a second for this device").size() == 1,
             qPrintable(results.join(' ')));
    QCOMPARE(sent.Besides(kNoCommand), (QStringList{"EEBB0505 " + Address(3), "EEBB06 " + Address(3)}));
  }

  // A device made to report a server of its own: told another, it stores and restarts, but its
  // configuration read again does not show it. Not confirmed, and the entity shows what it reports.
  void deviceThatDoesNotShowIt_notConfirmed_entityShowsItsValue() {
    const double unconfirmed = SettledCommands("unconfirmed");
    QCOMPARE(Simulator.Set(Mac(4).toLatin1() + " server-name stuck.lan\n"), QString());
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    const TFramesSince sent;
    QCOMPARE(Command(4, "server", "new.lan"), (QJsonObject{{"ok", false}, {"reason", "not confirmed"}}));
    QCOMPARE(sent.Besides(kNoCommand),
             (QStringList{"EEBB0301076E65772E6C616E5B20 " + Address(4), "EEBB06 " + Address(4)}));
    QVERIFY(HomeAssistant.WaitFor([&](const auto&) { return SettingsAfter(4, since)["server"] == "stuck.lan"; },
                                  int(2000 * kEverySeconds)));
    QTRY_COMPARE_WITH_TIMEOUT(Commands("unconfirmed"), unconfirmed + 1, int(1200 * kEverySeconds));
    QCOMPARE(Simulator.Clear(), QString());
  }

  // A device that stops answering as its command goes out: nothing confirms it within three poll
  // intervals (here the eight seconds a restart may take at least), and nothing more is sent.
  void silentDevice_notConfirmedWithinThreePolls() {
    QCOMPARE(Simulator.Set(Mac(2).toLatin1() + " silent\n"), QString());
    const TFramesSince sent;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Command(2, "interval", "4", 20000), (QJsonObject{{"ok", false}, {"reason", "not confirmed"}}));
    QVERIFY2(clock.elapsed() >= 7500 && clock.elapsed() < 12000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sent.Besides(kNoCommand), QStringList{"EEBB0504 " + Address(2)});
    QCOMPARE(Simulator.Clear(), QString());
    QVERIFY(HomeAssistant.WaitFor(
        [](const auto& r) { return Latest(r)["velmora/" + Id(2) + "/availability"].payload == "online"; },
        int(3000 * kEverySeconds)));
  }

  // A retained "Save and reboot", and the broker gone while it runs: the device is told once.
  // Once the broker is back it hands the retained command over again, which is refused: nothing
  // more is sent, though a restart is no change that could be told apart from the first.
  void brokerGoneMidCommand_nothingSentTwice() {
    const double refused = SettledCommands("refused"), applied = Commands("applied");
    const TFramesSince sent;
    const QByteArray topic = ("velmora/" + Id(1) + "/apply").toUtf8();
    HomeAssistant.Publish(topic.constData(), "PRESS", 1, true);
    QElapsedTimer clock;
    clock.start();
    while (!sent.Besides(kNoCommand).contains("EEBB06 " + Address(1)) && clock.elapsed() < 5000) QTest::qWait(5);
    StopBroker();
    QTest::qWait(int(1500 * kEverySeconds));
    StartBroker();
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(Metrics()).contains("\nvelmora_mqtt_connected 1\n"), true, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(Commands("refused"), refused + 1, int(2000 * kEverySeconds));
    QTest::qWait(int(1000 * kEverySeconds));
    QCOMPARE(Commands("applied"), applied + 1);  // the one that ran while the broker was away
    QCOMPARE(sent.Besides(kNoCommand), QStringList{"EEBB06 " + Address(1)});
    HomeAssistant.Close();
    QVERIFY(OpenAs(HomeAssistant, kHaUser, kHaPassword));
    SubscribeAsHomeAssistant(HomeAssistant);
    HomeAssistant.Publish(topic.constData(), "", 1, true);  // the retained command gone
  }

  // Thousands of commands a second to real and unknown MACs: memory stays bounded, polls go on at
  // their pace, each command is refused or runs, and a device takes at most one a second.
  void flood_boundedMemoryAndPolling() {
    QTest::qWait(1000);
    const auto pollsOver = [](int ms) {
      const double before = Sum(Metrics(), "velmora_polls_total{");
      QTest::qWait(ms);
      return Sum(Metrics(), "velmora_polls_total{") - before;
    };
    const long rssBefore = ResidentKiB(Exporter.processId());
    const double pollsBefore = pollsOver(6000);
    const double counted = Commands("applied") + Commands("refused") + Commands("unconfirmed");
    const TFramesSince sent;

    QProcess flood;
    QStringList arguments{
        "--port", QString::number(kPort), "--user", kHaUser, "--password", kHaPassword, "--rate", "3000", "--seconds",
        "6"};
    for (int device = 1; device <= kFleet; ++device) arguments << Id(device);
    flood.start(QStringLiteral(VELMORA_FLOOD), arguments);
    QVERIFY(flood.waitForStarted());
    long rssPeak = rssBefore;
    const double pollsBeforeFlood = Sum(Metrics(), "velmora_polls_total{");
    QElapsedTimer clock;
    clock.start();
    while (flood.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
      rssPeak = std::max(rssPeak, ResidentKiB(Exporter.processId()));
      QTest::qWait(200);
    }
    const double pollsDuring = Sum(Metrics(), "velmora_polls_total{") - pollsBeforeFlood;
    const double flooded = clock.elapsed();
    QCOMPARE(flood.state(), QProcess::NotRunning);
    QCOMPARE(flood.exitCode(), 0);
    const long published = flood.readAllStandardOutput().trimmed().toLong();
    QTest::qWait(2000);
    const double countedNow = Commands("applied") + Commands("refused") + Commands("unconfirmed");
    qInfo(
        "flood: %ld published, %.0f counted, resident %ld KiB before, %ld KiB at most; polls %.0f in 6 s "
        "before, %.0f in %.0f ms during",
        published, countedNow - counted, rssBefore, rssPeak, pollsBefore, pollsDuring, flooded);
    QVERIFY(published > 10000);
    QVERIFY2(countedNow - counted >= 0.5 * published && countedNow - counted <= published + 50,
             qPrintable(QString::number(countedNow - counted)));
    QVERIFY2(rssPeak - rssBefore < 16 * 1024, qPrintable(QString::number(rssPeak - rssBefore)));
    QVERIFY2(pollsDuring / flooded >= 0.8 * pollsBefore / 6000,
             qPrintable(QString("%1 polls in %2 ms").arg(pollsDuring).arg(flooded)));
    QCOMPARE(Exporter.state(), QProcess::Running);
    // At most one command a second reached any device.
    for (const auto& [to, frames] : sent.ByDestination())
      QVERIFY2(frames.filter(QRegularExpression("^EEBB05")).size() <= flooded / 1000 + 2,
               qPrintable(to + ": " + frames.join(' ')));
    // Let the devices come back from their restarts.
    QVERIFY(HomeAssistant.WaitFor(
        [](const auto& r) { return CountMatching(Latest(r), "velmora/[0-9a-f]{12}/availability", "online") == kFleet; },
        int(5000 * kEverySeconds)));
  }

  // The ACL: the exporter's user cannot send a command, Home Assistant's cannot publish a state or
  // a result in the exporter's name, and nobody gets in without a password.
  void acl_eachUserPublishesOnlyItsOwnTopics() {
    const TFramesSince sent;
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    TProbe exporterUser, haUser, anonymous;
    QVERIFY(OpenAs(exporterUser, kExporterUser, kExporterPassword));
    exporterUser.Publish(("velmora/" + Id(3) + "/set/interval").toUtf8().constData(), "9");
    exporterUser.Publish(("velmora/" + Id(3) + "/apply").toUtf8().constData(), "PRESS");
    QVERIFY(OpenAs(haUser, kHaUser, kHaPassword));
    haUser.Publish(("velmora/" + Id(3) + "/state").toUtf8().constData(), "forged");
    haUser.Publish(("velmora/" + Id(3) + "/set/interval/result").toUtf8().constData(), "forged");
    QVERIFY(!anonymous.Open(kPort));
    QTest::qWait(2000);
    for (const TReceived& r : HomeAssistant.Received())
      if (r.atMs >= since) {
        QVERIFY2(r.payload != "forged", qPrintable(r.topic));
        QVERIFY2(!r.topic.startsWith("velmora/" + Id(3) + "/set/"), qPrintable(r.topic));
        QVERIFY2(r.topic != "velmora/" + Id(3) + "/apply", qPrintable(r.topic));
      }
    QCOMPARE(sent.Besides(kNoCommand), QStringList{});
  }

  // Without --mqtt-control the settings entities go, and the same publish sends nothing.
  void withoutControl_noSettingsEntitiesAndNothingSent() {
    StopExporter();
    const qint64 since = QDateTime::currentMSecsSinceEpoch();
    StartExporter(false);
    // The settings entities an earlier run announced are removed: an empty retained config each.
    const QRegularExpression settingsConfig("^homeassistant/(number|text|button)/velmora_[0-9a-f]{12}_[a-z_]+/config$");
    QVERIFY2(HomeAssistant.WaitFor(
                 [&](const auto& r) {
                   int removed = 0;
                   for (const TReceived& message : Latest(r, since))
                     if (settingsConfig.match(message.topic).hasMatch() && message.payload.isEmpty()) ++removed;
                   return removed == 4 * kFleet &&
                          CountMatching(Latest(r, since), "velmora/[0-9a-f]{12}/diagnostics") == kFleet;
                 },
                 15000),
             "the settings entities were not removed, or the diagnostics did not come");
    TProbe late;
    QVERIFY(OpenAs(late, kHaUser, kHaPassword));
    late.Subscribe("homeassistant/#");
    QVERIFY(late.WaitFor(
        [](const auto& r) {
          return CountMatching(Latest(r), "homeassistant/sensor/velmora_[0-9a-f]{12}_firmware/config") == kFleet;
        },
        3000));
    QTest::qWait(500);
    QCOMPARE(CountMatching(Latest(late.Received()), "homeassistant/(number|text|button)/.*"), 0);

    const TFramesSince sent;
    const qint64 asked = QDateTime::currentMSecsSinceEpoch();
    HomeAssistant.Publish(("velmora/" + Id(1) + "/set/interval").toUtf8().constData(), "9");
    HomeAssistant.Publish(("velmora/" + Id(1) + "/apply").toUtf8().constData(), "PRESS");
    QTest::qWait(int(1500 * kEverySeconds));
    for (const TReceived& r : HomeAssistant.Received())
      QVERIFY2(r.atMs < asked || !r.topic.endsWith("/result"), qPrintable(r.topic));
    QCOMPARE(sent.Besides(kNoCommand), QStringList{});
    QVERIFY(Metrics().find("velmora_mqtt_commands_total") == std::string::npos);
  }
};

QTEST_GUILESS_MAIN(TExporterMqttControlTest)
#include "tst_exporter_mqtt_control.moc"
