// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet pages' API apart from any server: the JSON a round is made of (texts from devices and
// inventories stay text, whatever bytes they hold), what an event says changed, which paths go
// where, and the event streams' queue that a reader who falls behind cannot grow.
#include "common/JsonText.h"
#include "exporter/core/WebRound.h"
#include "exporter/http/EventStreams.h"
#include "exporter/http/WebRoutes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Copies exactly the view's bytes into a QByteArray. Embedded NUL bytes and bytes that are not
// valid UTF-8 pass through unchanged, where a C-string constructor would stop at the first NUL.
QByteArray Bytes(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

// The text as a JSON string, read back by Qt's parser: none when the writer made invalid JSON.
std::optional<QString> ReadBack(const std::string& json) {
  QJsonParseError error{};
  // Qt's fromJson accepts only an object or an array at the top level, so the string is wrapped as
  // a one-element array. Any invalid escape, raw control character or unterminated string fails
  // the whole parse.
  const QJsonDocument document = QJsonDocument::fromJson(Bytes("[" + json + "]"), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  return document.array().at(0).toString();
}

// Fixes the firmware at "1.05", the reply port at 3333 and the configured address equal to the
// address. The last reply has a fractional second, so tests can see it written as whole seconds.
// By default there is one sensor, 0, reading 21.5.
TDeviceSnapshot Device(const char* mac, const char* address, bool up,
                       std::vector<TSensorReading> sensors = {{0, 21.5}}) {
  TDeviceSnapshot device;
  device.Mac = mac;
  device.Address = address;
  device.ReplyPort = 3333;
  device.ConfiguredAddress = address;
  device.Firmware = "1.05";
  device.Up = up;
  device.LastReplyUnixSeconds = 1718000000.75;
  device.Temperatures = std::move(sensors);
  return device;
}

// A parse failure or a non-object document yields an empty object, which the tests treat as the
// failure signal.
QJsonObject ObjectOf(std::string_view json) { return QJsonDocument::fromJson(Bytes(json)).object(); }

// The event's JSON, from its data line.
QJsonObject EventData(const TWebRound& round) {
  const std::string text = round.EventText();
  const std::string_view prefix = "event: round\ndata: ";
  if (!text.starts_with(prefix) || !text.ends_with("\n\n")) return {};
  // The length drops the 19-byte prefix and the two closing newlines. For example, a 40-byte event
  // leaves 40 - 19 - 2 = 19 bytes of JSON.
  const std::string data = text.substr(prefix.size(), text.size() - prefix.size() - 2);
  if (data.find('\n') != std::string::npos) return {};  // one line, or the event is cut in two
  return ObjectOf(data);
}

// Accepts arrays of device objects, taking their "mac", as well as arrays of bare strings. The
// same helper therefore compares the document's devices and the event's changed and removed lists.
QStringList Macs(const QJsonArray& array) {
  QStringList macs;
  for (const QJsonValue& value : array)
    macs << (value.isObject() ? value.toObject()["mac"].toString() : value.toString());
  return macs;
}

// Owns the devices and figures that a TFleetView only walks over. A TFleet must stay alive while
// its view is rendered, which is why the tests keep it in a named local.
struct TFleet {
  std::vector<TDeviceSnapshot> Devices;
  TFleetSnapshot Figures;
  TFleetView View() const {
    return {Figures,
            [this](const std::function<void(const TDeviceSnapshot&)>& take) {
              for (const TDeviceSnapshot& d : Devices) take(d);
            },
            Devices.size()};
  }
};

}  // namespace

// Registers std::string with Qt's meta-type system so it can be carried in QVariant, the type
// QTest data columns are built on.
Q_DECLARE_METATYPE(std::string)

class TWebApiTest : public QObject {
  Q_OBJECT

 private slots:
  // Whatever a device or an inventory sends comes out as a string holding the same text, valid
  // UTF-8, every byte that is not replaced by U+FFFD.
  void hostileText_staysAString_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("read");      // what a JSON parser reads back
    QTest::addColumn<QByteArray>("holds");  // in the JSON text itself
    // Markup gets no HTML escaping: the JSON holds the very same bytes, and only JSON's own rules
    // apply.
    QTest::newRow("markup") << QByteArray("<img src=x onerror=alert(1)>") << "<img src=x onerror=alert(1)>"
                            << QByteArray("<img src=x onerror=alert(1)>");
    // The expected bytes show the escaping: a quote becomes \" and a backslash becomes \\, both
    // inside the surrounding quotes.
    QTest::newRow("quotes and backslashes") << QByteArray("a\"b\\c") << "a\"b\\c" << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("a closing script tag") << QByteArray("</script>") << "</script>" << QByteArray("</script>");
    QTest::newRow("line feed, return, tab") << QByteArray("a\nb\rc\td") << "a\nb\rc\td" << QByteArray("a\\nb\\rc\\td");
    QTest::newRow("other control characters")
        << QByteArray("\x01\x1b[2J\x7f", 6) << QString::fromUtf8("\x01\x1b[2J\x7f")
        << QByteArray("\\u0001\\u001b[2J\\u007f");
    // The explicit length of 3 keeps the NUL. Without it the array would end at "a".
    QTest::newRow("a NUL byte") << QByteArray("a\0b", 3) << QString::fromUtf8("a\0b", 3) << QByteArray("a\\u0000b");
    // Valid multi-byte UTF-8, up to a four-byte emoji, passes through unescaped.
    QTest::newRow("UTF-8 kept") << QByteArray("Kühlraum € 😀") << QString::fromUtf8("Kühlraum € 😀")
                                << QByteArray("Kühlraum € 😀");
    // A continuation byte with no lead byte becomes U+FFFD, which appears in the JSON as its UTF-8
    // bytes EF BF BD.
    QTest::newRow("a lone continuation byte")
        << QByteArray("a\x80z") << QString::fromUtf8("a\uFFFDz") << QByteArray("a\xEF\xBF\xBDz");
    // An empty expected byte sequence is found in any output, so rows like this one rest on the
    // read-back and on the UTF-8 and control-byte checks.
    QTest::newRow("Latin-1, not UTF-8") << QByteArray("K\xfchl") << QString::fromUtf8("K\uFFFDhl") << QByteArray();
    // Each of the two bytes of the unfinished sequence becomes its own U+FFFD.
    QTest::newRow("a sequence cut short at the end")
        << QByteArray("x\xe2\x82") << QString::fromUtf8("x\uFFFD\uFFFD") << QByteArray();
    // The quote must not be swallowed into the broken sequence. The lone lead byte is replaced,
    // and the quote is still escaped as \".
    QTest::newRow("a sequence cut short by a quote")
        << QByteArray("\xe2\"") << QString::fromUtf8("\uFFFD\"") << QByteArray("\\\"");
    // An overlong encoding is refused byte by byte: two bytes give two replacement characters.
    QTest::newRow("an overlong slash") << QByteArray("\xc0\xaf") << QString::fromUtf8("\uFFFD\uFFFD") << QByteArray();
    // An encoded surrogate is refused: each of its three bytes becomes U+FFFD.
    QTest::newRow("a surrogate") << QByteArray("\xed\xa0\x80") << QString::fromUtf8("\uFFFD\uFFFD\uFFFD")
                                 << QByteArray();
    // A sequence above U+10FFFF gives four replacements, one per byte.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString::fromUtf8("\uFFFD\uFFFD\uFFFD\uFFFD")
                                     << QByteArray();
    // Empty input still yields a pair of quotes. A null QString compares equal to the empty string
    // that is read back.
    QTest::newRow("empty") << QByteArray() << QString() << QByteArray("\"\"");
  }
  void hostileText_staysAString() {
    QFETCH(QByteArray, text);
    QFETCH(QString, read);
    QFETCH(QByteArray, holds);
    std::string json;
    // The json string starts empty, so afterwards it holds exactly one quoted JSON string.
    AppendJsonString(json, std::string_view(text.constData(), std::size_t(text.size())));
    // Decoding invalid UTF-8 replaces bytes, so re-encoding reproduces the original bytes only
    // when they were valid UTF-8.
    QVERIFY2(QString::fromUtf8(Bytes(json)).toUtf8() == Bytes(json), "not valid UTF-8");
    const std::optional<QString> back = ReadBack(json);
    QVERIFY2(back, json.c_str());
    QCOMPARE(*back, read);
    QVERIFY2(Bytes(json).contains(holds), json.c_str());
    // The cast to unsigned char keeps UTF-8 bytes at 0x80 and above from counting as control
    // bytes. Only bytes below 0x20 fail.
    for (const char c : json) QVERIFY2(static_cast<unsigned char>(c) >= 0x20, "a raw control character");
  }

  void numbers_roundedToFourDecimals_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("json");
    // A float widened to double carries digits beyond 21.34. Rounding to four decimals drops them.
    QTest::newRow("a float's reading") << double(21.34f) << QByteArray("21.34");
    // Exactly four decimals, so nothing is rounded away.
    QTest::newRow("sixteenths") << -0.0625 << QByteArray("-0.0625");
    // A whole value prints with no decimal point or trailing zeros.
    QTest::newRow("a whole degree") << 29.0 << QByteArray("29");
    // 0.00004 rounds to zero at four decimals and prints as plain 0, not 0.0000.
    QTest::newRow("below the fourth decimal") << 0.00004 << QByteArray("0");
    // The sign of minus zero is dropped.
    QTest::newRow("minus zero") << -0.0 << QByteArray("0");
    // Very large magnitudes use exponent form rather than 301 digits.
    QTest::newRow("huge") << 1e300 << QByteArray("1e+300");
    // JSON has no literal for NaN or infinity, so both become null.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QByteArray("null");
    QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << QByteArray("null");
  }
  void numbers_roundedToFourDecimals() {
    QFETCH(double, value);
    QFETCH(QByteArray, json);
    std::string out;
    TJsonWriter(out).Number(value);
    QCOMPARE(Bytes(out), json);
  }

  // Commas must follow empty containers, null and raw text just as they follow plain values. The
  // Raw text goes in verbatim as the value of its key.
  void writer_separatesNestedValues() {
    std::string out;
    TJsonWriter(out)
        .BeginObject()
        .Key("a")
        .BeginArray()
        .Integer(1)
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .Null()
        .EndArray()
        .Key("b")
        .Bool(false)
        .Key("c")
        .Raw("{\"x\":1}")
        .EndObject();
    QCOMPARE(Bytes(out), QByteArray("{\"a\":[1,{},[],null],\"b\":false,\"c\":{\"x\":1}}"));
  }

  // A device's object carries the keys find --all --json gives it, and no reading while it is down.
  void deviceObject_keysAndReadings_data() {
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QJsonValue>("celsius");
    QTest::addColumn<QJsonValue>("firmwareKey");
    // Up: the sensor's reading is reported.
    QTest::newRow("up") << true << "1.05" << QJsonValue(21.5) << QJsonValue("1.05");
    // Down: celsius is null although the snapshot still holds 21.5.
    QTest::newRow("down: no reading passed off as current")
        << false << "1.05" << QJsonValue(QJsonValue::Null) << QJsonValue("1.05");
    // An empty firmware string is written as null rather than "".
    QTest::newRow("firmware not said yet") << true << "" << QJsonValue(21.5) << QJsonValue(QJsonValue::Null);
    // Markup in the firmware passes through as text.
    QTest::newRow("markup in the firmware") << true << "<i>" << QJsonValue(21.5) << QJsonValue("<i>");
  }
  void deviceObject_keysAndReadings() {
    QFETCH(bool, up);
    QFETCH(QString, firmware);
    QFETCH(QJsonValue, celsius);
    QFETCH(QJsonValue, firmwareKey);
    TDeviceSnapshot device = Device("0A1B2C3D4E5F", "10.1.2.3", up);
    device.Firmware = firmware.toStdString();
    // Quotes in the name check that escaping round-trips through a JSON parser.
    device.Name = "Cold \"room\" 1";
    device.DuplicateMac = true;
    std::string json;
    TJsonWriter out(json);
    out.BeginObject();
    WriteDeviceKeys(out, device);
    out.EndObject();
    const QJsonObject object = ObjectOf(json);
    QVERIFY2(!object.isEmpty(), json.c_str());
    QStringList keys = object.keys();
    keys.sort();
    // The sorted list must match exactly, so a missing key or an extra one fails alike.
    QCOMPARE(keys, QStringList({"address", "configured_address", "duplicate_address", "duplicate_mac", "firmware",
                                "last_reply", "location", "mac", "name", "reply_port", "sensors", "up"}));
    QCOMPARE(object["mac"].toString(), QStringLiteral("0A1B2C3D4E5F"));
    QCOMPARE(object["firmware"], firmwareKey);
    QCOMPARE(object["name"].toString(), QStringLiteral("Cold \"room\" 1"));
    QCOMPARE(object["location"].toString(), QString());
    QCOMPARE(object["duplicate_mac"].toBool(), true);
    QCOMPARE(object["up"].toBool(), up);
    // toInteger gives the number only when it is whole. Reading 1718000000 from 1718000000.75
    // shows the fraction is dropped, not rounded up.
    QCOMPARE(object["last_reply"].toInteger(), 1718000000);
    const QJsonObject sensor = object["sensors"].toArray().at(0).toObject();
    QCOMPARE(sensor["sensor"].toInt(), 0);
    QCOMPARE(sensor["celsius"], celsius);
    // isNull is false for a missing key, so this also shows that all three keys are present, as
    // null, when no limits apply.
    QVERIFY(sensor["state"].isNull() && sensor["low"].isNull() && sensor["high"].isNull());
  }

  // With limits, each sensor says where it stands and its bounds; the counts say how many devices
  // are in excursion, a silent device's open one (stale) included, but not a silent device that
  // was in range.
  void limits_stateAndCounts_data() {
    // Stored as an int and cast back with EAlarmState(state).
    QTest::addColumn<int>("state");  // an EAlarmState
    QTest::addColumn<bool>("open");  // an excursion is on
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("inExcursion");
    QTest::newRow("in range") << int(EAlarmState::Ok) << false << "ok" << 0;
    // Out of range but still pending is not yet counted as an excursion.
    QTest::newRow("out, delay not yet proven") << int(EAlarmState::Pending) << false << "pending" << 0;
    QTest::newRow("excursion") << int(EAlarmState::Excursion) << true << "excursion" << 1;
    // A silent device with an excursion still open keeps counting.
    QTest::newRow("excursion, device silent") << int(EAlarmState::Stale) << true << "stale" << 1;
    // A silent device that was in range is stale but not counted.
    QTest::newRow("in range, device silent") << int(EAlarmState::Stale) << false << "stale" << 0;
  }
  void limits_stateAndCounts() {
    QFETCH(int, state);
    QFETCH(bool, open);
    QFETCH(QString, name);
    QFETCH(int, inExcursion);
    TFleet fleet;
    TDeviceSnapshot device = Device("0A1B2C3D4E5F", "10.1.2.3", true);
    TSensorAlarm alarm;
    // The alarm covers the device's only sensor and has a low bound of 2 and no high bound.
    alarm.Sensor = device.Temperatures[0].Sensor;
    alarm.Low = 2;
    alarm.State = EAlarmState(state);
    if (open) {
      // An excursion below the low limit of 2, with a peak of 1. Its Stale flag follows the row's
      // state.
      TExcursion below;
      below.Bound = EBound::Low;
      below.Limit = 2;
      below.Peak = 1;
      below.Stale = state == int(EAlarmState::Stale);
      alarm.Open = below;
    }
    device.Alarms.push_back(alarm);
    fleet.Devices.push_back(device);
    // A second device without alarms shows that, with limits on, a sensor with no alarm still gets
    // a null state.
    fleet.Devices.push_back(Device("0A1B2C3D4E60", "10.1.2.4", true));
    // The third setting turns limits on, which the document's "limits" flag confirms.
    TWebRenderer renderer(TWebSettings{10, false, true});
    const QJsonObject document = ObjectOf(renderer.Render(fleet.View(), 100)->Document);
    QVERIFY(document["limits"].toBool());
    const QJsonObject judged = document["devices"][0]["sensors"][0].toObject();
    QCOMPARE(judged["state"].toString(), name);
    QCOMPARE(judged["low"].toDouble(), 2.0);
    QVERIFY(judged["high"].isNull());
    // A state of null here shows that limits apply per sensor, not per fleet.
    QVERIFY(document["devices"][1]["sensors"][0]["state"].isNull());
    QCOMPARE(document["counts"]["excursion"].toInt(), inExcursion);
  }

  // What each round's event lists as changed and removed, against the round before.
  void rounds_eventListsWhatChanged_data() {
    QTest::addColumn<QStringList>("before");  // MACs of the round before; "-" for none at all
    QTest::addColumn<QStringList>("now");     // MACs now, with "*" after one whose object changed
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("removed");
    // The MACs differ only in their last digit, which fleetOf also uses for the address.
    const QString a = "000000000001", b = "000000000002", c = "000000000003", d = "000000000004";
    // With "-" nothing is rendered before, so there is no earlier round to compare against.
    QTest::newRow("the first round lists every device")
        << QStringList{"-"} << QStringList{a, b, c} << QStringList{a, b, c} << QStringList{};
    QTest::newRow("nothing changed") << QStringList{a, b, c} << QStringList{a, b, c} << QStringList{} << QStringList{};
    QTest::newRow("the first one") << QStringList{a, b, c} << QStringList{a + "*", b, c} << QStringList{a}
                                   << QStringList{};
    QTest::newRow("one in the middle") << QStringList{a, b, c} << QStringList{a, b + "*", c} << QStringList{b}
                                       << QStringList{};
    QTest::newRow("two apart") << QStringList{a, b, c, d} << QStringList{a, b + "*", c, d + "*"} << QStringList{b, d}
                               << QStringList{};
    QTest::newRow("neighbours") << QStringList{a, b, c, d} << QStringList{a, b + "*", c + "*", d} << QStringList{b, c}
                                << QStringList{};
    // A device not seen before counts as changed, even when it appears between known ones.
    QTest::newRow("a new device") << QStringList{a, c} << QStringList{a, b, c} << QStringList{b} << QStringList{};
    // A forgotten device appears only under removed, never under changed.
    QTest::newRow("a device forgotten") << QStringList{a, b, c} << QStringList{a, c} << QStringList{} << QStringList{b};
    QTest::newRow("every device gone") << QStringList{a, b} << QStringList{} << QStringList{} << QStringList{a, b};
  }
  void rounds_eventListsWhatChanged() {
    QFETCH(QStringList, before);
    QFETCH(QStringList, now);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, removed);
    // Limits are off here, so sensor state plays no part in what changes.
    TWebRenderer renderer(TWebSettings{10, false, false});
    const auto fleetOf = [](const QStringList& macs) {
      TFleet fleet;
      for (int i = 0; i < macs.size(); ++i) {
        // Takes the twelve MAC characters and drops the "*" marker.
        const QString mac = macs[i].left(12);
        // Its address from its MAC: a device's object does not change when others come or go.
        TDeviceSnapshot device = Device(mac.toLatin1().constData(), ("10.0.0." + mac.right(1)).toLatin1(), true);
        // A marked device reads 30 instead of 21.5, so its object differs from the round before.
        if (macs[i].endsWith('*')) device.Temperatures[0].Celsius = 30;
        fleet.Devices.push_back(device);
      }
      fleet.Figures.Unlisted = 7;
      return fleet;
    };
    // The earlier round is rendered at time 100 and only serves as the comparison base for the
    // round at 110.
    if (before != QStringList{"-"}) {
      const TFleet first = fleetOf(before);
      renderer.Render(first.View(), 100);
    }
    const TFleet second = fleetOf(now);
    const std::shared_ptr<const TWebRound> round = renderer.Render(second.View(), 110);

    const QJsonObject document = ObjectOf(round->Document);
    QCOMPARE(document["generated"].toInteger(), 110);
    QCOMPARE(document["interval"].toInt(), 10);
    QCOMPARE(document["history"].toString(), QStringLiteral("page"));
    // replaceInStrings works in place, so a copy is edited to strip the markers. Devices keep the
    // order they were given in.
    QCOMPARE(Macs(document["devices"].toArray()), QStringList(QStringList(now).replaceInStrings("*", "")));
    QCOMPARE(document["counts"].toObject()["devices"].toInt(), now.size());
    QCOMPARE(document["counts"].toObject()["unlisted"].toInt(), 7);

    const QJsonObject event = EventData(*round);
    QVERIFY2(!event.isEmpty(), round->EventText().c_str());
    QCOMPARE(event["generated"].toInteger(), 110);
    // The event carries the same counts object as the document.
    QCOMPARE(event["counts"], document["counts"]);
    QCOMPARE(Macs(event["changed"].toArray()), changed);
    QCOMPARE(Macs(event["removed"].toArray()), removed);
    // Each device's object is where the round says it is, whole.
    for (const QJsonValue& device : document["devices"].toArray()) {
      // The MAC string is turned back into its number, the key that Device looks objects up by.
      const auto mac = MacNumber(device.toObject()["mac"].toString().toStdString());
      QVERIFY(mac);
      // Each device's own JSON text parses to the same object the full document holds for it.
      QCOMPARE(ObjectOf(round->Device(*mac)), device.toObject());
    }
    // A MAC not in the round gives empty text.
    QVERIFY(round->Device(0xFFFFFFFFFFFF).empty());
    // EventSize reports exactly the byte length of the event text.
    QCOMPARE(round->EventSize(), round->EventText().size());
  }

  // After a quiet spell the renderer forgets: the next event lists every device again.
  void rounds_forgotten_listEveryDevice() {
    // Default settings. This test relies only on rendering and Forget.
    TWebRenderer renderer(TWebSettings{});
    TFleet fleet;
    fleet.Devices = {Device("000000000001", "10.0.0.1", true), Device("000000000002", "10.0.0.2", false)};
    renderer.Render(fleet.View(), 1);
    // Rendering the same fleet again lists nothing as changed.
    QCOMPARE(Macs(EventData(*renderer.Render(fleet.View(), 2))["changed"].toArray()), QStringList{});
    // Drops the renderer's memory of earlier rounds, so the next round is compared against
    // nothing.
    renderer.Forget();
    const auto round = renderer.Render(fleet.View(), 3);
    QCOMPARE(Macs(EventData(*round)["changed"].toArray()), QStringList({"000000000001", "000000000002"}));
    // Only the second device is down.
    QCOMPARE(ObjectOf(round->Document)["counts"].toObject()["down"].toInt(), 1);
  }

  void routes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("route");
    QTest::addColumn<QString>("asset");  // the file's own path, for a page
    QTest::addColumn<qulonglong>("mac");
    const auto page = int(TWebRoute::Page);
    QTest::newRow("the fleet page") << "/" << page << "/index.html" << 0ULL;
    // A lowercase MAC is accepted for the page. Mac stays 0 because page routes carry only an
    // asset.
    QTest::newRow("a device's page") << "/device/0a1b2c3d4e5f" << page << "/device.html" << 0ULL;
    // Eleven hex digits are not a MAC, so there is no route at all.
    QTest::newRow("a device's page, no MAC") << "/device/0A1B2C3D4E5" << int(TWebRoute::None) << "" << 0ULL;
    QTest::newRow("a script") << "/js/fleet-page.js" << page << "/js/fleet-page.js" << 0ULL;
    QTest::newRow("the icon") << "/favicon.svg" << page << "/favicon.svg" << 0ULL;
    QTest::newRow("no such file") << "/js/nothing.js" << int(TWebRoute::None) << "" << 0ULL;
    // A path that climbs out with ".." matches no asset and is refused.
    QTest::newRow("a way out") << "/js/../../etc/passwd" << int(TWebRoute::None) << "" << 0ULL;
    QTest::newRow("the fleet") << "/api/v1/devices" << int(TWebRoute::Devices) << "" << 0ULL;
    // Mixed case parses to the same 48-bit number.
    QTest::newRow("one device, any case")
        << "/api/v1/devices/0a1B2c3D4e5F" << int(TWebRoute::Device) << "" << 0x0A1B2C3D4E5FULL;
    // Under the API prefix a malformed device name is BadDevice rather than None, so the API can
    // answer it.
    QTest::newRow("one device with colons")
        << "/api/v1/devices/0A:1B:2C:3D:4E:5F" << int(TWebRoute::BadDevice) << "" << 0ULL;
    QTest::newRow("one device, 13 digits")
        << "/api/v1/devices/0A1B2C3D4E5F0" << int(TWebRoute::BadDevice) << "" << 0ULL;
    QTest::newRow("no device named") << "/api/v1/devices/" << int(TWebRoute::BadDevice) << "" << 0ULL;
    // Anything past the device segment is also treated as a bad device.
    QTest::newRow("the fleet with a slash") << "/api/v1/devices/x/y" << int(TWebRoute::BadDevice) << "" << 0ULL;
    QTest::newRow("history") << "/api/v1/history" << int(TWebRoute::History) << "" << 0ULL;
    QTest::newRow("events") << "/api/v1/events" << int(TWebRoute::Events) << "" << 0ULL;
    // The events path must match exactly. A trailing slash makes it an unknown API path.
    QTest::newRow("events with a slash") << "/api/v1/events/" << int(TWebRoute::ApiUnknown) << "" << 0ULL;
    // Only version 1 is routed, and other versions are unknown API paths.
    QTest::newRow("another version") << "/api/v2/devices" << int(TWebRoute::ApiUnknown) << "" << 0ULL;
    QTest::newRow("the API's root") << "/api" << int(TWebRoute::ApiUnknown) << "" << 0ULL;
    // The pages' router does not claim /metrics.
    QTest::newRow("metrics is not the pages'") << "/metrics" << int(TWebRoute::None) << "" << 0ULL;
  }
  void routes() {
    QFETCH(QString, path);
    QFETCH(int, route);
    QFETCH(QString, asset);
    QFETCH(qulonglong, mac);
    const TWebTarget target = RouteWebPath(path.toStdString());
    QCOMPARE(int(target.Route), route);
    // Only page routes carry an asset, so a null pointer is compared as an empty string.
    QCOMPARE(target.Asset ? QString::fromLatin1(Bytes(target.Asset->Path)) : QString(), asset);
    QCOMPARE(qulonglong(target.Mac), mac);
  }

  void historyMacs_data() {
    QTest::addColumn<QString>("text");
    // -1 marks a list that must be refused with an error and no MACs.
    QTest::addColumn<int>("macs");  // -1: refused
    QTest::newRow("none") << "" << 0;
    QTest::newRow("one") << "0A1B2C3D4E5F" << 1;
    // The repeated MAC is kept once, so three items give two MACs.
    QTest::newRow("two, one twice") << "0A1B2C3D4E5F,0a1b2c3d4e60,0A1B2C3D4E5F" << 2;
    // Empty items are refused, whether in the middle or at the end.
    QTest::newRow("an empty item") << "0A1B2C3D4E5F,,0A1B2C3D4E60" << -1;
    QTest::newRow("a trailing comma") << "0A1B2C3D4E5F," << -1;
    QTest::newRow("a space") << "0A1B2C3D4E5F, 0A1B2C3D4E60" << -1;
    QTest::newRow("no MAC") << "fridge" << -1;
    QStringList hundred, more;
    // Builds 101 distinct MACs from "0277" and i as eight lowercase hex digits; for example, i =
    // 10 gives "02770000000a". The first hundred go to hundred and the last one to more.
    for (int i = 0; i < 101; ++i) (i < 100 ? hundred : more) << QString("0277%1").arg(i, 8, 16, QChar('0'));
    QTest::newRow("a hundred") << hundred.join(',') << 100;
    // One past the hundred-MAC limit refuses the whole list rather than cutting it short.
    QTest::newRow("a hundred and one") << (hundred + more).join(',') << -1;
  }
  void historyMacs() {
    QFETCH(QString, text);
    QFETCH(int, macs);
    const THistoryMacs list = ParseMacList(text.toStdString());
    // An empty Error means the list was accepted. A refused list must also hold no MACs.
    QCOMPARE(list.Error.empty(), macs >= 0);
    QCOMPARE(int(list.Macs.size()), std::max(macs, 0));
  }

  void etag_data() {
    QTest::addColumn<QString>("header");
    QTest::addColumn<bool>("matches");
    QTest::newRow("the same") << "\"abc\"" << true;
    // A weak validator matches the same quoted tag.
    QTest::newRow("weak") << "W/\"abc\"" << true;
    // Any entry of a comma-separated list may match.
    QTest::newRow("in a list") << "\"x\", \"abc\"" << true;
    // A lone "*", even with spaces around it, matches any tag.
    QTest::newRow("anything") << " * " << true;
    QTest::newRow("another") << "\"abd\"" << false;
    // Tags must be quoted to match, even when their text is the same.
    QTest::newRow("unquoted") << "abc" << false;
    QTest::newRow("empty") << "" << false;
  }
  void etag() {
    QFETCH(QString, header);
    QFETCH(bool, matches);
    QCOMPARE(ETagMatches(header.toStdString(), "\"abc\""), matches);
  }

  // A stream that is not read keeps at most two rounds, then is let go, once; one that is read
  // keeps up however many rounds come.
  void streams_readerBehindIsDropped_data() {
    QTest::addColumn<int>("rounds");
    QTest::addColumn<bool>("reads");  // takes everything after each round
    QTest::addColumn<bool>("dropped");
    QTest::newRow("two rounds unread") << 2 << false << false;
    QTest::newRow("three rounds unread") << 3 << false << true;
    QTest::newRow("ten rounds unread") << 10 << false << true;
    QTest::newRow("ten rounds read") << 10 << true << false;
  }
  void streams_readerBehindIsDropped() {
    QFETCH(int, rounds);
    QFETCH(bool, reads);
    QFETCH(bool, dropped);
    // Default limits. The rows show that they let two unread rounds queue and drop a stream at the
    // third.
    TEventStreams streams(TEventStreams::TLimits{});
    int cuts = 0, resumes = 0, waits = 0;
    const auto start = TEventStreams::TTime();
    // The callbacks are, in order, one that wakes a waiting stream, one that cuts it and one that
    // reports a client gone. The last is left empty here.
    auto stream = streams.Open({[&] { ++resumes; }, [&] { ++cuts; }, {}}, start);
    QVERIFY(stream);
    TWebRenderer renderer(TWebSettings{});
    TFleet fleet;
    fleet.Devices = {Device("000000000001", "10.0.0.1", true)};
    std::string received;
    const auto readAll = [&] {
      char buffer[100];  // smaller than an event: each is taken in pieces
      for (;;) {
        // Returns the number of bytes copied. It returns 0 after calling the wait callback when
        // nothing is queued, and kEnded once the stream is over.
        const std::ptrdiff_t n = TEventStreams::Read(
            *stream, buffer, sizeof buffer, [&] { ++waits; }, start);
        if (n <= 0) return n;
        received.append(buffer, std::size_t(n));
      }
    };
    QCOMPARE(readAll(), std::ptrdiff_t(0));  // the greeting, then nothing: it waits
    QCOMPARE(waits, 1);
    std::string expected = ": connected\n\n";
    for (int i = 0; i < rounds; ++i) {
      const auto round = renderer.Render(fleet.View(), i);
      // Every open stream gets the round. A reader that drains after each round never has more
      // than one queued.
      streams.Publish(round);
      expected += round->EventText();
      if (reads) QCOMPARE(readAll(), std::ptrdiff_t(0));
    }
    QCOMPARE(cuts, dropped ? 1 : 0);
    QCOMPARE(streams.Dropped(), std::size_t(dropped ? 1 : 0));
    QCOMPARE(resumes, reads ? rounds : 1);  // woken once it waits, and only then
    if (dropped) {
      // A dropped stream ends with kEnded and gives nothing further.
      QCOMPARE(readAll(), TEventStreams::kEnded);
    } else {
      readAll();
      // Greeting and every event arrive in order, byte for byte, despite the 100-byte pieces.
      QCOMPARE(received, expected);
    }
    streams.Close(stream);
    // Close removes the stream from the count, dropped or not.
    QCOMPARE(streams.Count(), std::size_t(0));
  }

  void streams_keepAliveAfterQuiet() {
    // At most 64 streams. The third value is the quiet spell of 15 s after which a keep-alive is
    // sent.
    TEventStreams streams(TEventStreams::TLimits{64, 2, 15s});
    int resumes = 0;
    const auto start = TEventStreams::TTime();
    auto stream = streams.Open({[&] { ++resumes; }, {}, {}}, start);
    char buffer[64];
    const auto read = [&](TEventStreams::TTime at) {
      const std::ptrdiff_t n = TEventStreams::Read(
          *stream, buffer, sizeof buffer, [] {}, at);
      return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
    };
    // The greeting comes first; after that there is nothing to read until a round or a keep-alive.
    QCOMPARE(read(start), std::string(": connected\n\n"));
    QCOMPARE(read(start), std::string());
    streams.Tick(start + 14s);
    // At 14 s the spell is not over, so the waiting stream is not woken.
    QCOMPARE(resumes, 0);
    streams.Tick(start + 15s);
    QCOMPARE(resumes, 1);
    // The keep-alive is a comment line, which event readers ignore.
    QCOMPARE(read(start + 15s), std::string(": keep-alive\n\n"));
    streams.Tick(start + 29s);  // 15 s from the last one, not from the start
    QCOMPARE(read(start + 29s), std::string());
    streams.Tick(start + 30s);
    QCOMPARE(read(start + 30s), std::string(": keep-alive\n\n"));
  }

  // A client that hung up while its stream waited gives its slot back within a Tick, not at the
  // next round's write, which may be a minute away.
  void streams_clientGoneWhileWaiting_isEnded() {
    // Only one stream is allowed, so reopening below proves the slot was given back.
    TEventStreams streams(TEventStreams::TLimits{1});
    bool gone = false;
    int resumes = 0;
    // The third callback reports whether the client is gone. Here it is read from the local flag.
    auto stream = streams.Open({[&] { ++resumes; }, {}, [&] { return gone; }}, {});
    char buffer[64];
    TEventStreams::Read(*stream, buffer, sizeof buffer, [] {}, {});
    // The greeting was taken by the read above, so this one waits.
    QCOMPARE(TEventStreams::Read(*stream, buffer, sizeof buffer, [] {}, {}), std::ptrdiff_t(0));
    streams.Tick(TEventStreams::TTime() + 1s);
    // A Tick while the client is still there wakes no one.
    QCOMPARE(resumes, 0);
    gone = true;
    streams.Tick(TEventStreams::TTime() + 2s);
    QCOMPARE(resumes, 1);
    // The woken stream reads kEnded instead of waiting again.
    QCOMPARE(TEventStreams::Read(*stream, buffer, sizeof buffer, [] {}, {}), TEventStreams::kEnded);
    streams.Close(stream);
    // Closing the ended stream freed the only slot.
    QVERIFY(streams.Open({[] {}, {}, {}}, {}));
  }

  void streams_boundedAndStopped() {
    TEventStreams streams(TEventStreams::TLimits{3});
    int resumes = 0;
    std::vector<std::shared_ptr<TEventStreams::TStream>> open;
    // The fourth Open finds all three slots taken and gets null.
    for (int i = 0; i < 4; ++i) open.push_back(streams.Open({[&] { ++resumes; }, {}, {}}, {}));
    QVERIFY(open[0] && open[1] && open[2]);
    QVERIFY(!open[3]);
    streams.Close(open[0]);
    // Closing one stream frees its slot at once.
    QVERIFY(streams.Open({[&] { ++resumes; }, {}, {}}, {}));
    char buffer[64];
    TEventStreams::Read(*open[1], buffer, sizeof buffer, [] {}, {});
    TEventStreams::Read(*open[1], buffer, sizeof buffer, [] {}, {});  // now waiting
    streams.Stop();
    // Only open[1] was waiting. open[2] and the stream opened after the Close were never read, so
    // Stop does not wake them.
    QCOMPARE(resumes, 1);  // the one waiting, woken to end
    QCOMPARE(TEventStreams::Read(*open[1], buffer, sizeof buffer, [] {}, {}), TEventStreams::kEnded);
    // A stream that was never waiting also ends after Stop.
    QCOMPARE(TEventStreams::Read(*open[2], buffer, sizeof buffer, [] {}, {}), TEventStreams::kEnded);
    // After Stop no stream can be opened, even with free slots.
    QVERIFY(!streams.Open({[] {}, {}, {}}, {}));
  }
};

// Runs the tests with a QCoreApplication, no GUI needed.
QTEST_GUILESS_MAIN(TWebApiTest)
#include "tst_web_api.moc"
