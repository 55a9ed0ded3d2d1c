// SPDX-License-Identifier: GPL-3.0-or-later
// The exporter's MQTT topics and payloads, read back as Home Assistant reads them, and the messages
// that each change of the fleet brings.
#include "exporter/mqtt/HomeAssistantDiscovery.h"
#include "exporter/mqtt/MqttClient.h"
#include "exporter/mqtt/MqttPublication.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Checks the exporter's MQTT output, first function by function and then as a whole. The
// single-function tests cover MAC normalisation, one sensor's discovery config, one device's state
// payload, the expiry and reconnect timings, and the bridge status message. TMqttPublication is
// driven twice per update case, first with a prior fleet snapshot and then with the next, and only
// the second batch is compared. Payloads are parsed back with QJsonDocument. The metatype
// declarations let both snapshot types serve as QTest data columns.
Q_DECLARE_METATYPE(TDeviceSnapshot)
Q_DECLARE_METATYPE(TFleetSnapshot)

namespace {

// Holds the topic prefix, the discovery prefix, the expire_after seconds that sensorConfig
// expects, and the version reported as origin sw_version. bridgeStatus and discoveryOff copy this
// layout and change one prefix each.
const TMqttLayout kLayout{"velmora", "homeassistant", 41, "1.2.3"};

// The firmware is fixed at "1.05". The reading time is set only when there are temperatures, so a
// device found but not yet polled, like found in update_data, keeps the default time.
TDeviceSnapshot Device(const char* address, const char* mac, bool up, std::vector<TSensorReading> temperatures,
                       double readingAt = 1765547170.25) {
  TDeviceSnapshot device;
  device.Address = address;
  device.Mac = mac;
  device.Firmware = "1.05";
  device.Up = up;
  device.Temperatures = std::move(temperatures);
  if (!device.Temperatures.empty()) device.ReadingUnixSeconds = readingAt;
  return device;
}

// When the payload is not a JSON object, QJsonDocument::object() returns an empty object. Later
// key checks then fail after a logged warning instead of crashing.
QJsonObject Parse(const std::string& payload) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    qWarning() << "not a JSON object:" << payload.c_str();
  return document.object();
}

// "topic" for a message with a payload, "topic (removed)" for an empty retained one.
QStringList Topics(const std::vector<TMqttMessage>& messages) {
  QStringList topics;
  for (const TMqttMessage& m : messages)
    topics << QString::fromStdString(m.Topic) + (m.Payload.empty() ? " (removed)" : "");
  return topics;
}

// The MAC as the engine gives it; the expected topics below use its lower-case, separator-free
// form.
const char* kMacA = "0A1B2C3D4E5F";
const QString kConfigA0 = "homeassistant/sensor/velmora_0a1b2c3d4e5f_t0/config";
const QString kConfigA1 = "homeassistant/sensor/velmora_0a1b2c3d4e5f_t1/config";
const QString kStateA = "velmora/0a1b2c3d4e5f/state";
const QString kAvailabilityA = "velmora/0a1b2c3d4e5f/availability";

}  // namespace

class TMqttPayloadsTest : public QObject {
  Q_OBJECT

 private slots:
  // Normalisation accepts upper case, and colons or dashes between byte pairs, and must yield
  // exactly 12 lower-case hex digits. Anything else gives an empty id, including a separator
  // inside a pair or MQTT wildcard characters.
  void macId_data() {
    QTest::addColumn<QString>("mac");
    QTest::addColumn<QString>("id");
    QTest::newRow("engine's upper case") << "0A1B2C3D4E5F"
                                         << "0a1b2c3d4e5f";
    QTest::newRow("colons") << "0a:1b:2c:3d:4e:5f"
                            << "0a1b2c3d4e5f";
    QTest::newRow("dashes, mixed case") << "0A-1b-2C-3d-4E-5f"
                                        << "0a1b2c3d4e5f";
    QTest::newRow("too short") << "0A1B2C3D4E5"
                               << "";
    QTest::newRow("too long") << "0A1B2C3D4E5F0"
                              << "";
    QTest::newRow("not hexadecimal") << "0A1B2C3D4E5G"
                                     << "";
    QTest::newRow("separator misplaced") << "0a1:b2c:3d4:e5f:0a"
                                         << "";
    QTest::newRow("topic wildcard") << "0a1b2c3d4e/#"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
  }
  void macId() {
    QFETCH(QString, mac);
    QTEST(QString::fromStdString(MacId(mac.toStdString())), "id");
  }

  // Every key Home Assistant reads from a sensor's config, with what it must hold.
  void sensorConfig_data() {
    QTest::addColumn<TDeviceSnapshot>("device");
    QTest::addColumn<int>("sensor");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<QString>("area");  // empty: the key must be absent
    QTest::addColumn<QString>("firmware");

    // With no inventory data, the device name falls back to the MAC written with colons, and no
    // suggested_area key appears.
    const TDeviceSnapshot plain = Device("10.77.0.1", kMacA, true, {{0, 21.5}, {1, 24}});
    QTest::newRow("no inventory: named by its MAC, no area") << plain << 0 << "0a:1b:2c:3d:4e:5f"
                                                             << ""
                                                             << "1.05";
    TDeviceSnapshot named = plain;
    // The embedded quotes check that the name survives JSON escaping and parsing unchanged.
    named.Name = "Cold room \"B\"";
    named.Location = "Cellar";
    QTest::newRow("inventory name and location") << named << 1 << "Cold room \"B\""
                                                 << "Cellar"
                                                 << "1.05";
    TDeviceSnapshot noFirmware = plain;
    // Clearing the firmware must drop sw_version from the device block rather than send an empty
    // one.
    noFirmware.Firmware.clear();
    QTest::newRow("no firmware record: no sw_version") << noFirmware << 1 << "0a:1b:2c:3d:4e:5f"
                                                       << ""
                                                       << "";
  }
  void sensorConfig() {
    QFETCH(TDeviceSnapshot, device);
    QFETCH(int, sensor);
    QFETCH(QString, deviceName);
    QFETCH(QString, area);
    QFETCH(QString, firmware);
    // Each sensor has its own config topic, built from the discovery prefix, the lower-case MAC id
    // and tN.
    const TMqttMessage message = SensorConfig(kLayout, device, sensor);
    const QString t = QString("t%1").arg(sensor);
    QCOMPARE(QString::fromStdString(message.Topic), "homeassistant/sensor/velmora_0a1b2c3d4e5f_" + t + "/config");
    QVERIFY(message.Retain);
    QCOMPARE(message.Qos, 1);

    const QJsonObject config = Parse(message.Payload);
    QCOMPARE(config["unique_id"].toString(), "velmora_0a1b2c3d4e5f_" + t);
    QCOMPARE(config["device_class"].toString(), QString("temperature"));
    QCOMPARE(config["state_class"].toString(), QString("measurement"));
    QCOMPARE(config["unit_of_measurement"].toString(), QString::fromUtf8("\xc2\xb0"
                                                                         "C"));
    QCOMPARE(config["state_topic"].toString(), kStateA);
    // The sensor's value is taken from the shared state JSON by its tN key, so this key naming
    // must match the keys State writes.
    QCOMPARE(config["value_template"].toString(), "{{ value_json." + t + " }}");
    // 41 is the layout's value, which also equals ExpireAfterSeconds(10).
    QCOMPARE(config["expire_after"].toInt(), 41);
    // With mode all, Home Assistant treats the entity as available only while both the device's
    // availability topic and the bridge status topic say online.
    QCOMPARE(config["availability_mode"].toString(), QString("all"));
    const QJsonArray availability = config["availability"].toArray();
    QCOMPARE(availability.size(), 2);
    QCOMPARE(availability[0].toObject()["topic"].toString(), kAvailabilityA);
    QCOMPARE(availability[1].toObject()["topic"].toString(), QString("velmora/bridge/status"));
    QVERIFY(!config["name"].toString().isEmpty());

    const QJsonObject block = config["device"].toObject();
    // Every sensor of one device carries the same identifiers and connections, so they group under
    // one device.
    QCOMPARE(block["identifiers"].toArray(), QJsonArray{"velmora_0a1b2c3d4e5f"});
    QCOMPARE(block["connections"].toArray(), (QJsonArray{QJsonArray{"mac", "0a:1b:2c:3d:4e:5f"}}));
    QCOMPARE(block["name"].toString(), deviceName);
    QCOMPARE(block.contains("suggested_area"), !area.isEmpty());
    if (!area.isEmpty()) QCOMPARE(block["suggested_area"].toString(), area);
    QCOMPARE(block.contains("sw_version"), !firmware.isEmpty());
    if (!firmware.isEmpty()) QCOMPARE(block["sw_version"].toString(), firmware);

    const QJsonObject origin = config["origin"].toObject();
    QCOMPARE(origin["name"].toString(), QString("Velmora"));
    QCOMPARE(origin["sw_version"].toString(), QString("1.2.3"));
  }

  void state_data() {
    QTest::addColumn<TDeviceSnapshot>("device");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("time");
    // The fractional .25 s appears as .250 milliseconds in the UTC time string.
    QTest::newRow("two sensors") << Device("10.77.0.1", kMacA, true, {{0, 21.5}, {1, -0.0625}}, 1765547170.25)
                                 << QStringList{"address", "t0", "t1", "time"} << "2025-12-12T13:46:10.250Z";
    // The NaN for sensor 0 removes t0 entirely. A time of 0.9996 s is written as .999, so
    // milliseconds are truncated, not rounded.
    QTest::newRow("a reading that is no number is left out")
        << Device("10.77.0.1", kMacA, true, {{0, std::numeric_limits<double>::quiet_NaN()}, {1, 3}}, 0.9996)
        << QStringList{"address", "t1", "time"} << "1970-01-01T00:00:00.999Z";
  }
  void state() {
    QFETCH(TDeviceSnapshot, device);
    QFETCH(QStringList, keys);
    const TMqttMessage message = State(kLayout, device);
    QCOMPARE(QString::fromStdString(message.Topic), kStateA);
    // State goes out unretained at QoS 0, so the broker keeps no copy of a reading for later
    // subscribers.
    QVERIFY(!message.Retain);
    QCOMPARE(message.Qos, 0);
    const QJsonObject state = Parse(message.Payload);
    // QJsonObject returns its keys sorted, so each expected list is alphabetical, not in insertion
    // order.
    QCOMPARE(state.keys(), keys);
    QCOMPARE(state["address"].toString(), QString("10.77.0.1"));
    QTEST(state["time"].toString(), "time");
    // Only finite readings are compared, matching the keys left out above.
    for (const TSensorReading& reading : device.Temperatures)
      if (std::isfinite(reading.Celsius))
        QCOMPARE(state[QString("t%1").arg(reading.Sensor)].toDouble(), reading.Celsius);
  }

  // This relies on kMaxPublishedSensors being below 100, so the cap, not the input, limits the
  // output.
  void sensorsBeyondTheBound_areNotPublished() {
    std::vector<TSensorReading> many;
    for (int i = 0; i < 100; ++i) many.push_back({i, 20});
    TMqttPublication publication(kLayout);
    const std::vector<TMqttMessage> messages = publication.Update({{Device("10.77.0.1", kMacA, true, many)}}, false);
    QCOMPARE(messages.size(), std::size_t(kMaxPublishedSensors + 2));  // configs, availability, state
    // The state object holds one tN key per published sensor plus address and time, hence the +2.
    QCOMPARE(Parse(messages.back().Payload).size(), kMaxPublishedSensors + 2);
  }

  void expireAfter_outlivesThreeMissedPolls_data() {
    // Each expected value equals four poll periods plus one second, rounded up. For example, 0.1 s
    // gives 1.4, which becomes 2. The second check keeps the result above three missed polls.
    QTest::addColumn<double>("every");
    QTest::addColumn<int>("seconds");
    QTest::newRow("default 10 s") << 10.0 << 41;
    QTest::newRow("1 s") << 1.0 << 5;
    QTest::newRow("0.1 s") << 0.1 << 2;
    QTest::newRow("2.5 s") << 2.5 << 11;
  }
  void expireAfter_outlivesThreeMissedPolls() {
    QFETCH(double, every);
    QTEST(ExpireAfterSeconds(every), "seconds");
    QVERIFY(ExpireAfterSeconds(every) > 3 * every);
  }

  // From one snapshot to the next: exactly the messages the broker needs, in order.
  void update_data() {
    QTest::addColumn<TFleetSnapshot>("before");
    QTest::addColumn<TFleetSnapshot>("after");
    QTest::addColumn<bool>("everything");
    QTest::addColumn<QStringList>("topics");

    // a has readings at time 100. Each variant differs from it in one field, and aLater, at 110,
    // is the base for those that also carry a new reading.
    const TDeviceSnapshot a = Device("10.77.0.1", kMacA, true, {{0, 21.5}, {1, 24}}, 100);
    TDeviceSnapshot aLater = a;
    aLater.ReadingUnixSeconds = 110;
    aLater.Temperatures = {{0, 21.75}, {1, 24}};
    TDeviceSnapshot aDown = a;
    aDown.Up = false;
    TDeviceSnapshot aMoved = aLater;
    aMoved.Address = "10.77.0.9";
    TDeviceSnapshot aRenamed = a;
    aRenamed.Name = "Cold room";
    TDeviceSnapshot aUpdated = aLater;
    aUpdated.Firmware = "1.06";
    TDeviceSnapshot aOneSensor = aLater;
    aOneSensor.Temperatures = {{0, 21}};
    const TDeviceSnapshot b = Device("10.77.0.2", "0a1b2c3d4e60", true, {{0, 19}}, 100);
    // found has no temperatures, so it has no reading time and gets no state message.
    const TDeviceSnapshot found = Device("10.77.0.3", "0a1b2c3d4e61", true, {});

    // Messages come out as configs, then availability, then state.
    QTest::newRow("first sight: configs, availability, state")
        << TFleetSnapshot{} << TFleetSnapshot{{a}} << false
        << QStringList{kConfigA0, kConfigA1, kAvailabilityA, kStateA};
    QTest::newRow("found, not yet polled: availability only")
        << TFleetSnapshot{} << TFleetSnapshot{{found}} << false << QStringList{"velmora/0a1b2c3d4e61/availability"};
    // With no change in readings, availability or config, nothing is sent.
    QTest::newRow("nothing new: nothing") << TFleetSnapshot{{a}} << TFleetSnapshot{{a}} << false << QStringList{};
    QTest::newRow("a new reading: its state only")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aLater}} << false << QStringList{kStateA};
    QTest::newRow("gone down: offline, no state")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aDown}} << false << QStringList{kAvailabilityA};
    QTest::newRow("back up with a reading: online and state")
        << TFleetSnapshot{{aDown}} << TFleetSnapshot{{aLater}} << false << QStringList{kAvailabilityA, kStateA};
    QTest::newRow("moved address: same entities, state only")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aMoved}} << false << QStringList{kStateA};
    // aDown and aMoved share one MAC. The up entry counts, so availability stays online and only
    // the new reading goes out.
    QTest::newRow("old and new address side by side: the answering one counts")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aDown, aMoved}} << false << QStringList{kStateA};
    // The rename changes the config, but aRenamed keeps a's reading time, so no state follows.
    QTest::newRow("renamed in the inventory: configs again")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aRenamed}} << false << QStringList{kConfigA0, kConfigA1};
    QTest::newRow("new firmware: configs again, with the new reading")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{aUpdated}} << false << QStringList{kConfigA0, kConfigA1, kStateA};
    // Sensor 1's config is cleared with an empty retained payload, listed before the new state.
    QTest::newRow("a sensor fewer: its config removed") << TFleetSnapshot{{a}} << TFleetSnapshot{{aOneSensor}} << false
                                                        << QStringList{kConfigA1 + " (removed)", kStateA};
    // Forgetting a device clears its configs and availability but sends no state. b is unchanged,
    // so it produces nothing.
    QTest::newRow("forgotten by the fleet: configs and availability removed")
        << TFleetSnapshot{{a, b}} << TFleetSnapshot{{b}} << false
        << QStringList{kConfigA0 + " (removed)", kConfigA1 + " (removed)", kAvailabilityA + " (removed)"};
    // everything repeats every retained message even without a change, but state still goes out
    // only for an up device.
    QTest::newRow("everything: all again, though nothing changed")
        << TFleetSnapshot{{a}} << TFleetSnapshot{{a}} << true
        << QStringList{kConfigA0, kConfigA1, kAvailabilityA, kStateA};
    QTest::newRow("everything, device down: no state") << TFleetSnapshot{{aDown}} << TFleetSnapshot{{aDown}} << true
                                                       << QStringList{kConfigA0, kConfigA1, kAvailabilityA};
    TDeviceSnapshot badMac = b;
    badMac.Mac = "not a mac";
    QTest::newRow("an entry without a usable MAC is skipped")
        << TFleetSnapshot{} << TFleetSnapshot{{badMac}} << false << QStringList{};
  }
  void update() {
    QFETCH(TFleetSnapshot, before);
    QFETCH(TFleetSnapshot, after);
    QFETCH(bool, everything);
    // A fresh publication is used per row. The first Update only seeds its memory of the previous
    // fleet, and its messages are discarded.
    TMqttPublication publication(kLayout);
    publication.Update(before, false);
    const std::vector<TMqttMessage> messages = publication.Update(after, everything);
    QTEST(Topics(messages), "topics");
    for (const TMqttMessage& m : messages) {
      const bool isState = QString::fromStdString(m.Topic).endsWith("/state");
      // Removals are also retained at QoS 1, because an empty retained message is how MQTT clears
      // a retained topic.
      QCOMPARE(m.Retain, !isState);
      QCOMPARE(m.Qos, isState ? 0 : 1);
    }
  }

  void discoveryOff_publishesNoConfig() {
    TMqttLayout layout = kLayout;
    // An empty discovery prefix turns off configs entirely. Availability and state are still
    // published, and forgetting the device then clears only its availability.
    layout.HaPrefix.clear();
    TMqttPublication publication(layout);
    const auto messages = publication.Update({{Device("10.77.0.1", kMacA, true, {{0, 20}})}}, true);
    QCOMPARE(Topics(messages), (QStringList{kAvailabilityA, kStateA}));
    QCOMPARE(Topics(publication.Update({}, false)), QStringList{kAvailabilityA + " (removed)"});
  }

  void reconnectPause_growsToItsCap_data() {
    QTest::addColumn<double>("longest");
    QTest::addColumn<QList<bool>>("connected");  // whether each attempt got connected before it ended
    QTest::addColumn<QList<double>>("pauses");
    QTest::newRow("failures in a row double up to the cap")
        << 5.0 << QList<bool>{false, false, false, false, false} << QList<double>{1, 2, 4, 5, 5};
    QTest::newRow("a connection that worked starts again at 1 s")
        << 30.0 << QList<bool>{false, false, false, true, false} << QList<double>{1, 2, 4, 1, 2};
    // A cap below 1 s is raised to 1 s, the first pause.
    QTest::newRow("a cap under 1 s is 1 s") << 0.25 << QList<bool>{false, false} << QList<double>{1, 1};
  }
  void reconnectPause_growsToItsCap() {
    QFETCH(double, longest);
    QFETCH(QList<bool>, connected);
    QFETCH(QList<double>, pauses);
    // Starting from 0, a failure gives 1 s, and each further failure doubles the pause up to
    // longest. A success resets it, so in the second row the pause goes 4, then 1, then 2.
    double pause = 0;
    QList<double> seen;
    for (const bool c : connected) seen << (pause = NextPause(pause, c, longest));
    QCOMPARE(seen, pauses);
  }

  void bridgeStatus_isRetainedOnItsTopic() {
    TMqttLayout layout = kLayout;
    // The bridge status topic follows the topic prefix. Home Assistant's status topic follows the
    // discovery prefix.
    layout.Prefix = "site/velmora";
    // TMqttMessage is compared field by field: topic, payload, QoS, retain.
    QCOMPARE(BridgeStatus(layout, true), (TMqttMessage{"site/velmora/bridge/status", "online", 1, true}));
    QCOMPARE(BridgeStatus(layout, false), (TMqttMessage{"site/velmora/bridge/status", "offline", 1, true}));
    QCOMPARE(HaStatusTopic(layout), std::string("homeassistant/status"));
  }
};

// Runs the tests without creating an application object.
QTEST_APPLESS_MAIN(TMqttPayloadsTest)
#include "tst_mqtt_payloads.moc"
