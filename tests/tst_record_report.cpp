// SPDX-License-Identifier: GPL-3.0-or-later
// The report: the mean kinetic temperature against hand computation, and velmora-cli report's
// facts and times in JSON and CSV on a record with known facts, its choice of devices, its PDF,
// and the words it refuses; ack beside it.
#include "support/CliRun.h"
#include "support/RecordFixture.h"

#include "fleet/Csv.h"
#include "record/KineticTemperature.h"
#include "record/RecordTime.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Copies the whole environment of the test process and only sets TZ, so the CLI child reads dates
// and prints times in that zone while keeping everything else it inherits.
QProcessEnvironment Zone(const QString& zone) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TZ", zone);
  return environment;
}

}  // namespace

// Runs velmora-cli as a child process against one fixture record written once in initTestCase. The
// slots that edit work on their own copies in Dir, so the shared record reads the same whichever
// slot runs first.
class TRecordReportTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void kineticMean_matchesHandComputation_data();
  void kineticMean_matchesHandComputation();
  void json_holdsTheRecordsFactsWithTheirTimes();
  void csv_holdsTheSameFacts();
  void times_followTheLocalZone_data();
  void times_followTheLocalZone();
  void shortPeriod_keepsToItsBounds();
  void devices_chosenByNameOrMac_data();
  void devices_chosenByNameOrMac();
  void pdf_hasACoverAndOnePageWithAChartPerDevice();
  void badWords_areRefusedWithStatus2_data();
  void badWords_areRefusedWithStatus2();
  void ackOfAnExcursionTheRecordLacks_fails();
  void rowAddedBehindTheWritersBack_isMarkedAndCannotSteerTheTerminal();
  void editedRecord_isStillReportedWhole_butSaysItsSealsDoNotHold();

 private:
  // Runs report with --json plus `more` in the given zone and parses stdout. QVERIFY2 returns from
  // the function it sits in, so it is wrapped in a lambda: a nonzero status still fails the test,
  // yet this helper can return an object.
  QJsonObject Json(const QStringList& more, const QString& zone = "UTC");

  // Holds the fixture record, the inventory and every edited copy, all removed when the test
  // object is destroyed.
  QTemporaryDir Dir;
  QString Record, Inventory;
  // Filled from what WriteFixtureRecord returns; its Excursion id is the number the report must
  // print and the one ack is given.
  TFixtureFacts Facts;
};

void TRecordReportTest::initTestCase() {
  QVERIFY(Dir.isValid());
  Record = Dir.filePath("fixture.record");
  Facts = WriteFixtureRecord(Record);
  // An id of zero or less means no excursion was written, and the JSON, CSV and ack tests below
  // would then have nothing to find.
  QVERIFY(Facts.Excursion > 0);
  Inventory = Dir.filePath("inventory.csv");
  QFile inventory(Inventory);
  QVERIFY(inventory.open(QIODevice::WriteOnly));
  // The two MACs are spelled differently, one with colons and one as bare hex, so the device tests
  // show the inventory accepts either form; the names are what --device and the CSV's device
  // column match.
  inventory.write("mac,name,location\n02:77:00:00:00:02,freezer,basement\n027700000001,cold room,ground floor\n");
}

QJsonObject TRecordReportTest::Json(const QStringList& more, const QString& zone) {
  const TRun run = RunCli(QStringList{"report", "--record", Record, "--json"} + more, 20000, Zone(zone));
  [&] { QVERIFY2(run.Status == 0, qPrintable(run.Err)); }();
  // Output that is not JSON gives a null document whose object() is empty, so the lookups that
  // follow fail their comparisons rather than crash.
  return QJsonDocument::fromJson(run.Out.toUtf8()).object();
}

void TRecordReportTest::kineticMean_matchesHandComputation_data() {
  QTest::addColumn<QVector<double>>("celsius");
  QTest::addColumn<double>("expected");
  // 1440 equal readings must give back that same temperature, as the mean kinetic temperature of a
  // constant is the constant.
  QTest::newRow("steady 25 °C") << QVector<double>(1440, 25.0) << 25.00;
  // exp(-10000/293.15) = 1.5296e-15 and exp(-10000/303.15) = 4.7152e-15; their mean 3.1224e-15;
  // -ln of it 33.4002; 10000 / 33.4002 = 299.40 K = 26.26 °C, above the mean of 25.
  QTest::newRow("20 and 30 °C") << QVector<double>{20, 30} << 26.26;
  // A cold room's week: the day at 5 °C and one warm hour each day.
  QTest::newRow("a cold room's hours") << QVector<double>{2, 8, 4, 6, 25} << 13.94;
  // The same must hold below zero, where the Celsius input is negative.
  QTest::newRow("frozen, -18 °C") << QVector<double>(10, -18.0) << -18.00;
}

void TRecordReportTest::kineticMean_matchesHandComputation() {
  QFETCH(QVector<double>, celsius);
  QFETCH(double, expected);
  // The function takes a span over the vector's storage, and its result is checked for presence
  // before it is read.
  const auto mkt = MeanKineticTemperature(std::span<const double>(celsius.data(), celsius.size()));
  QVERIFY(mkt);
  // Rounding to hundredths first means, for example, 26.2649 and 26.2551 both compare equal to the
  // hand value 26.26.
  QCOMPARE(std::round(*mkt * 100) / 100, expected);
  // An empty input must yield no result rather than a number, since there is nothing to average.
  QVERIFY(!MeanKineticTemperature({}));
}

void TRecordReportTest::json_holdsTheRecordsFactsWithTheirTimes() {
  // The same date for --from and --to gives one whole day: the period runs from that midnight to
  // the next, as the two checks below show.
  const QJsonObject report = Json({"--from", "2025-03-01", "--to", "2025-03-01"});
  QCOMPARE(report["period"]["from"].toString(), QString("2025-03-01T00:00:00Z"));
  QCOMPARE(report["period"]["to"].toString(), QString("2025-03-02T00:00:00Z"));
  QCOMPARE(report["record"]["begins"].toString(), QString("2025-03-01T10:00:00Z"));
  QCOMPARE(report["record"]["seals"]["whole"].toBool(), true);
  // 61 whole sealed minutes in the untouched fixture; the verify tests of the seal file expect the
  // same count.
  QCOMPARE(report["record"]["seals"]["minutes"].toInt(), 61);
  QVERIFY(report["recorder_gaps"].toArray().isEmpty());

  const QJsonArray devices = report["devices"].toArray();
  // Without --inventory the first device is the one whose MAC ends in 01, and its MAC is printed
  // as twelve bare hex digits.
  QCOMPARE(devices.size(), 2);
  const QJsonObject cold = devices[0].toObject(), freezer = devices[1].toObject();
  QCOMPARE(cold["mac"].toString(), QString("027700000001"));
  const QJsonObject warm = cold["sensors"][0].toObject();
  QCOMPARE(warm["minutes"].toInt(), 60);
  // 360 readings over 60 minutes is 6 a minute for this sensor.
  QCOMPARE(warm["readings"].toInt(), 360);
  QCOMPARE(warm["min"].toDouble(), 5.0);
  QCOMPARE(warm["max"].toDouble(), 10.0);
  QCOMPARE(warm["mean"].toDouble(), 6.35);
  QCOMPARE(warm["mkt"].toDouble(), 6.62);
  // 18 of its 60 minutes lie in the excursion.
  QCOMPARE(warm["in_range"].toDouble(), 0.7);
  QCOMPARE(warm["limits"][0]["low"].toDouble(), 2.0);
  QCOMPARE(warm["limits"][0]["high"].toDouble(), 8.0);
  // The device's second sensor has in_range 1.0, so it never left its limits, and an mkt of 4.0.
  QCOMPARE(cold["sensors"][1]["mkt"].toDouble(), 4.0);
  QCOMPARE(cold["sensors"][1]["in_range"].toDouble(), 1.0);

  const QJsonObject excursion = cold["excursions"][0].toObject();
  QCOMPARE(excursion["id"].toInteger(), Facts.Excursion);
  QCOMPARE(excursion["bound"].toString(), QString("high"));
  QCOMPARE(excursion["high"].toDouble(), 8.0);
  QCOMPARE(excursion["start"].toString(), QString("2025-03-01T10:03:00Z"));
  QCOMPARE(excursion["end"].toString(), QString("2025-03-01T10:21:00Z"));
  // 10:03 to 10:21 is 18 minutes, and 18 × 60 = 1080 seconds; these are the same 18 minutes
  // counted against in_range above.
  QCOMPARE(excursion["seconds"].toInt(), 1080);
  QCOMPARE(excursion["peak"].toDouble(), 10.0);
  QCOMPARE(excursion["sealed"].toBool(), true);
  const QJsonObject ack = excursion["acknowledgements"][0].toObject();
  QCOMPARE(ack["by"].toString(), QString("Q. Manager"));
  QCOMPARE(ack["comment"].toString(), QString(kFixtureAckComment));
  // The acknowledgement at 10:25 comes four minutes after the excursion ended at 10:21.
  QCOMPARE(ack["at"].toString(), QString("2025-03-01T10:25:00Z"));
  QCOMPARE(ack["sealed"].toBool(), true);

  const QJsonObject change = cold["changes"][0].toObject();
  QCOMPARE(change["at"].toString(), QString("2025-03-01T10:45:00Z"));
  QCOMPARE(change["by"].toString(), QString("alice"));
  QCOMPARE(change["setting"].toString(), QString("interval"));
  // Old and new are joined with '>' so that one comparison checks the interval going from 1 to 5.
  QCOMPARE(change["old"].toString() + ">" + change["new"].toString(), QString("1>5"));
  QCOMPARE(change["confirmed"].toBool(), true);
  QCOMPARE(cold["events"][0]["event"].toString(), QString("address changed"));
  QCOMPARE(cold["events"][0]["new"].toString(), QString("192.168.1.21"));

  // The freezer reads for 50 minutes against the cold room's 60; its silence below covers the
  // other 10, 600 seconds from 10:30 to 10:40.
  QCOMPARE(freezer["sensors"][0]["minutes"].toInt(), 50);
  QCOMPARE(freezer["sensors"][0]["mean"].toDouble(), -18.0);
  QCOMPARE(freezer["sensors"][0]["in_range"].toDouble(), 1.0);
  const QJsonObject silence = freezer["silences"][0].toObject();
  QCOMPARE(silence["start"].toString(), QString("2025-03-01T10:30:00Z"));
  QCOMPARE(silence["end"].toString(), QString("2025-03-01T10:40:00Z"));
  QCOMPARE(silence["seconds"].toInt(), 600);
}

// --inventory is given, so the CSV's device column holds names rather than MACs.
void TRecordReportTest::csv_holdsTheSameFacts() {
  const TRun run = RunCli(
      {"report", "--record", Record, "--from", "2025-03-01", "--to", "2025-03-01", "--csv", "--inventory", Inventory},
      20000, Zone("UTC"));
  QCOMPARE(run.Status, 0);
  // The first row is the header; every later row is one fact, told apart by its kind column.
  const std::vector<TCsvRow> rows = ReadCsv(run.Out, 1000);
  const QStringList header = rows.front().Cells;
  // A column the header lacks gives indexOf -1, and value(-1) returns an empty string, so a
  // missing column fails the comparison instead of reading out of range.
  const auto cell = [&](const TCsvRow& row, const QString& column) { return row.Cells.value(header.indexOf(column)); };
  // Returns the first row of the kind, and of the named device when one is given; an empty device
  // matches any device.
  const auto find = [&](const QString& kind, const QString& device = {}) -> const TCsvRow* {
    for (const TCsvRow& row : rows)
      if (cell(row, "kind") == kind && (device.isEmpty() || cell(row, "device") == device)) return &row;
    return nullptr;
  };
  // In the unedited fixture the record row's sealed cell is 1.
  QVERIFY(find("record") && cell(*find("record"), "sealed") == "1");
  const TCsvRow* summary = find("summary", "cold room");
  QVERIFY(summary);
  QCOMPARE(cell(*summary, "mean") + ' ' + cell(*summary, "mkt") + ' ' + cell(*summary, "in_range"),
           QString("6.35 6.62 0.7000"));
  const TCsvRow* excursion = find("excursion");
  QVERIFY(excursion);
  QCOMPARE(QStringList({cell(*excursion, "device"), cell(*excursion, "start"), cell(*excursion, "end"),
                        cell(*excursion, "seconds"), cell(*excursion, "peak"), cell(*excursion, "excursion")}),
           QStringList({"cold room", "2025-03-01T10:03:00Z", "2025-03-01T10:21:00Z", "1080", "10",
                        QString::number(Facts.Excursion)}));
  const TCsvRow* ack = find("ack");
  QVERIFY(ack);
  QCOMPARE(cell(*ack, "by") + '|' + cell(*ack, "comment"), QString("Q. Manager|") + kFixtureAckComment);
  const TCsvRow* silence = find("silence", "freezer");
  QVERIFY(silence);
  QCOMPARE(cell(*silence, "start") + ' ' + cell(*silence, "end"), QString("2025-03-01T10:30:00Z 2025-03-01T10:40:00Z"));
  const TCsvRow* change = find("change");
  QVERIFY(change);
  // A change's time sits in the start column, and confirmed is spelled 1 where the JSON says true.
  QCOMPARE(QStringList({cell(*change, "start"), cell(*change, "by"), cell(*change, "what"), cell(*change, "old"),
                        cell(*change, "new"), cell(*change, "confirmed")}),
           QStringList({"2025-03-01T10:45:00Z", "alice", "interval", "1", "5", "1"}));
}

void TRecordReportTest::times_followTheLocalZone_data() {
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QString>("from");   // the period's start, from the date 2025-03-01
  QTest::addColumn<QString>("start");  // the excursion's
  // All three rows name the same instants: 10:03 UTC is 11:03 at +01:00 and 05:03 at -05:00, and
  // the period starts at local midnight in each zone, shown with that zone's offset.
  QTest::newRow("UTC") << "UTC"
                       << "2025-03-01T00:00:00Z"
                       << "2025-03-01T10:03:00Z";
  QTest::newRow("Berlin") << "Europe/Berlin"
                          << "2025-03-01T00:00:00+01:00"
                          << "2025-03-01T11:03:00+01:00";
  QTest::newRow("New York") << "America/New_York"
                            << "2025-03-01T00:00:00-05:00"
                            << "2025-03-01T05:03:00-05:00";
}

void TRecordReportTest::times_followTheLocalZone() {
  QFETCH(QString, zone);
  QFETCH(QString, from);
  QFETCH(QString, start);
  // The same date on the command line means a different period in each zone, since it is read as
  // local midnight.
  const QJsonObject report = Json({"--from", "2025-03-01", "--to", "2025-03-01"}, zone);
  QCOMPARE(report["period"]["from"].toString(), from);
  QCOMPARE(report["devices"][0]["excursions"][0]["start"].toString(), start);
}

void TRecordReportTest::shortPeriod_keepsToItsBounds() {
  // 10:30 to 10:45: after the excursion, over the freezer's silence, up to the change.
  const QJsonObject report = Json({"--from", "2025-03-01T10:30", "--to", "2025-03-01T10:45"});
  // 10:30 to 10:45 is 15 sealed minutes.
  QCOMPARE(report["record"]["seals"]["minutes"].toInt(), 15);
  const QJsonObject cold = report["devices"][0].toObject(), freezer = report["devices"][1].toObject();
  QCOMPARE(cold["sensors"][0]["minutes"].toInt(), 15);
  QCOMPARE(cold["sensors"][0]["in_range"].toDouble(), 1.0);
  QVERIFY(cold["excursions"].toArray().isEmpty());
  QVERIFY(cold["changes"].toArray().isEmpty());
  // The freezer has readings in only 5 of the 15 minutes, as its silence covers 10:30 to 10:40.
  QCOMPARE(freezer["sensors"][0]["minutes"].toInt(), 5);
  // The silence is listed though it starts exactly at the period's start, so an event at the start
  // bound is kept.
  QCOMPARE(freezer["silences"].toArray().size(), 1);
}

void TRecordReportTest::devices_chosenByNameOrMac_data() {
  QTest::addColumn<QStringList>("devices");
  QTest::addColumn<QStringList>("expected");  // names, in the report's order
  // With no --device, every device in the record is reported.
  QTest::newRow("every device, by name") << QStringList() << QStringList({"cold room", "freezer"});
  QTest::newRow("by name") << QStringList({"--device", "freezer"}) << QStringList({"freezer"});
  // Dashes between the byte pairs are accepted as well, so three spellings of a MAC are covered:
  // colons in the inventory, dashes here and bare hex in the next row.
  QTest::newRow("by MAC in pairs") << QStringList({"--device", "02-77-00-00-00-01"}) << QStringList({"cold room"});
  // The freezer is asked for first yet listed second: the report keeps its own order, not the
  // order of the arguments.
  QTest::newRow("both") << QStringList({"--device", "027700000002", "--device", "cold room"})
                        << QStringList({"cold room", "freezer"});
}

void TRecordReportTest::devices_chosenByNameOrMac() {
  QFETCH(QStringList, devices);
  QFETCH(QStringList, expected);
  const QJsonObject report =
      Json(QStringList{"--from", "2025-03-01", "--to", "2025-03-01", "--inventory", Inventory} + devices);
  QStringList names;
  for (const QJsonValue device : report["devices"].toArray()) names << device["name"].toString();
  QCOMPARE(names, expected);
}

// Two devices give three pages, the cover and one per device, which pdfinfo's Pages line must
// show.
void TRecordReportTest::pdf_hasACoverAndOnePageWithAChartPerDevice() {
  const QString pdf = Dir.filePath("report.pdf");
  QProcessEnvironment environment = Zone("UTC");
  // The command needs no display and no platform named for it.
  environment.remove("QT_QPA_PLATFORM");
  environment.remove("DISPLAY");
  const TRun run = RunCli({"report", "--record", Record, "--from", "2025-03-01", "--to", "2025-03-01", "--inventory",
                           Inventory, "--pdf", pdf},
                          60000, environment);
  QVERIFY2(run.Status == 0, qPrintable(run.Err));
  // Stderr must also be empty, so a warning printed while rendering fails the test even when the
  // status is 0.
  QVERIFY2(run.Err.isEmpty(), qPrintable(run.Err));
  QProcess info;
  // Runs the pdfinfo program the VELMORA_PDFINFO macro names on the written file and waits up to
  // 20000 ms.
  info.start(VELMORA_PDFINFO, {pdf});
  QVERIFY(info.waitForFinished(20000));
  const QString facts = QString::fromUtf8(info.readAllStandardOutput());
  QVERIFY2(facts.contains(QRegularExpression("Pages:\\s+3\\n")), qPrintable(facts));
  QProcess text;
  // -layout keeps the text in its visual lines, and '-' sends it to stdout.
  text.start(VELMORA_PDFTOTEXT, {"-layout", pdf, "-"});
  QVERIFY(text.waitForFinished(20000));
  // NFKC turns the ligatures the PDF's fonts draw (fi) back into letters.
  const QString words = QString::fromUtf8(text.readAllStandardOutput()).normalized(QString::NormalizationForm_KC);
  // Page 1 of 3 and Page 3 of 3 show the footer counts the whole document; the other strings are
  // fixture facts that must appear somewhere in the text.
  for (const char* expected : {"Seals verified", "Page 1 of 3", "Page 3 of 3", "cold room", "freezer",
                               "Q. Manager: door left open", "2025-03-01T10:03:00Z", "sensor 0 mean", "limit"})
    QVERIFY2(words.contains(QString::fromUtf8(expected)),
             qPrintable(QString::fromUtf8(expected) + " not in\n" + words));
}

void TRecordReportTest::badWords_areRefusedWithStatus2_data() {
  QTest::addColumn<QStringList>("words");
  QTest::addColumn<QString>("message");
  // Every row must end with status 2 and a stderr holding the given fragment, including the row
  // whose record path does not exist.
  QTest::newRow("no record") << QStringList({"verify"}) << "needs --record PATH";
  QTest::newRow("a record that is not there")
      << QStringList({"verify", "--record", "/nonexistent/r"}) << "there is no record at";
  QTest::newRow("report without a period")
      << QStringList({"report", "--record", "r"}) << "needs --from DATE and --to DATE";
  QTest::newRow("a date that is none") << QStringList(
                                              {"report", "--record", "r", "--from", "2025-02-30", "--to", "2025-03-01"})
                                       << "--from needs a date";
  QTest::newRow("the end before the start")
      << QStringList({"report", "--record", "r", "--from", "2025-03-02", "--to", "2025-03-01"})
      << "--to must come after --from";
  QTest::newRow("two formats") << QStringList({"report", "--record", "r", "--from", "2025-03-01", "--to", "2025-03-01",
                                               "--csv", "--json"})
                               << "give one of --csv, --json and --pdf";
  QTest::newRow("a name without an inventory")
      << QStringList({"report", "--from", "2025-03-01", "--to", "2025-03-01", "--device", "freezer"})
      << "to name devices, give --inventory";
  QTest::newRow("ack without a comment") << QStringList({"ack", "--record", "r", "1", "--by", "me"})
                                         << "needs --by NAME and --comment TEXT";
  QTest::newRow("ack with an empty name")
      << QStringList({"ack", "--record", "r", "1", "--by", " ", "--comment", "x"}) << "--by is empty";
  QTest::newRow("ack with a control character")
      << QStringList({"ack", "--record", "r", "1", "--by", "me", "--comment", "a\x1b[2Jb"})
      << "--comment holds a control character";
  QTest::newRow("ack of no number") << QStringList({"ack", "--record", "r", "first", "--by", "me", "--comment", "x"})
                                    << "'first' is not an excursion's number";
  QTest::newRow("an option of another command")
      << QStringList({"verify", "--record", "r", "--by", "me"}) << "'verify' does not take the option --by";
}

void TRecordReportTest::badWords_areRefusedWithStatus2() {
  QFETCH(QStringList, words);
  QFETCH(QString, message);
  // The word r stands for the fixture record, whose path is only known at run time.
  for (QString& word : words)
    if (word == "r") word = Record;
  if (words.contains("--device")) words << "--record" << Record;
  const TRun run = RunCli(words);
  QCOMPARE(run.Status, 2);
  QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
}

void TRecordReportTest::ackOfAnExcursionTheRecordLacks_fails() {
  // The acks count is read before and after, so the failed ack must leave the table as it was.
  const QString count = Sqlite3(Record, "SELECT count(*) FROM acks");
  const TRun run = RunCli({"ack", "--record", Record, "999", "--by", "me", "--comment", "seen"});
  // Status 1, not 2: the words are well formed, and the failure comes from what the record holds.
  QCOMPARE(run.Status, 1);
  QVERIFY2(run.Err.contains("holds no excursion 999"), qPrintable(run.Err));
  QCOMPARE(Sqlite3(Record, "SELECT count(*) FROM acks"), count);
}

void TRecordReportTest::rowAddedBehindTheWritersBack_isMarkedAndCannotSteerTheTerminal() {
  // A change written straight into the file after the last seal, its name carrying a terminal
  // command that would clear the screen.
  const QString record = Dir.filePath("added.record");
  // Works on a copy, so the shared fixture keeps its seals for the other slots.
  QFile::copy(Record, record);
  // The row's minute is NULL, so no sealed minute holds it; an empty result from Sqlite3 is taken
  // as success.
  QCOMPARE(Sqlite3(record,
                   "INSERT INTO changes(minute, at, by_whom, via, mac, setting, old, new, confirmed) "
                   "VALUES(NULL, 1740825000, 'mal' || char(27) || '[2Jlory', 'cli', x'027700000001', "
                   "'interval', '5', '1', 1)"),
           QString());
  const TRun text =
      RunCli({"report", "--record", record, "--from", "2025-03-01", "--to", "2025-03-01"}, 20000, Zone("UTC"));
  QCOMPARE(text.Status, 0);
  // No raw ESC byte (27) may reach stdout; the expected line shows it printed as the text \x1b
  // instead.
  QVERIFY2(!text.Out.contains(QChar(27)), qPrintable(text.Out));
  QVERIFY2(text.Out.contains("2025-03-01T10:30:00Z: mal\\x1b[2Jlory set interval from 5 to 1 via cli, confirmed (not "
                             "sealed yet)"),
           qPrintable(text.Out));
  // The unsealed row is also counted in a line of its own.
  QVERIFY(text.Out.contains("1 row(s) written since the last seal wait for the next"));
  const QJsonObject json = QJsonDocument::fromJson(RunCli({"report", "--record", record, "--from", "2025-03-01", "--to",
                                                           "2025-03-01", "--json"},
                                                          20000, Zone("UTC"))
                                                       .Out.toUtf8())
                               .object();
  // The added row comes first among the changes, its 10:30 preceding the fixture's 10:45 change,
  // and only it is marked unsealed.
  QCOMPARE(json["devices"][0]["changes"][0]["sealed"].toBool(), false);
  QCOMPARE(json["devices"][0]["changes"][1]["sealed"].toBool(), true);
}

void TRecordReportTest::editedRecord_isStillReportedWhole_butSaysItsSealsDoNotHold() {
  const QString record = Dir.filePath("edited.record");
  QFile::copy(Record, record);
  // The excursion's end minute is read before the edit, to build the message the report must give.
  const QString minute = Sqlite3(record, "SELECT minute FROM excursions WHERE event = 'end'");
  Sqlite3(record, "UPDATE excursions SET peak = 8.5 WHERE event = 'end'");
  const TRun run = RunCli({"report", "--record", record, "--from", "2025-03-01", "--to", "2025-03-01", "--json"}, 20000,
                          Zone("UTC"));
  // Status 1, yet a full report is on stdout: the broken seal is reported on stderr without
  // stopping the output.
  QCOMPARE(run.Status, 1);
  QVERIFY2(run.Err.contains("the report is made, but minute " + MinuteText(minute.toLongLong())), qPrintable(run.Err));
  const QJsonObject report = QJsonDocument::fromJson(run.Out.toUtf8()).object();
  QCOMPARE(report["record"]["seals"]["whole"].toBool(), false);
  // Only 21 minutes still verify, against 61 in the untouched record.
  QCOMPARE(report["record"]["seals"]["minutes"].toInt(), 21);
  // Every minute is still read, the ones after the break included.
  QCOMPARE(report["devices"][0]["sensors"][0]["minutes"].toInt(), 60);
  // The report shows the edited peak of 8.5, not the 10 the fixture wrote, because it reports the
  // rows as they now are.
  QCOMPARE(report["devices"][0]["excursions"][0]["peak"].toDouble(), 8.5);
}

QTEST_GUILESS_MAIN(TRecordReportTest)
#include "tst_record_report.moc"
