// SPDX-License-Identifier: GPL-3.0-or-later
// The range entities over MQTT: each sensor with limits as a problem binary_sensor whose retained
// state tells whether an excursion is on, with its limits, start and peak; the messages each change
// of the limits or of the excursion brings, through the whole publication.
#include "exporter/mqtt/MqttPublication.h"
#include "exporter/mqtt/RangeEntities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// The first field heads every state topic and the bridge status topic; the second heads every
// config topic, as kConfig0 shows, and the test at the end builds a layout with it empty to turn
// discovery off.
const TMqttLayout kLayout{"velmora", "homeassistant", 41, "1.2.3"};
// Used as the excursion's start; the state payload writes it as UTC ISO-8601 text that keeps the
// ".250" milliseconds, so sub-second precision must survive formatting.
const TInstant kStart{std::chrono::milliseconds(1765547100250)};

// Fixed identity for every view: the MAC appears bare in state topics and joined with the root in
// unique ids, while Name and Location become the config's device name and suggested_area. Passing
// up=false is how the silent-device case is built.
TDeviceSnapshot Device(std::vector<TSensorAlarm> alarms, bool up = true) {
  TDeviceSnapshot device;
  device.Address = "10.77.0.3";
  device.Mac = "027700000003";
  device.Firmware = "1.05";
  device.Name = "cold-room";
  device.Location = "cellar";
  device.Up = up;
  device.Temperatures = {{0, 5}, {1, 21}};
  device.ReadingUnixSeconds = 1765547170.25;
  device.Alarms = std::move(alarms);
  return device;
}

// Limits 2 to 8 with no excursion: the state reads OFF with bound, start and peak null.
TSensorAlarm InRange(int sensor) { return {sensor, 2.0, 8.0, std::nullopt, {}}; }
// An excursion above the high limit of 8; its bound appears as "high" and its peak as "peak" in
// the state, and stale=true stands for a device that has gone silent while the excursion is on.
TSensorAlarm Above(int sensor, double peak, bool stale = false) {
  return {sensor, 2.0, 8.0, TExcursion{EBound::High, 8, kStart, peak, kStart, stale}, {0, 1}};
}

// An unparsable payload yields an empty object rather than an error, so a bad payload shows up as
// failed field comparisons.
QJsonObject Parse(const std::string& payload) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// The range topics among the messages, "topic (removed)" for an empty retained one.
QStringList RangeTopics(const std::vector<TMqttMessage>& messages) {
  // Message order is kept, so the expected lists also check order: config before state for a
  // sensor, and sensor 0 before sensor 1.
  QStringList topics;
  for (const TMqttMessage& m : messages)
    if (QString::fromStdString(m.Topic).contains("range"))
      topics << QString::fromStdString(m.Topic) + (m.Payload.empty() ? " (removed)" : "");
  return topics;
}

// Config topics follow prefix/binary_sensor/<root>_<mac>_t<sensor>_range/config; state topics
// follow <root>/<mac>/range/t<sensor>.
const QString kConfig0 = "homeassistant/binary_sensor/velmora_027700000003_t0_range/config";
const QString kConfig1 = "homeassistant/binary_sensor/velmora_027700000003_t1_range/config";
const QString kState0 = "velmora/027700000003/range/t0";
const QString kState1 = "velmora/027700000003/range/t1";

}  // namespace

// Registering these types lets QTest data columns and QFETCH carry them.
Q_DECLARE_METATYPE(std::vector<TDeviceSnapshot>)
Q_DECLARE_METATYPE(TSensorAlarm)

class TMqttRangesTest : public QObject {
  Q_OBJECT

 private slots:
  // The config Home Assistant reads: a problem sensor named for its sensor, reading the state's
  // "state" and taking the rest as attributes, unavailable only with the bridge.
  void config_isAProblemSensorOfTheDevice() {
    // RangeConfig works from the whole snapshot plus a sensor index, since the config embeds the
    // device's name and area.
    const TMqttMessage config = RangeConfig(kLayout, Device({InRange(0)}), 0);
    QCOMPARE(QString::fromStdString(config.Topic), kConfig0);
    QVERIFY(config.Retain);
    QCOMPARE(config.Qos, kRetainedQos);
    const QJsonObject json = Parse(config.Payload);
    QCOMPARE(json["name"].toString(), QStringLiteral("Sensor 0 out of range"));
    QCOMPARE(json["device_class"].toString(), QStringLiteral("problem"));
    QCOMPARE(json["unique_id"].toString(), QStringLiteral("velmora_027700000003_t0_range"));
    QCOMPARE(json["state_topic"].toString(), kState0);
    QCOMPARE(json["json_attributes_topic"].toString(), kState0);
    QCOMPARE(json["value_template"].toString(), QStringLiteral("{{ value_json.state }}"));
    // The failing key is passed as the failure message, so a missing attribute is named in the
    // test output.
    for (const char* key : {"low", "high", "start", "peak"})
      QVERIFY2(json["json_attributes_template"].toString().contains(QStringLiteral("value_json.") + key), key);
    // An excursion stays on while its device is silent: only the bridge makes it unavailable.
    QCOMPARE(json["availability"].toArray().size(), 1);
    // Only the bridge status topic counts; no per-device availability topic is listed.
    QCOMPARE(json["availability"].toArray()[0].toObject()["topic"].toString(), QStringLiteral("velmora/bridge/status"));
    const QJsonObject device = json["device"].toObject();
    QCOMPARE(device["identifiers"].toArray()[0].toString(), QStringLiteral("velmora_027700000003"));
    QCOMPARE(device["name"].toString(), QStringLiteral("cold-room"));
    QCOMPARE(device["suggested_area"].toString(), QStringLiteral("cellar"));
  }

  // Payloads are compared byte for byte, so key order, integral numbers written without ".0", and
  // null for absent values instead of a missing key are all part of what is checked.
  void state_data() {
    QTest::addColumn<TSensorAlarm>("alarm");
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("in range")
        << InRange(0)
        << QByteArray(R"({"bound":null,"high":8,"low":2,"peak":null,"stale":false,"start":null,"state":"OFF"})");
    QTest::newRow("above its high limit")
        << Above(0, 9.5)
        << QByteArray(
               R"({"bound":"high","high":8,"low":2,"peak":9.5,"stale":false,"start":"2025-12-12T13:45:00.250Z","state":"ON"})");
    QTest::newRow("on, its device silent")
        << Above(0, 9.5, true)
        << QByteArray(
               R"({"bound":"high","high":8,"low":2,"peak":9.5,"stale":true,"start":"2025-12-12T13:45:00.250Z","state":"ON"})");
    // A missing low limit is written as null next to the high one; sensor 1 also checks that the
    // topic ends in t1.
    QTest::newRow("a high limit only")
        << TSensorAlarm{1, std::nullopt, 27.0, std::nullopt, {}}
        << QByteArray(R"({"bound":null,"high":27,"low":null,"peak":null,"stale":false,"start":null,"state":"OFF"})");
  }
  void state() {
    QFETCH(TSensorAlarm, alarm);
    // RangeState needs only the MAC text and the alarm, not the whole snapshot.
    const TMqttMessage state = RangeState(kLayout, "027700000003", alarm);
    // The expected topic is built from alarm.Sensor, so each row checks its own sensor's suffix.
    QCOMPARE(QString::fromStdString(state.Topic), "velmora/027700000003/range/t" + QString::number(alarm.Sensor));
    QVERIFY(state.Retain);
    QTEST(QByteArray::fromStdString(state.Payload), "payload");
  }

  // One device through the publication, view after view: what each brings of its range entities.
  void update_data() {
    QTest::addColumn<std::vector<TDeviceSnapshot>>("views");  // one device each; none: it left
    QTest::addColumn<QStringList>("last");                    // the range topics the last view brings
    // A first view publishes everything, config then state for each sensor in order.
    QTest::newRow("limits given: a config and a state per sensor")
        << std::vector<TDeviceSnapshot>{Device({InRange(0), InRange(1)})}
        << QStringList{kConfig0, kState0, kConfig1, kState1};
    // The publication remembers what it last sent, so an identical view produces no messages.
    QTest::newRow("nothing changed: nothing")
        << std::vector<TDeviceSnapshot>{Device({InRange(0)}), Device({InRange(0)})} << QStringList{};
    // Only sensor 0's state changes; its config is unchanged because its limits are.
    QTest::newRow("an excursion begins: its state")
        << std::vector<TDeviceSnapshot>{Device({InRange(0), InRange(1)}), Device({Above(0, 9), InRange(1)})}
        << QStringList{kState0};
    // A higher peak changes the state payload, so it is republished.
    QTest::newRow("a new peak: the state again")
        << std::vector<TDeviceSnapshot>{Device({Above(0, 9)}), Device({Above(0, 9.5)})} << QStringList{kState0};
    // A silent device keeps its excursion on and marked stale rather than having its range topics
    // removed.
    QTest::newRow("the device falls silent in it: still on, stale")
        << std::vector<TDeviceSnapshot>{Device({Above(0, 9)}), Device({Above(0, 9, true)}, false)}
        << QStringList{kState0};
    // Dropping sensor 1's limits clears both of its retained topics with empty payloads, while
    // sensor 0 stays quiet.
    QTest::newRow("its limits removed: config and state removed")
        << std::vector<TDeviceSnapshot>{Device({InRange(0), InRange(1)}), Device({InRange(0)})}
        << QStringList{kConfig1 + " (removed)", kState1 + " (removed)"};
    // The device name lives in the config, so a rename resends the config but not the unchanged
    // state.
    QTest::newRow("renamed: the configs again")
        << std::vector<TDeviceSnapshot>{Device({InRange(0)}),
                                        [] {
                                          TDeviceSnapshot d = Device({InRange(0)});
                                          d.Name = "cold-room-2";
                                          return d;
                                        }()}
        << QStringList{kConfig0};
    // The empty snapshot has no MAC, so update() passes an empty fleet; every retained range topic
    // of the departed device is cleared, including the one with an active excursion.
    QTest::newRow("the device left the fleet: everything removed")
        << std::vector<TDeviceSnapshot>{Device({InRange(0), Above(1, 30)}), {}}
        << QStringList{kConfig0 + " (removed)", kState0 + " (removed)", kConfig1 + " (removed)",
                       kState1 + " (removed)"};
  }
  // One publication sees every view in turn, and only the last view's messages are checked; false
  // asks only for what changed.
  void update() {
    QFETCH(std::vector<TDeviceSnapshot>, views);
    TMqttPublication publication(kLayout);
    std::vector<TMqttMessage> messages;
    for (const TDeviceSnapshot& device : views) {
      TFleetSnapshot fleet;
      // A default snapshot's empty MAC stands for the device having left the fleet.
      if (!device.Mac.empty()) fleet.Devices = {device};
      messages = publication.Update(fleet, false);
    }
    QTEST(RangeTopics(messages), "last");
  }

  // A broker that comes back gets every range config and state again; without discovery, only
  // the states.
  void everything_andDiscoveryOff() {
    TMqttPublication publication(kLayout);
    TFleetSnapshot fleet;
    fleet.Devices = {Device({Above(0, 9), InRange(1)})};
    // These messages are discarded; the next call with true must still resend everything even
    // though nothing changed.
    publication.Update(fleet, false);
    QCOMPARE(RangeTopics(publication.Update(fleet, true)), (QStringList{kConfig0, kState0, kConfig1, kState1}));

    // With an empty discovery prefix, no configs are published and only the states go out.
    TMqttPublication plain({"velmora", "", 41, "1.2.3"});
    QCOMPARE(RangeTopics(plain.Update(fleet, false)), (QStringList{kState0, kState1}));
    // Removing sensor 1's alarm clears only its state, since no config was ever published for it.
    fleet.Devices[0].Alarms.pop_back();
    QCOMPARE(RangeTopics(plain.Update(fleet, false)), QStringList{kState1 + " (removed)"});
  }
};

QTEST_GUILESS_MAIN(TMqttRangesTest)
#include "tst_mqtt_ranges.moc"
