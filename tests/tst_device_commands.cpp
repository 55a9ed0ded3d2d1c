// SPDX-License-Identifier: GPL-3.0-or-later
// Commands to the devices from a face, apart from any broker or socket: the checks a command
// passes (the settings table's, the device's state), the gate that spaces, orders and bounds them,
// the command topics and their results, the inbox between the MQTT thread and the event loop, how
// long a command waits, where Home Assistant's links point, and the diagnostics and settings
// entities as Home Assistant's discovery schema reads them and as the publication sends them.
#include "exporter/core/CommandCheck.h"
#include "exporter/core/CommandGate.h"
#include "exporter/core/DeviceControl.h"
#include "exporter/http/HttpOptions.h"
#include "exporter/mqtt/CommandInbox.h"
#include "exporter/mqtt/CommandTopics.h"
#include "exporter/mqtt/DeviceEntities.h"
#include "exporter/mqtt/MqttPublication.h"
#include "protocol/FieldValues.h"
#include "support/HaDiscoverySchema.h"
#include "support/Hex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Registers these types with Qt's meta-type system so that QTest data columns, which hold their
// values in QVariant, can carry them. Without it, addColumn and QFETCH on these types would not
// compile.
Q_DECLARE_METATYPE(TDeviceFacts)
Q_DECLARE_METATYPE(TDeviceSnapshot)
Q_DECLARE_METATYPE(TFleetSnapshot)
Q_DECLARE_METATYPE(std::vector<TListenAddress>)

namespace {

// This is the MAC of the simulated device. Its hex spelling, 027700000001, is what Device(), kId
// and the topic constants use, so changing one means changing all of them.
const TMacBytes kMac{0x02, 0x77, 0x00, 0x00, 0x00, 0x01};

// What a simulated device reports: by name, collector.lan port 8283, every minute.
std::vector<TReplyRecord> Configuration(const TMacBytes& mac = kMac, const QString& server = "collector.lan",
                                        std::uint8_t interval = 1) {
  // The server record carries the same interval as the TIntervalRecord below. Both must agree so
  // that the shows rows, which vary the interval, change every place it is reported.
  TServerRecord record;
  record.ByName = true;
  record.Name = server;
  record.Port = 8283;
  record.IntervalMinutes = interval;
  // The host port is part of what the device reports, but the "host port is not offered" row shows
  // that no command may change it.
  record.HostPort = 2222;
  // The records come in order: network, server, MAC, interval. The MAC record is what Shows
  // compares against, so passing another MAC makes the whole answer someone else's.
  return {TNetworkRecord{{10, 77, 0, 1}, {10, 77, 15, 254}, {255, 255, 240, 0}, {10, 77, 15, 254}, false}, record,
          TMacRecord{mac}, TIntervalRecord{interval}};
}

// Returns facts for a known device that answers. Passing an empty configuration gives a device
// that answers but whose settings are still unread.
TDeviceFacts Answering(std::vector<TReplyRecord> configuration = Configuration()) {
  TDeviceFacts facts;
  facts.Known = true;
  facts.Answering = true;
  facts.Configuration = std::move(configuration);
  return facts;
}

// Only the MAC, setting and payload vary. The last two fields are fixed strings that none of these
// tests reads back.
TDeviceCommand Command(const QString& setting, const QByteArray& payload, const TMacBytes& mac = kMac) {
  return {mac, setting.toStdString(), payload.toStdString(), "test", "velmora/x/set/y/result"};
}

// A payload that is not a JSON object parses to an empty object. The comparisons below then fail
// instead of crashing.
QJsonObject Parse(const std::string& payload) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// As it stands, this layout yields no configuration_url (see noPagesUrl_noConfigurationUrl). Tests
// that need a pages URL, another prefix or another control flag copy it and change that field.
const TMqttLayout kLayout{"velmora", "homeassistant", 41, "1.2.3", "https://velmora.example/", "", true, true};

// The settings match Configuration(): interval 1, collector.lan, port 8283. As a result, a
// snapshot built here and a device built from Configuration() describe the same state.
TDeviceSnapshot Device(std::optional<double> lastReply = 1000, std::uint64_t misses = 0) {
  TDeviceSnapshot device;
  device.Address = "10.77.0.1";
  device.Mac = "027700000001";
  device.Firmware = "1.05";
  device.Up = true;
  device.LastReplyUnixSeconds = lastReply;
  device.Misses = misses;
  device.Settings = TDeviceSettings{1, "collector.lan", 8283};
  return device;
}

// An empty payload is shown as a removal, since an empty retained discovery config is how an
// entity is deleted in Home Assistant. This lets one string list capture both what was sent and
// what was removed.
QStringList Topics(const std::vector<TMqttMessage>& messages) {
  QStringList topics;
  for (const TMqttMessage& m : messages)
    topics << QString::fromStdString(m.Topic) + (m.Payload.empty() ? " (removed)" : "");
  return topics;
}

const QString kId = "velmora_027700000001_";
// The nine config topics, in the order the publication sends them: five diagnostics, then four
// controls. QTEST compares whole lists, so this order matters.
QStringList EntityConfigs(bool control) {
  QStringList topics{
      "homeassistant/sensor/" + kId + "last_answered/config", "homeassistant/sensor/" + kId + "firmware/config",
      "homeassistant/sensor/" + kId + "address/config", "homeassistant/sensor/" + kId + "polls_missed/config",
      "homeassistant/binary_sensor/" + kId + "conflict/config"};
  const QStringList controls{
      "homeassistant/number/" + kId + "interval/config", "homeassistant/text/" + kId + "server/config",
      "homeassistant/number/" + kId + "server_port/config", "homeassistant/button/" + kId + "apply/config"};
  // Without control, the four setting entities are still sent, but as removals, so that entities
  // left from an earlier run with control disappear.
  for (const QString& topic : controls) topics << (control ? topic : topic + " (removed)");
  return topics;
}
// The per-device state topics are the prefix followed by the MAC in plain hex.
const QString kDiagnostics = "velmora/027700000001/diagnostics";
const QString kSettings = "velmora/027700000001/settings";
const QString kAvailability = "velmora/027700000001/availability";

}  // namespace

// Each check is a pair: a _data slot that builds the rows and a slot of the same name that runs
// once per row.
class TDeviceCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  // What a command must be to go, and what goes: checked as set --all checks a value, against
  // what the device last reported.
  void checkCommand_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<TDeviceFacts>("device");
    // A refusal is matched as a substring, so each row names only the distinctive part of the
    // message.
    QTest::addColumn<QString>("refusal");  // a part of it; empty: it may go
    QTest::addColumn<QString>("frame");    // the set command; empty: none
    QTest::addColumn<bool>("restart");
    // The old and wanted values are read only for rows that are not refused. For refused rows they
    // are filled in but never compared.
    QTest::addColumn<QString>("old");
    QTest::addColumn<QString>("wanted");

    // Default-constructed facts stand for a device the exporter has never seen.
    TDeviceFacts unknown;
    TDeviceFacts leftAlone;
    leftAlone.LeftAlone = true;
    // The Unreachable text is passed through as the refusal, which is why the rows below expect it
    // word for word.
    TDeviceFacts shared = Answering();
    shared.Unreachable = "address shared with 027700000014";
    TDeviceFacts down = Answering();
    down.Answering = false;
    // This device answers, but no configuration has been read from it yet.
    const TDeviceFacts unread = Answering({});

    // The old value "1" comes from the interval record in Configuration(). No restart is needed to
    // apply it.
    QTest::newRow("interval") << "interval" << QByteArray("7") << Answering() << ""
                              << "EE BB 05 07" << false << "1"
                              << "7";
    // Asking for the value the device already has is not refused. Nothing is encoded, and old and
    // new are both 1.
    QTest::newRow("interval it has: nothing to send") << "interval" << QByteArray("1") << Answering() << ""
                                                      << "" << false << "1"
                                                      << "1";
    QTest::newRow("interval 0 and 255, the field's ends") << "interval" << QByteArray("255") << Answering() << ""
                                                          << "EE BB 05 FF" << false << "1"
                                                          << "255";
    // 300 does not fit in the one-byte field, so it is refused before any frame is built.
    QTest::newRow("interval out of range")
        << "interval" << QByteArray("300") << Answering() << "'300' is not a valid one-byte value"
        << "" << false << ""
        << "300";
    // Only decimal is accepted. 0x10 and 7.0 below are each refused, with different reasons.
    QTest::newRow("interval in hexadecimal")
        << "interval" << QByteArray("0x10") << Answering() << "not written in decimal"
        << "" << false << ""
        << "0x10";
    QTest::newRow("interval with a fraction") << "interval" << QByteArray("7.0") << Answering() << "not a valid integer"
                                              << "" << false << ""
                                              << "7.0";
    // A new name keeps the port the device last reported, so the frame carries both. The old value
    // shown is the name.
    QTest::newRow("server by name, its port kept")
        << "server" << QByteArray("new.lan") << Answering() << ""
        << "EE BB 03 01 07 6E 65 77 2E 6C 61 6E 5B 20" << false << "collector.lan"
        << "new.lan";
    // A dotted IPv4 address is encoded differently from a name, as the frame's form shows.
    QTest::newRow("server by address") << "server" << QByteArray("10.0.0.9") << Answering() << ""
                                       << "EE BB 03 02 0A 00 00 09 5B 20" << false << "collector.lan"
                                       << "10.0.0.9";
    QTest::newRow("server address with a bad octet")
        << "server" << QByteArray("10.0.0.256") << Answering() << "'256' is not a valid octet"
        << "" << false << ""
        << "10.0.0.256";
    // 90 characters is one over the 89 that fit in a frame.
    QTest::newRow("server name too long for a frame") << "server" << QByteArray(90, 'a') << Answering() << "at most 89"
                                                      << "" << false << "" << QString(90, 'a');
    // The reported name is re-sent together with the new port. The old value compared is the port,
    // 8283.
    QTest::newRow("server port, its server kept")
        << "server_port" << QByteArray("9000") << Answering() << ""
        << "EE BB 03 01 0D 63 6F 6C 6C 65 63 74 6F 72 2E 6C 61 6E 28 23" << false << "8283"
        << "9000";
    QTest::newRow("server port out of range")
        << "server_port" << QByteArray("70000") << Answering() << "'70000' is not a valid port"
        << "" << false << ""
        << "70000";
    // The button sends no set frame. It asks for a restart, with empty old and new values.
    QTest::newRow("save and reboot") << "apply" << QByteArray("PRESS") << Answering() << ""
                                     << "" << true << ""
                                     << "";
    // Unlike server_port in the last row, the button does not need the settings to have been read.
    QTest::newRow("save and reboot of a device whose settings are unread")
        << "apply" << QByteArray("PRESS") << unread << ""
        << "" << true << ""
        << "";
    // The payload is compared case-sensitively against PRESS.
    QTest::newRow("button with another value")
        << "apply" << QByteArray("press") << Answering() << "the button's value is PRESS, not 'press'"
        << "" << false << ""
        << "";
    // Only the settings in the table are offered. host_port and network are refused even though
    // the device reports them.
    QTest::newRow("host port is not offered")
        << "host_port" << QByteArray("2222") << Answering() << "'host_port' is no setting offered"
        << "" << false << ""
        << "";
    QTest::newRow("network is not offered")
        << "network" << QByteArray("10.77.0.9") << Answering() << "'network' is no setting offered"
        << "" << false << ""
        << "";
    // The payload's size, encoding and characters are checked before the setting. For these rows
    // the wanted value is therefore never reached.
    QTest::newRow("over 256 bytes") << "server" << QByteArray(257, 'a') << Answering() << "over 256 bytes"
                                    << "" << false << ""
                                    << "";
    // A lone 0xE9 byte is not a valid UTF-8 sequence.
    QTest::newRow("not UTF-8") << "server" << QByteArray("caf\xe9") << Answering() << "not UTF-8 text"
                               << "" << false << ""
                               << "";
    QTest::newRow("a control character") << "interval" << QByteArray("7\n") << Answering()
                                         << "holds a control character"
                                         << "" << false << ""
                                         << "";
    QTest::newRow("an unknown MAC") << "interval" << QByteArray("7") << unknown << "no device with this MAC"
                                    << "" << false << ""
                                    << "7";
    // A device left alone under --only-inventory is refused, just as an unknown one is.
    QTest::newRow("left alone under --only-inventory")
        << "interval" << QByteArray("7") << leftAlone << "not in the inventory (--only-inventory)"
        << "" << false << ""
        << "7";
    QTest::newRow("a shared address") << "interval" << QByteArray("7") << shared << "address shared with 027700000014"
                                      << "" << false << ""
                                      << "7";
    // The shared-address refusal also covers the button, unlike the unread-settings case.
    QTest::newRow("shared, even for the button")
        << "apply" << QByteArray("PRESS") << shared << "address shared with 027700000014"
        << "" << false << ""
        << "";
    QTest::newRow("a device that does not answer") << "interval" << QByteArray("7") << down << "does not answer"
                                                   << "" << false << ""
                                                   << "7";
    // Changing the port alone needs the reported server to keep beside it, so an unread
    // configuration refuses it.
    QTest::newRow("its settings unread: nothing to keep the port beside")
        << "server_port" << QByteArray("9000") << unread << "has not reported its server_port"
        << "" << false << ""
        << "9000";
  }
  // Each row runs CheckCommand once. The refusal is matched by substring, the frame as the hex of
  // the encoded set command (empty when there is none), and the rest only when the command may go.
  void checkCommand() {
    QFETCH(QString, setting);
    QFETCH(QByteArray, payload);
    QFETCH(TDeviceFacts, device);
    QFETCH(QString, refusal);
    QFETCH(QString, frame);
    const TCheckedCommand checked = CheckCommand(Command(setting, payload), device);
    const QString said = QString::fromStdString(checked.Refusal);
    QVERIFY2(refusal.isEmpty() ? said.isEmpty() : said.contains(refusal), qPrintable(said));
    // checked.Set is empty both for refusals and for commands with nothing to send, such as the
    // button or an unchanged value.
    QCOMPARE(checked.Set ? ToHex(EncodeCommand(*checked.Set)) : QString(), frame);
    // A refused command's restart, old and new values carry no meaning here, so they are not
    // compared.
    if (!refusal.isEmpty()) return;
    QTEST(checked.Restart, "restart");
    QTEST(QString::fromStdString(checked.Old), "old");
    QTEST(QString::fromStdString(checked.New), "wanted");
  }

  // The configuration read again after the command shows it, or not.
  void shows_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QByteArray>("payload");
    // Only the server and the interval vary. The port stays at 8283 in every row.
    QTest::addColumn<QString>("server");  // what the device reports afterwards
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("otherMac");
    QTest::addColumn<bool>("shown");
    QTest::newRow("the new interval") << "interval" << QByteArray("7") << "collector.lan" << 7 << false << true;
    QTest::newRow("the old interval") << "interval" << QByteArray("7") << "collector.lan" << 1 << false << false;
    QTest::newRow("another device's answer") << "interval" << QByteArray("7") << "collector.lan" << 7 << true << false;
    QTest::newRow("the new server") << "server" << QByteArray("new.lan") << "new.lan" << 1 << false << true;
    // The device reports a server that is neither the old one nor the one asked for, so the change
    // is not shown.
    QTest::newRow("a server it was made to report")
        << "server" << QByteArray("new.lan") << "stuck.lan" << 1 << false << false;
    // After the button, any answer from the same MAC counts, whatever settings it reports.
    QTest::newRow("after the button, any answer of its own")
        << "apply" << QByteArray("PRESS") << "other" << 9 << false << true;
    QTest::newRow("after the button, another's answer")
        << "apply" << QByteArray("PRESS") << "other" << 9 << true << false;
  }
  void shows() {
    QFETCH(QString, setting);
    QFETCH(QByteArray, payload);
    QFETCH(QString, server);
    QFETCH(int, interval);
    QFETCH(bool, otherMac);
    // Every row is a command that is accepted; the refusal check keeps a bad row from passing by
    // accident.
    const TCheckedCommand checked = CheckCommand(Command(setting, payload), Answering());
    QVERIFY(checked.Refusal.empty());
    const TMacBytes mac = otherMac ? TMacBytes{0x02, 0x77, 0, 0, 0, 2} : kMac;
    // The configuration read back is rebuilt from the row, with the interval written into both the
    // server record and the interval record.
    QTEST(Shows(checked, Configuration(mac, server, std::uint8_t(interval))), "shown");
  }

  // Steps of a trace: "offer DEVICE MS SETTING" -> "taken" or a part of the refusal;
  // "next DEVICE" -> the setting that now runs, or "-"; "finish DEVICE MS" -> ""; "devices" ->
  // how many devices the gate keeps lines for.
  void gate_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    // Offers at 0 and 999 ms are less than a second apart, so the second is refused. At exactly
    // 1000 ms it is taken. Device B's spacing is kept separately.
    QTest::newRow("one a second for a device")
        << 256 << QStringList{"offer A 0 interval", "offer A 999 server", "offer A 1000 server", "offer B 1 interval"}
        << QStringList{"taken", "more than one command a second", "taken", "taken"};
    // Next hands out the oldest command only while none is running. After the first Next, a second
    // one gives "-" until Finish frees the device.
    QTest::newRow("one at a time, in order") << 256 << QStringList{"offer A 0 interval",
                                                                   "offer A 1000 server",
                                                                   "next A",
                                                                   "next A",
                                                                   "finish A 1500",
                                                                   "next A",
                                                                   "next A"}
                                             << QStringList{"taken", "taken", "interval", "-", "", "server", "-"};
    // A device holds four commands at most. After one finishes, there is room again, and 5000 ms
    // is a second past the last offer.
    QTest::newRow("four for a device at most")
        << 256 << QStringList{"offer A 0 interval",    "offer A 1000 interval", "offer A 2000 interval",
                              "offer A 3000 interval", "offer A 4000 interval", "next A",
                              "finish A 4500",         "offer A 5000 server"}
        << QStringList{"taken", "taken", "taken", "taken", "4 commands for this device", "interval", "", "taken"};
    // The total here is 3 across all devices. D's offer at 20 ms is taken, so the refused offer at
    // 0 did not start D's one-second spacing.
    QTest::newRow("so many in all")
        << 3
        << QStringList{"offer A 0 interval", "offer B 0 interval", "offer C 0 interval", "offer D 0 interval", "next A",
                       "finish A 10",        "offer D 20 interval"}
        << QStringList{"taken", "taken", "taken", "3 commands are waiting or running", "interval", "", "taken"};
    // After both finish at 100 ms, the gate still keeps two lines. The offer at 2000 ms, more than
    // a second later, drops both and adds C's, leaving one.
    QTest::newRow("a device's line goes once its spacing has passed")
        << 256
        << QStringList{"offer A 0 interval",
                       "offer B 0 interval",
                       "next A",
                       "finish A 100",
                       "next B",
                       "finish B 100",
                       "devices",
                       "offer C 2000 interval",
                       "devices"}
        << QStringList{"taken", "taken", "interval", "", "interval", "", "2", "taken", "1"};
    // Next and Finish on a device with no commands leave no line behind.
    QTest::newRow("next without a command")
        << 256 << QStringList{"next A", "finish A 0", "devices"} << QStringList{"-", "", "0"};
  }
  void gate() {
    QFETCH(int, total);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    // The gate allows one second between a device's commands, at most four per device, and the
    // row's total across all devices.
    TCommandGate gate({std::chrono::seconds(1), 4, std::size_t(total)});
    const auto mac = [](const QString& name) {
      // The last MAC byte is the letter's code, so A, B, C and D are distinct devices.
      return TMacBytes{0x02, 0x77, 0, 0, 0, std::uint8_t(name[0].unicode())};
    };
    const auto at = [](const QString& ms) {
      // Times count from the clock's epoch; only the differences between them matter to the gate.
      return TCommandGate::TClock::time_point(std::chrono::milliseconds(ms.toInt()));
    };
    for (qsizetype i = 0; i < steps.size(); ++i) {
      const QStringList words = steps[i].split(' ');
      QString got;
      if (words[0] == "offer") {
        // The payload is always "7", since the gate looks only at the device, the setting and the
        // time. An empty answer means the offer was taken.
        got = QString::fromStdString(gate.Offer(Command(words[3], "7", mac(words[1])), at(words[2])));
        if (got.isEmpty()) got = "taken";
      } else if (words[0] == "next") {
        const auto command = gate.Next(mac(words[1]));
        got = command ? QString::fromStdString(command->Setting) : "-";
      } else if (words[0] == "finish") {
        gate.Finish(mac(words[1]), at(words[2]));
      } else {
        got = QString::number(gate.Devices());
      }
      // An empty expected value demands an empty result, as for finish. Otherwise the result must
      // contain the expected text.
      QVERIFY2(expected[i].isEmpty() ? got.isEmpty() : got.contains(expected[i]),
               qPrintable(steps[i] + ": " + got + ", expected " + expected[i]));
    }
  }

  void confirmWithin_data() {
    QTest::addColumn<double>("every");
    QTest::addColumn<int>("ms");
    // Three polls of 10 s give 30000 ms.
    QTest::newRow("three polls of 10 s") << 10.0 << 30000;
    // Three polls of 2 s would give 6000 ms, which is raised to an 8000 ms floor. The 0.1 s row is
    // raised the same way.
    QTest::newRow("a restart's worth at least") << 2.0 << 8000;
    QTest::newRow("fast polling") << 0.1 << 8000;
    // Three polls of 600 s would give 1800000 ms, which is capped at 300000 ms, five minutes.
    QTest::newRow("five minutes at most") << 600.0 << 300000;
  }
  void confirmWithin() {
    QFETCH(double, every);
    QTEST(int(TDeviceControl::ConfirmWithin(every).count()), "ms");
  }

  void commandTopic_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("device");  // empty: no command topic
    QTest::addColumn<QString>("setting");
    QTest::newRow("a setting") << "velmora"
                               << "velmora/027700000001/set/interval"
                               << "027700000001"
                               << "interval";
    // The button's topic has no set level: it is the prefix, the device and apply.
    QTest::newRow("the button") << "velmora"
                                << "velmora/027700000001/apply"
                                << "027700000001"
                                << "apply";
    // A prefix of several levels is matched as a whole before the device level.
    QTest::newRow("a prefix of several levels") << "site/a"
                                                << "site/a/027700000001/set/server"
                                                << "027700000001"
                                                << "server";
    // The result topic that answers a command is one level longer and is not read as a command.
    QTest::newRow("a result") << "velmora"
                              << "velmora/027700000001/set/interval/result"
                              << ""
                              << "";
    QTest::newRow("a state") << "velmora"
                             << "velmora/027700000001/state"
                             << ""
                             << "";
    QTest::newRow("another prefix") << "velmora"
                                    << "other/027700000001/set/interval"
                                    << ""
                                    << "";
    // An empty setting level gives no command.
    QTest::newRow("no setting") << "velmora"
                                << "velmora/027700000001/set/"
                                << ""
                                << "";
    // ParseCommandTopic takes any single level as the device. Whether it names a known MAC is left
    // to the later checks.
    QTest::newRow("a device level that is no MAC is still a command topic") << "velmora"
                                                                            << "velmora/boiler/set/interval"
                                                                            << "boiler"
                                                                            << "interval";
  }
  void commandTopic() {
    QFETCH(QString, prefix);
    QFETCH(QString, topic);
    TMqttLayout layout = kLayout;
    layout.Prefix = prefix.toStdString();
    // An empty optional means the topic is not a command. Both expected columns are then empty.
    const auto parts = ParseCommandTopic(layout, topic.toStdString());
    QTEST(parts ? QString::fromStdString(parts->Device) : QString(), "device");
    QTEST(parts ? QString::fromStdString(parts->Setting) : QString(), "setting");
    // Every command topic is one the exporter subscribes to.
    if (!parts) return;
    bool matched = false;
    // This matching understands only the single-level '+' wildcard and equal level counts. A
    // filter using '#' would never count as a match here.
    for (const std::string& filter : CommandFilters(layout)) {
      const QStringList f = QString::fromStdString(filter).split('/'), t = topic.split('/');
      bool same = f.size() == t.size();
      for (qsizetype i = 0; same && i < f.size(); ++i) same = f[i] == "+" || f[i] == t[i];
      matched = matched || same;
    }
    QVERIFY(matched);
  }

  void resultPayload_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("json");
    QTest::newRow("applied") << int(TCommandResult::Applied) << ""
                             << R"({"ok":true})";
    QTest::newRow("refused, with a quote") << int(TCommandResult::Refused) << "'3\"' is not a MAC"
                                           << R"({"ok":false,"reason":"'3\"' is not a MAC"})";
    QTest::newRow("unconfirmed") << int(TCommandResult::Unconfirmed) << "not confirmed"
                                 << R"({"ok":false,"reason":"not confirmed"})";
  }
  void resultPayload() {
    QFETCH(int, result);
    QFETCH(QString, reason);
    TCommandOutcome outcome;
    outcome.Result = TCommandResult(result);
    outcome.Reason = reason.toStdString();
    QTEST(QString::fromStdString(ResultPayload(outcome)), "json");
  }

  // A flood fills the inbox and no further; the reader is woken once a burst.
  void inbox_boundsAndWakesOnce() {
    // The inbox holds three messages at most.
    TCommandInbox inbox(3);
    bool wake = false;
    // A push into an empty inbox with no reader pending asks the caller to wake the reader.
    // Further pushes in the same burst do not.
    QVERIFY(inbox.Push({"t", "1", false}, wake));
    QVERIFY(wake);
    QVERIFY(inbox.Push({"t", "2", false}, wake));
    QVERIFY(!wake);
    QVERIFY(inbox.Push({"t", "3", false}, wake));
    // The fourth push is refused and counted, not queued, and it wakes nobody.
    QVERIFY(!inbox.Push({"t", "4", false}, wake));
    QVERIFY(!wake);
    // TakeDropped returns the count and resets it, so the second call gives zero.
    QCOMPARE(inbox.TakeDropped(), 1u);
    QCOMPARE(inbox.TakeDropped(), 0u);
    bool more = false;
    // Take hands out the oldest messages first. more reports that one is still left, so the reader
    // will come back without being woken.
    auto taken = inbox.Take(2, more);
    QCOMPARE(taken.size(), 2u);
    QCOMPARE(taken[0].Payload, std::string("1"));
    QVERIFY(more);
    QVERIFY(inbox.Push({"t", "5", false}, wake));
    QVERIFY(!wake);  // the reader comes back on its own
    // This drains the two that remain, "3" and "5". more is false, so the next push must wake the
    // reader again.
    taken = inbox.Take(10, more);
    QCOMPARE(taken.size(), 2u);
    QVERIFY(!more);
    QVERIFY(inbox.Push({"t", "6", false}, wake));
    QVERIFY(wake);
  }

  void pagesUrl_data() {
    QTest::addColumn<std::vector<TListenAddress>>("listen");
    QTest::addColumn<QString>("external");
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("url");
    // A loopback address is no use to a browser on another machine, so no URL is given.
    QTest::newRow("loopback only: none a browser elsewhere reaches")
        << std::vector<TListenAddress>{{"127.0.0.1", 19333}} << "" << true << false << "";
    // Wildcard addresses say nothing about which address the pages are reached at.
    QTest::newRow("every address: which one is unknown")
        << std::vector<TListenAddress>{{"0.0.0.0", 19333}, {"::", 19333}} << "" << true << false << "";
    // The loopback address is skipped and the first remaining one is taken, along with its own
    // port. TLS turns the scheme into https.
    QTest::newRow("the first one that is neither")
        << std::vector<TListenAddress>{{"127.0.0.1", 19333}, {"192.168.1.5", 19333}, {"10.0.0.5", 80}} << "" << true
        << true << "https://192.168.1.5:19333";
    // ::1 is skipped as loopback, and an IPv6 address is put in brackets before the port.
    QTest::newRow("IPv6 in brackets") << std::vector<TListenAddress>{{"::1", 1}, {"fd00::5", 19333}} << "" << true
                                      << false << "http://[fd00::5]:19333";
    // An external URL is used as given, whatever the listen addresses are.
    QTest::newRow("--web.external-url wins")
        << std::vector<TListenAddress>{{"0.0.0.0", 19333}} << "https://velmora.site.lan/exporter" << true << false
        << "https://velmora.site.lan/exporter";
    // With HTTP off there are no pages to link to, even from a usable address.
    QTest::newRow("no HTTP, no pages") << std::vector<TListenAddress>{{"192.168.1.5", 19333}} << "" << false << false
                                       << "";
  }
  void pagesUrl() {
    QFETCH(std::vector<TListenAddress>, listen);
    QFETCH(QString, external);
    QFETCH(bool, http);
    QFETCH(bool, tls);
    THttpOptions options;
    options.Listen = listen;
    options.ExternalUrl = external.toStdString();
    options.ServeHttp = http;
    QTEST(QString::fromStdString(PagesUrl(options, tls)), "url");
  }

  void externalUrl_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("url");  // empty: refused
    // TakeExternalUrl returns an empty refusal on success and writes the normalized URL into its
    // second argument.
    QTest::newRow("host and port") << "http://velmora.lan:19333"
                                   << "http://velmora.lan:19333";
    // Only the trailing slash is dropped; the path itself is kept.
    QTest::newRow("a path, its last slash dropped") << "https://proxy.lan/velmora/"
                                                    << "https://proxy.lan/velmora";
    QTest::newRow("no scheme") << "velmora.lan:19333"
                               << "";
    QTest::newRow("another scheme") << "ftp://velmora.lan"
                                    << "";
    QTest::newRow("no host") << "http:///velmora"
                             << "";
    QTest::newRow("a query") << "http://velmora.lan/?x=1"
                             << "";
    QTest::newRow("a quote") << "http://velmora.lan/\"x"
                             << "";
    QTest::newRow("a space") << "http://velmora lan"
                             << "";
    // A URL carrying a user and password is refused.
    QTest::newRow("a password") << "http://user:pw@velmora.lan"
                                << "";
  }
  void externalUrl() {
    QFETCH(QString, value);
    QFETCH(QString, url);
    std::string taken;
    const std::string refusal = TakeExternalUrl(value.toStdString(), taken);
    // Exactly one of the two holds: a refusal, or an accepted URL. The taken value is only
    // compared when the URL was accepted.
    QCOMPARE(refusal.empty(), !url.isEmpty());
    if (!url.isEmpty()) QCOMPARE(QString::fromStdString(taken), url);
  }

  // Every entity's config, as Home Assistant's schema reads it, and what each must say.
  void entityConfigs_followTheSchema() {
    TMqttLayout layout = kLayout;
    // The pages URL is what configuration_url is built from below.
    layout.PagesUrl = "http://192.168.1.5:19333";
    // Nine entities: the five diagnostics and four settings that EntityConfigs lists.
    QCOMPARE(kDeviceEntities.size(), 9u);
    for (const TDeviceEntity& entity : kDeviceEntities) {
      const TMqttMessage message = EntityConfig(layout, entity, Device());
      const QString component = entity.Component, key = entity.Key;
      QCOMPARE(QString::fromStdString(message.Topic), "homeassistant/" + component + "/" + kId + key + "/config");
      // Configs are retained, so a broker hands them to subscribers that join later.
      QVERIFY(message.Retain);
      const QJsonObject config = Parse(message.Payload);
      // HaSchemaFaults lists every way the config breaks Home Assistant's discovery schema for
      // that component. An empty list means it follows the schema.
      const QStringList faults = HaSchemaFaults(component, config);
      QVERIFY2(faults.isEmpty(), qPrintable(key + ": " + faults.join("; ")));
      QCOMPARE(config["unique_id"].toString(), kId + key);
      QCOMPARE(config["entity_category"].toString(), QString(entity.Control ? "config" : "diagnostic"));
      // The link is the pages URL followed by /device/ and the device's hex MAC.
      QCOMPARE(config["device"].toObject()["configuration_url"].toString(),
               QString("http://192.168.1.5:19333/device/027700000001"));
      QCOMPARE(
          config["origin"].toObject(),
          (QJsonObject{{"name", "Velmora"}, {"sw_version", "1.2.3"}, {"support_url", "https://velmora.example/"}}));
      const QJsonArray availability = config["availability"].toArray();
      // The bridge's status always comes last, so every entity becomes unavailable while the
      // exporter is gone.
      QCOMPARE(availability.last().toObject()["topic"].toString(), QString("velmora/bridge/status"));
      // A setting follows the device's availability; a diagnostic stays while the device is silent.
      QCOMPARE(availability.size(), entity.Control ? 2 : 1);
      if (entity.Control) QCOMPARE(availability[0].toObject()["topic"].toString(), kAvailability);
      // A button has no state, so only the other components are given a state topic.
      if (component != "button") QCOMPARE(config["state_topic"].toString(), entity.Control ? kSettings : kDiagnostics);
      if (entity.Control)
        QCOMPARE(config["command_topic"].toString(),
                 key == "apply" ? "velmora/027700000001/apply" : "velmora/027700000001/set/" + key);
      // Only polls_missed carries enabled_by_default, set to false as checked further down.
      QCOMPARE(config.contains("enabled_by_default"), key == "polls_missed");
    }
    // Looks up an entity by key. An unknown key yields an empty object, so the comparisons below
    // fail instead of reading garbage.
    const auto config = [&](const char* key) {
      for (const TDeviceEntity& entity : kDeviceEntities)
        if (QString(entity.Key) == key) return Parse(EntityConfig(layout, entity, Device()).Payload);
      return QJsonObject();
    };
    QCOMPARE(config("last_answered")["device_class"].toString(), QString("timestamp"));
    QCOMPARE(config("polls_missed")["state_class"].toString(), QString("total_increasing"));
    QCOMPARE(config("polls_missed")["enabled_by_default"].toBool(true), false);
    QCOMPARE(config("conflict")["device_class"].toString(), QString("problem"));
    // The default of -1 keeps a missing min from passing as 0.
    QCOMPARE(config("interval")["min"].toInt(-1), 0);
    QCOMPARE(config("interval")["max"].toInt(), kByteValueMaximum);
    QCOMPARE(config("interval")["step"].toInt(), 1);
    QCOMPARE(config("server_port")["max"].toInt(), kPortValueMaximum);
    QCOMPARE(config("apply")["payload_press"].toString(), QString("PRESS"));
    // The text entity's length bound is 255.
    QCOMPARE(config("server")["max"].toInt(), 255);
  }

  void noPagesUrl_noConfigurationUrl() {
    // kLayout has no pages URL, so the device block must leave the link out instead of sending an
    // empty one.
    const TMqttMessage message = EntityConfig(kLayout, kDeviceEntities.front(), Device());
    QVERIFY(!Parse(message.Payload)["device"].toObject().contains("configuration_url"));
  }

  void states_holdWhatTheTemplatesRead() {
    // The fractional reply time shows up as milliseconds in the ISO timestamp, in UTC with a Z.
    TDeviceSnapshot device = Device(1765547170.25, 3);
    device.AddressConflict = true;
    const QJsonObject diagnostics = Parse(DiagnosticsState(kLayout, "027700000001", DiagnosticsOf(device)).Payload);
    QCOMPARE(diagnostics, (QJsonObject{{"address", "10.77.0.1"},
                                       {"firmware", "1.05"},
                                       {"last_answered", "2025-12-12T13:46:10.250Z"},
                                       {"polls_missed", 3},
                                       {"conflict", true}}));
    // Without a reply time or firmware, those keys are still sent, as JSON null, which Home
    // Assistant's templates can read as unknown.
    device.LastReplyUnixSeconds.reset();
    device.Firmware.clear();
    const QJsonObject never = Parse(DiagnosticsState(kLayout, "027700000001", DiagnosticsOf(device)).Payload);
    QVERIFY(never["last_answered"].isNull() && never["firmware"].isNull());
    // A server that has not been reported becomes null, while the interval and port are kept.
    const TMqttMessage settings = SettingsState(kLayout, "027700000001", TDeviceSettings{7, std::nullopt, 8283});
    QCOMPARE(Parse(settings.Payload), (QJsonObject{{"interval", 7}, {"server", QJsonValue()}, {"server_port", 8283}}));
    // The settings state is not retained, unlike the entity configs.
    QVERIFY(!settings.Retain);
  }

  // From one round to the next: the entities' configs once, their states when they change.
  void publication_data() {
    QTest::addColumn<bool>("control");
    QTest::addColumn<TFleetSnapshot>("before");
    QTest::addColumn<TFleetSnapshot>("after");
    QTest::addColumn<bool>("everything");
    QTest::addColumn<QStringList>("topics");  // beyond the temperatures' own

    // Each variant differs from a in exactly one field, so each row shows which change triggers
    // which state.
    const TDeviceSnapshot a = Device();
    TDeviceSnapshot answered = a;
    answered.LastReplyUnixSeconds = 1010;
    TDeviceSnapshot missed = a;
    missed.Misses = 1;
    TDeviceSnapshot reconfigured = a;
    reconfigured.Settings = TDeviceSettings{7, "collector.lan", 8283};
    TDeviceSnapshot unread = a;
    unread.Settings.reset();

    // The first time a device is seen, its nine configs go out, then its availability, diagnostics
    // and settings states.
    QTest::newRow("first sight, with control")
        << true << TFleetSnapshot{} << TFleetSnapshot{{a}} << false
        << EntityConfigs(true) + QStringList{kAvailability, kDiagnostics, kSettings};
    // Without control, the settings configs are removed and no settings state is sent.
    QTest::newRow("first sight, without: the settings entities removed")
        << false << TFleetSnapshot{} << TFleetSnapshot{{a}} << false
        << EntityConfigs(false) + QStringList{kAvailability, kDiagnostics};
    QTest::newRow("nothing new: nothing")
        << true << TFleetSnapshot{{a}} << TFleetSnapshot{{a}} << false << QStringList{};
    QTest::newRow("an answer: the diagnostics again")
        << true << TFleetSnapshot{{a}} << TFleetSnapshot{{answered}} << false << QStringList{kDiagnostics};
    QTest::newRow("a missed poll: the diagnostics again")
        << true << TFleetSnapshot{{a}} << TFleetSnapshot{{missed}} << false << QStringList{kDiagnostics};
    QTest::newRow("a new interval: the settings again")
        << true << TFleetSnapshot{{a}} << TFleetSnapshot{{reconfigured}} << false << QStringList{kSettings};
    // A device whose settings are unread gets its configs but no settings state.
    QTest::newRow("settings unread: no settings state")
        << true << TFleetSnapshot{} << TFleetSnapshot{{unread}} << false
        << EntityConfigs(true) + QStringList{kAvailability, kDiagnostics};
    // everything resends the configs and states even though nothing changed.
    QTest::newRow("everything, with control")
        << true << TFleetSnapshot{{a}} << TFleetSnapshot{{a}} << true
        << EntityConfigs(true) + QStringList{kAvailability, kDiagnostics, kSettings};
    // Only the five diagnostics configs are sent again. The removals of the settings entities were
    // already sent when before was first published.
    QStringList again = EntityConfigs(false).mid(0, 5);
    QTest::newRow("everything, without: removed only the first time")
        << false << TFleetSnapshot{{a}} << TFleetSnapshot{{a}} << true
        << again + QStringList{kAvailability, kDiagnostics};
    QStringList removed;
    for (const QString& topic : EntityConfigs(true)) removed << topic + " (removed)";
    // A device that disappears has its availability removed first, then every entity. Its
    // diagnostics and settings states are not cleared.
    QTest::newRow("forgotten: every entity removed") << true << TFleetSnapshot{{a}} << TFleetSnapshot{} << false
                                                     << QStringList{kAvailability + " (removed)"} + removed;
  }
  void publication() {
    QFETCH(bool, control);
    QFETCH(TFleetSnapshot, before);
    QFETCH(TFleetSnapshot, after);
    QFETCH(bool, everything);
    TMqttLayout layout = kLayout;
    layout.Control = control;
    // A fresh publication per row. The first Update brings it to the before state, and only the
    // second Update's messages are compared.
    TMqttPublication publication(layout);
    publication.Update(before, false);
    QTEST(Topics(publication.Update(after, everything)), "topics");
  }
};

// QTEST_APPLESS_MAIN runs the slots without creating an application object. Since Q_OBJECT sits in
// a .cpp file, the moc output has to be included by hand.
QTEST_APPLESS_MAIN(TDeviceCommandsTest)
#include "tst_device_commands.moc"
