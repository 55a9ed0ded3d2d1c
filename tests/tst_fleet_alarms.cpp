// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli's face of the alarms, fed the engine's devices as they stand after each round: the
// states watch --all --limits shows, and what alarms prints after its one round.
#include "alarms/LimitsFile.h"
#include "cli/FleetAlarms.h"
#include "cli/FleetArguments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

// Mac(n) puts n in the last byte, so device 1 is the MAC that the limits rows spell 027700000001.
// The cast keeps only the low byte of n.
TMacBytes Mac(int n) { return {0x02, 0x77, 0, 0, 0, std::uint8_t(n)}; }

// Prepends the header row, so each test gives only data rows and every column name is fixed in one
// place.
TLimitsTable Limits(const QByteArray& rows) {
  return ParseLimits("device,sensor,low,high,delay,deadband\n" + rows, nullptr);
}

// Sets a device as a round leaves it from "N=R/R" (answered with these readings), "N=." (missed
// a poll, still online: its last reading stays, with its time) or "N=-" (offline).
void Apply(std::map<TMacBytes, TFleetDevice>& devices, qint64 ms, const QString& event, TFleetRound& round) {
  // For the event "1=9/5", n is 1 and what is "9/5". section('=', 1) keeps everything after the
  // first '='.
  const int n = event.section('=', 0, 0).toInt();
  const QString what = event.section('=', 1);
  // operator[] adds a default device the first time a number is seen. A device whose first event
  // is "." or "-" is therefore still in the map, with no readings.
  TFleetDevice& device = devices[Mac(n)];
  device.MacBytes = Mac(n);
  // This keeps the numeric address in step with the dotted text on the next line. For n = 2,
  // AddressValue is 0x0A4D0002 and Address is 10.77.0.2.
  device.AddressValue = 0x0A4D0000 + std::uint32_t(n);
  device.Address = QStringLiteral("10.77.0.%1").arg(n);
  // The result starts unanswered. Only the readings branch sets Answered, so both "." and "-"
  // enter round.Results as unanswered polls.
  TFleetPollResult result{Mac(n)};
  // Going offline leaves Celsius and CelsiusAtMs as they were.
  if (what == "-") {
    device.Online = false;
  } else if (what != ".") {
    device.Online = true;
    // Clearing first makes the new list replace the old readings instead of adding to them. Each
    // sensor's index is its position in the list.
    device.Celsius.clear();
    for (const QString& reading : what.split('/')) device.Celsius.push_back(reading.toFloat());
    // The readings carry the round's start time, not EndedMs. A later "." keeps this stamp, and
    // the "same reading again" case depends on that.
    device.CelsiusAtMs = ms;
    result.Answered = true;
  }
  round.Results.push_back(result);
}

// Runs rounds "SECONDS EVENT EVENT...; ..." and returns the last round.
TFleetRound Run(TExcursionFleet& excursions, std::map<TMacBytes, TFleetDevice>& devices, const QString& rounds) {
  TFleetRound round;
  // Each ';' separates one round. "0 1=9/5; 60 1=9.5/5" is two rounds, the second starting 60 s
  // after the first.
  for (const QString& text : rounds.split(';')) {
    QStringList words = text.split(' ', Qt::SkipEmptyParts);
    // The first word is seconds, so "60" gives 60000 ms. takeFirst leaves only the events in
    // words.
    const qint64 ms = qint64(words.takeFirst().toDouble() * 1000);
    // Resetting the round keeps one round's results out of the next. The devices map carries over
    // from round to round, as the engine's does.
    round = {};
    // EndedMs is half a second after the readings' time. For the round at 60 s it is 60500.
    round.EndedMs = ms + 500;
    for (const QString& event : words) Apply(devices, ms, event, round);
    // FeedRound gets the whole map after every round, including devices that had no event in this
    // round.
    FeedRound(excursions, devices, round.EndedMs);
  }
  // Only the last round comes back. Earlier rounds live on only in excursions and devices.
  return round;
}

// The listing follows map order, which is MAC order. Here the address is 10.77.0.n for MAC byte n,
// so MAC order and address order agree.
std::vector<const TFleetDevice*> ByAddress(const std::map<TMacBytes, TFleetDevice>& devices) {
  std::vector<const TFleetDevice*> listing;
  for (const auto& [mac, device] : devices) listing.push_back(&device);
  return listing;
}

}  // namespace

class TFleetAlarmsTest : public QObject {
  Q_OBJECT

 private slots:
  void rounds_giveEachRowItsState_data() {
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("rounds");
    QTest::addColumn<QString>("expected");  // per device: its sensors' states | its row's state
    // Every sensor ("*") of device 1 gets low 2, high 8, a 60 s delay and an empty deadband. The
    // rows below show the return threshold in use: 7.75 keeps the excursion on and 7.5 ends it.
    const QByteArray cold = "027700000001,*,2,8,60s,\n";
    QTest::newRow("in range") << cold << "0 1=5/6"
                              << "1: ok ok | ok";
    // Sensor 0 has been out since 0 s. At 30 s that is less than the 60 s delay, so it is pending;
    // sensor 1, at 5, is ok.
    QTest::newRow("out for less than the delay: pending") << cold << "0 1=9/5; 30 1=9.5/5"
                                                          << "1: pending ok | pending";
    // At 60 s the sensor has been out for the full 60 s delay, so the excursion is on.
    QTest::newRow("out past the delay: excursion") << cold << "0 1=9/5; 60 1=9.5/5"
                                                   << "1: excursion ok | excursion";
    // A reading given again with its own time proves no delay: a missed poll repeats it.
    QTest::newRow("the same reading again in later rounds stays pending") << cold << "0 1=9/5; 50 1=.; 100 1=.; 150 1=."
                                                                          << "1: pending ok | pending";
    // The excursion began at 60 s. 7.75 is inside 2–8 but not far enough inside to end it.
    QTest::newRow("back inside within the deadband: still on") << cold << "0 1=9/5; 60 1=9/5; 70 1=7.75/5"
                                                               << "1: excursion ok | excursion";
    QTest::newRow("back past the deadband: ok") << cold << "0 1=9/5; 60 1=9/5; 70 1=7.5/5"
                                                << "1: ok ok | ok";
    // Offline marks every sensor stale, even sensor 1, which was in range.
    QTest::newRow("offline during an excursion: stale, not ok") << cold << "0 1=9/5; 60 1=9/5; 70 1=-"
                                                                << "1: stale stale | stale";
    QTest::newRow("missed polls while online judge nothing") << cold << "0 1=9/5; 60 1=9/5; 70 1=.; 80 1=."
                                                             << "1: excursion ok | excursion";
    QTest::newRow("back from offline in range: ok") << cold << "0 1=9/5; 60 1=9/5; 70 1=-; 80 1=5/5"
                                                    << "1: ok ok | ok";
    // Only sensor 1 has limits: high 8 and delay 0. Sensor 0 has none and its state is an empty
    // string, which leaves two spaces after the colon.
    QTest::newRow("a sensor without limits shows none") << QByteArray("027700000001,1,,8,0,\n") << "0 1=30/9"
                                                        << "1:  excursion | excursion";
    // Device 2 has no limits row, so each of its sensor states and its row state is an empty
    // string.
    QTest::newRow("a device without limits shows none") << cold << "0 1=5/5 2=30/30"
                                                        << "1: ok ok | ok; 2:   | ";
    // Sensor 0 reads 9 with delay 0 and is out at once. Sensor 1 reads 9 under a one-hour delay
    // and is pending. Sensor 2 reads 5 and is ok. The row takes excursion.
    QTest::newRow("the row shows the most pressing state")
        << QByteArray("027700000001,0,,8,0,\n027700000001,1,,8,1h,\n027700000001,2,,8,0,\n") << "0 1=9/9/5"
        << "1: excursion pending ok | excursion";
  }
  void rounds_giveEachRowItsState() {
    QFETCH(QByteArray, limits);
    QFETCH(QString, rounds);
    QFETCH(QString, expected);
    // A fresh fleet for each data row, so no excursion state carries from one case to the next.
    TExcursionFleet excursions(Limits(limits));
    std::map<TMacBytes, TFleetDevice> devices;
    Run(excursions, devices, rounds);
    QStringList described;
    for (const auto& [mac, device] : devices) {
      QStringList sensors;
      // One state per reading the device last gave. A device that never gave readings lists none.
      for (int s = 0; s < int(device.Celsius.size()); ++s) sensors << SensorState(excursions, mac, s);
      // mac[5] is the n that Mac(n) put in the last byte.
      described << QStringLiteral("%1: %2 | %3").arg(mac[5]).arg(sensors.join(' '), DeviceState(excursions, device));
    }
    QCOMPARE(described.join("; "), expected);
  }

  // After one discovery and one round.
  void oneRound_listsWhatIsOutOrUnread_data() {
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("round");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all in range: nothing at all")
        << QByteArray("027700000001,*,2,8,0,\n") << "0 1=5/6" << QStringList{};
    // Sensor 1 reads 9.5 against high 8 with no delay, so one round lists it. The reading is
    // printed with four decimals.
    QTest::newRow("a delay of 0 needs one reading")
        << QByteArray("027700000001,*,2,8,0,\n") << "0 1=5/9.5"
        << QStringList{"027700000001 10.77.0.1 1 high 8 9.5000 out of range"};
    // Sensor 0 reads 1.5, below low 2. Under a 15-minute delay it is listed, but marked as not
    // proven.
    QTest::newRow("a delay above 0 is out, not yet proven")
        << QByteArray("027700000001,0,2,8,15m,\n") << "0 1=1.5/9"
        << QStringList{"027700000001 10.77.0.1 0 low 2 1.5000 out of range (delay not yet proven)"};
    // Device 2 is found, but its poll got "." and it never had readings. Device 1 has no limits
    // for it, so device 2 is the only line.
    QTest::newRow("a found device whose poll went unanswered")
        << QByteArray("027700000002,*,2,8,0,\n") << "0 1=5/5 2=." << QStringList{"027700000002 10.77.0.2 no reading"};
    // The device reports sensors 0 and 1 only, so the limits for sensor 3 meet no reading.
    QTest::newRow("a sensor given limits that the device does not report")
        << QByteArray("027700000001,3,2,8,0,\n") << "0 1=5/5" << QStringList{"027700000001 10.77.0.1 3 no reading"};
    // Device 9 never appears in a round, so it is not in devices. It is listed after the found
    // devices.
    QTest::newRow("a device with limits that no discovery found, listed last")
        << QByteArray("027700000001,*,2,8,0,\n027700000009,*,2,8,0,\n") << "0 1=5/9"
        << QStringList{"027700000001 10.77.0.1 1 high 8 9.0000 out of range", "027700000009 not found"};
    // Devices 2 and 3 are outside the limits file, so their readings of 99 and their missed poll
    // list nothing.
    QTest::newRow("devices without limits are no concern")
        << QByteArray("027700000001,*,2,8,0,\n") << "0 1=5/5 2=99/99 3=." << QStringList{};
  }
  void oneRound_listsWhatIsOutOrUnread() {
    QFETCH(QByteArray, limits);
    QFETCH(QString, round);
    QFETCH(QStringList, expected);
    TExcursionFleet excursions(Limits(limits));
    std::map<TMacBytes, TFleetDevice> devices;
    const TFleetRound last = Run(excursions, devices, round);
    // With a null inventory the device column shows the bare MAC. The JSON test below shows the
    // named form.
    const QString table = AlarmTable(AlarmRows(excursions, ByAddress(devices), last), nullptr);
    if (expected.isEmpty()) {
      QCOMPARE(table, QString());  // cron mails nothing
      return;
    }
    // SkipEmptyParts drops the empty piece after the table's final line break.
    QStringList lines = table.split('\n', Qt::SkipEmptyParts);
    // simplified() collapses the column padding, so the test ignores column widths.
    QCOMPARE(lines.takeFirst().simplified(), QStringLiteral("device address sensor bound limit celsius state"));
    for (QString& line : lines) line = line.simplified();
    QCOMPARE(lines, expected);
  }

  void arguments_takeLimitsWhereTheyAreJudged_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("limits");   // when taken
    QTest::addColumn<QString>("refusal");  // when refused
    // With no --limits, alarms falls back to the packaged path.
    QTest::newRow("alarms reads the packaged limits by default") << QStringList{"alarms"} << "/etc/velmora/limits.csv"
                                                                 << "";
    QTest::newRow("alarms with its own, and JSON")
        << QStringList{"alarms", "--json", "--limits", "site.csv"} << "site.csv"
        << "";
    QTest::newRow("watch --all with limits")
        << QStringList{"watch", "--all", "--limits", "site.csv", "--csv"} << "site.csv"
        << "";
    // Taken, with an empty LimitsFile.
    QTest::newRow("watch --all without limits judges nothing") << QStringList{"watch", "--all"} << ""
                                                               << "";
    QTest::newRow("a limits option without its file") << QStringList{"alarms", "--limits"} << ""
                                                      << "--limits needs a value";
    QTest::newRow("an empty file name") << QStringList{"alarms", "--limits", ""} << ""
                                        << "--limits needs a file";
    QTest::newRow("find --all judges nothing") << QStringList{"find", "--all", "--limits", "site.csv"} << ""
                                               << "'find --all' does not take the option --limits";
    QTest::newRow("alarms prints no CSV") << QStringList{"alarms", "--csv"} << ""
                                          << "'alarms' does not take the option --csv";
    QTest::newRow("alarms runs one round") << QStringList{"alarms", "--count", "3"} << ""
                                           << "'alarms' does not take the option --count";
    QTest::newRow("a stray word") << QStringList{"alarms", "site.csv"} << ""
                                  << "'alarms' takes no value 'site.csv'";
  }
  void arguments_takeLimitsWhereTheyAreJudged() {
    QFETCH(QStringList, words);
    QFETCH(QString, limits);
    QFETCH(QString, refusal);
    // Every row is a fleet command line, including the refused ones. Refusals must therefore come
    // from ParseFleetCommand.
    QVERIFY(IsFleetCommandLine(words));
    try {
      const TFleetCommand command = ParseFleetCommand(words);
      // If parsing succeeds where a refusal was expected, the test fails with "taken".
      QVERIFY2(refusal.isEmpty(), "taken");
      QCOMPARE(command.LimitsFile, limits);
    } catch (const TCliError& error) {
      // The refusal is matched as a substring of the message. An error on a row that expects none
      // fails and shows the message.
      QVERIFY2(!refusal.isEmpty() && error.Message.contains(refusal), qPrintable(error.Message));
    }
  }

  void oneRound_json_namesEveryFieldOrNull() {
    const TInventory inventory = ParseInventory(QStringLiteral("mac,name,location\n027700000001,cold-room,cellar\n"));
    // Device 1's sensor 0 has high 8 and a 90 s delay. Device 9 has limits but is never found.
    TExcursionFleet excursions(Limits("027700000001,0,,8,90s,\n027700000009,*,2,8,0,\n"));
    std::map<TMacBytes, TFleetDevice> devices;
    // 9.25 is above 8 at 0 s. One round cannot meet the 90 s delay, so the state is pending and
    // delay_proven is false.
    const TFleetRound round = Run(excursions, devices, "0 1=9.25/5");
    const QJsonArray rows =
        QJsonDocument::fromJson(AlarmJson(AlarmRows(excursions, ByAddress(devices), round), &inventory).toUtf8())
            .array();
    // Two rows: the pending sensor and the not-found device. Sensor 1 reads 5 and has no limits
    // row, so it adds none.
    QCOMPARE(rows.size(), 2);
    const QJsonObject out = rows[0].toObject();
    QCOMPARE(out["mac"].toString(), QStringLiteral("027700000001"));
    QCOMPARE(out["name"].toString(), QStringLiteral("cold-room"));
    QCOMPARE(out["location"].toString(), QStringLiteral("cellar"));
    QCOMPARE(out["address"].toString(), QStringLiteral("10.77.0.1"));
    QCOMPARE(out["sensor"].toInt(), 0);
    QCOMPARE(out["state"].toString(), QStringLiteral("pending"));
    QCOMPARE(out["bound"].toString(), QStringLiteral("high"));
    QCOMPARE(out["limit"].toDouble(), 8.0);
    QCOMPARE(out["celsius"].toDouble(), 9.25);
    QCOMPARE(out["delay_seconds"].toInt(), 90);
    // The default of true makes a missing key fail here instead of passing as false.
    QCOMPARE(out["delay_proven"].toBool(true), false);
    const QJsonObject missing = rows[1].toObject();
    QCOMPARE(missing["state"].toString(), QStringLiteral("not_found"));
    // On a const object a missing key yields undefined, not null. This loop therefore checks that
    // each key is present and set to null.
    for (const char* key : {"sensor", "bound", "limit", "celsius", "delay_seconds", "delay_proven"})
      QVERIFY2(missing[QLatin1String(key)].isNull(), key);
    // A name is shown with its MAC in the table.
    QVERIFY(
        AlarmTable(AlarmRows(excursions, ByAddress(devices), round), &inventory).contains("cold-room (027700000001)"));
  }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TFleetAlarmsTest)
#include "tst_fleet_alarms.moc"
