// SPDX-License-Identifier: GPL-3.0-or-later
// The limits file: what it is read into, and every way a hostile or mistaken file is refused,
// with the row and field named.
#include "alarms/LimitsFile.h"
#include "fleet/ErrorLines.h"
#include "fleet/Inventory.h"
#include "protocol/Conversions.h"

#include <QtTest>

namespace {

const QByteArray kHeader = "device,sensor,low,high,delay,deadband\n";

const TInventory& Inventory() {
  static const TInventory inventory =
      ParseInventory(QStringLiteral("mac,name,location\n027700000001,cold-room,cellar\n027700000002,freezer,kitchen\n"
                                    // A name that is also a MAC, of another device.
                                    "027700000003,02:77:00:00:00:0b,attic\n"));
  return inventory;
}

// The table as one line a row: MAC, sensor, range, delay in seconds, deadband.
QString Described(const TLimitsTable& table) {
  QStringList rows;
  for (const TLimitsRow& row : table.Rows()) {
    const auto bound = [](std::optional<double> v) { return v ? QString::number(*v) : QString(); };
    rows << QStringLiteral("%1 %2 %3..%4 %5s %6")
                .arg(MacBytesToText(row.Mac))
                .arg(row.Sensor == kAnySensor ? QStringLiteral("*") : QString::number(row.Sensor))
                .arg(bound(row.Limits.Low), bound(row.Limits.High))
                .arg(row.Limits.Delay.count())
                .arg(row.Limits.Deadband);
  }
  return rows.join("; ");
}

// Parses with the shared inventory or with none, and returns the messages of the TFleetError it
// throws. An accepted file gives an empty list, so a case that expects messages then fails on the
// count.
QStringList Refusal(const QByteArray& file, bool withInventory) {
  try {
    ParseLimits(file, withInventory ? &Inventory() : nullptr);
  } catch (const TFleetError& e) {
    return e.Messages;
  }
  return {};
}

}  // namespace

class TLimitsFileTest : public QObject {
  Q_OBJECT

 private slots:
  // Each case is a file and the table it must become, in the form Described gives.
  void goodFile_isReadIntoTheTable_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    // A MAC is taken as twelve digits, or as six pairs joined by colons or by dashes, in either
    // case, and it is always printed as twelve upper-case digits. An empty deadband cell becomes
    // 0.5.
    QTest::newRow("every MAC spelling, any case") << kHeader +
                                                         "027700000001,0,2,8,0,\n02:77:00:00:00:02,1,2,8,0,\n"
                                                         "02-77-00-00-00-0a,2,2,8,0,\n0a1B2c3D4e5F,3,2,8,0,\n"
                                                  << "027700000001 0 2..8 0s 0.5; 027700000002 1 2..8 0s 0.5; "
                                                     "02770000000A 2 2..8 0s 0.5; 0A1B2C3D4E5F 3 2..8 0s 0.5";
    // The names resolve to 027700000001 and 027700000002 through the inventory. 15m becomes 900s.
    // The expected text lists cold-room first although it comes second in the file, so rows come
    // out in MAC order, not file order.
    QTest::newRow("names from the inventory") << kHeader + "freezer,*,,-18,15m,1\ncold-room,1,2,8,90s,0.25\n"
                                              << "027700000001 1 2..8 90s 0.25; 027700000002 * ..-18 900s 1";
    // A '*' row and a one-sensor row for the same device do not clash. 1h becomes 3600s.
    QTest::newRow("a device's row for all sensors beside one sensor's")
        << kHeader + "027700000001,*,2,8,1h,\n027700000001,1,,27,0s,\n"
        << "027700000001 * 2..8 3600s 0.5; 027700000001 1 ..27 0s 0.5";
    // +3 prints as 3. The first deadband, 21.5, equals the range 3 - (-18.5) and is taken. The
    // second row has only a low bound, and its deadband of 113 is taken too.
    QTest::newRow("signs, a bound alone, a deadband filling the range")
        << kHeader + "027700000001,0,-18.5,+3,0,21.5\n027700000001,1,15,,0,113\n"
        << "027700000001 0 -18.5..3 0s 21.5; 027700000001 1 15.. 0s 113";
    // The missing deadband column gives the default 0.5. Header names are trimmed and matched in
    // any case, and CRLF line ends are read. 5m becomes 300s.
    QTest::newRow("no deadband column; columns in any order, any case, padded")
        << QByteArray(" Delay ,HIGH,device,low,sensor\r\n5m,8,027700000001,2,0\r\n") << "027700000001 0 2..8 300s 0.5";
    // The bytes EF BB BF are a UTF-8 byte order mark and are skipped. A quoted empty deadband
    // still takes the default.
    QTest::newRow("byte order mark, quoted cells, blank lines")
        << QByteArray("\xEF\xBB\xBF") + kHeader + "\n\"027700000001\",\"0\",\"2.5\",\"8\",\"0\",\"\"\n\n"
        << "027700000001 0 2.5..8 0s 0.5";
    // A header with no rows is a valid file and gives an empty table, so the text is empty.
    QTest::newRow("a header alone: no limits") << kHeader << "";
    // 168h is 7 × 24 × 3600 = 604800s. This is the longest delay taken; the case below shows that
    // 169h is refused.
    QTest::newRow("the longest delay") << kHeader + "027700000001,0,2,8,168h,\n"
                                       << "027700000001 0 2..8 604800s 0.5";
  }
  void goodFile_isReadIntoTheTable() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    QCOMPARE(Described(ParseLimits(file, &Inventory())), expected);
  }

  // Each case gives a file, whether an inventory is passed, and one expected text for each
  // message, in the order the messages come.
  void badFile_isRefusedNamingRowAndField_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("withInventory");
    QTest::addColumn<QStringList>("named");  // texts that each message must hold, one message each
    const auto row = [](const QByteArray& cells) { return kHeader + cells + "\n"; };
    QTest::newRow("bound not a number") << row("027700000001,0,cold,8,0,") << true
                                        << QStringList{"row 1 (line 2), field 'low': 'cold' is not a temperature"};
    // The quotes keep "8,5" in one cell, so the cell is refused as a temperature and not split
    // into two fields.
    QTest::newRow("decimal comma") << row("027700000001,0,2,\"8,5\",0,") << true
                                   << QStringList{
                                          "field 'high': '8,5' is not a temperature in °C (a decimal number "
                                          "with a point"};
    // Exponent notation is refused even though 1e1 is a number.
    QTest::newRow("exponent") << row("027700000001,0,2,1e1,0,") << true << QStringList{"field 'high': '1e1'"};
    // High must be strictly above low, so equal bounds are refused.
    QTest::newRow("low equal to high") << row("027700000001,0,8,8,0,") << true
                                       << QStringList{
                                              "field 'high': the high limit 8 °C is not above the low limit 8 °C"};
    QTest::newRow("low above high") << row("027700000001,0,9,8,0,") << true << QStringList{"field 'high'"};
    // One row can give two messages: here low comes first, then high.
    QTest::newRow("beyond what a device reads")
        << row("027700000001,0,-128,128,0,") << true
        << QStringList{"field 'low': -128 °C is beyond what a device can read", "field 'high': 128 °C is beyond"};
    // Both empty bounds give one message that names both fields.
    QTest::newRow("both bounds empty") << row("027700000001,0,,,0,") << true
                                       << QStringList{"row 1 (line 2), fields 'low' and 'high': both are empty"};
    QTest::newRow("negative delay") << row("027700000001,0,2,8,-5m,") << true
                                    << QStringList{"field 'delay': '-5m': a delay cannot be negative"};
    QTest::newRow("delay without a unit") << row("027700000001,0,2,8,90,") << true
                                          << QStringList{"field 'delay': '90' has no unit: write 90s, 90m or 90h"};
    QTest::newRow("delay in days") << row("027700000001,0,2,8,2d,") << true
                                   << QStringList{"field 'delay': '2d' is not a delay (such as 90s, 15m, 1h, or 0)"};
    QTest::newRow("delay beyond a week") << row("027700000001,0,2,8,169h,") << true
                                         << QStringList{"field 'delay': '169h' is longer than a week"};
    // A delay too large to hold is refused as well, still naming the delay field.
    QTest::newRow("delay with no end") << row("027700000001,0,2,8,99999999999999999999s,") << true
                                       << QStringList{"field 'delay'"};
    // An empty delay is refused, while an empty deadband takes the default.
    QTest::newRow("empty delay") << row("027700000001,0,2,8,,") << true << QStringList{"field 'delay': '' is not"};
    QTest::newRow("negative deadband") << row("027700000001,0,2,8,0,-0.5") << true
                                       << QStringList{"field 'deadband': '-0.5': a deadband cannot be negative"};
    // The range is 3 - 2 = 1 °C, and the deadband of 1.5 °C is wider than that.
    QTest::newRow("deadband wider than the range")
        << row("027700000001,0,2,3,0,1.5") << true
        << QStringList{"field 'deadband': 1.5 °C is wider than the range, 1 °C"};
    // The default deadband is checked against the range too: 2.25 - 2 = 0.25 °C, which is less
    // than 0.5 °C.
    QTest::newRow("the default deadband wider than the range")
        << row("027700000001,0,2,2.25,0,") << true
        << QStringList{"field 'deadband': 0.5 °C (the default) is wider than the range, 0.25 °C"};
    QTest::newRow("sensor out of range") << row("027700000001,256,2,8,0,") << true
                                         << QStringList{"field 'sensor': '256' is not a sensor number (0 to 255)"};
    QTest::newRow("negative sensor") << row("027700000001,-1,2,8,0,") << true << QStringList{"field 'sensor': '-1'"};
    QTest::newRow("unknown device") << row("boiler,0,2,8,0,") << true
                                    << QStringList{"field 'device': no device in the inventory is named 'boiler'"};
    QTest::newRow("a name without an inventory")
        << row("freezer,0,2,8,0,") << false
        << QStringList{
               "field 'device': 'freezer' is not a MAC (12 hexadecimal digits, or six pairs joined by colons "
               "or dashes), and no inventory is given to name devices"};
    QTest::newRow("a short MAC") << row("0277000001,0,2,8,0,") << false << QStringList{"field 'device': '0277000001'"};
    // '02:77:00:00:00:0b' reads as a MAC, but the inventory also has it as the name of
    // 027700000003. Such a cell is refused, not resolved either way.
    QTest::newRow("a name that is another device's MAC")
        << row("02:77:00:00:00:0b,0,2,8,0,") << true
        << QStringList{"field 'device': '02:77:00:00:00:0b' is a MAC and also the name of the device 027700000003"};
    QTest::newRow("empty device") << row(",0,2,8,0,") << true << QStringList{"field 'device': the device is empty"};
    // Both cells resolve to the MAC 027700000002. The second row is blamed and the first row is
    // named.
    QTest::newRow("a MAC twice for one sensor, spelt two ways")
        << kHeader + "02:77:00:00:00:02,1,2,8,0,\nfreezer,1,2,9,0,\n"
        << true << QStringList{"row 2 (line 3), field 'sensor': 027700000002 sensor 1 has its limits already in row 1"};
    QTest::newRow("two rows for all sensors") << kHeader + "027700000002,*,2,8,0,\n027700000002,*,3,9,0,\n"
                                              << true
                                              << QStringList{
                                                     "row 2 (line 3), field 'sensor': 027700000002 has a row "
                                                     "for all its sensors (*) already in row 1"};
    // Every bad row gets its own message. Row 2 is good, so it adds none.
    QTest::newRow("every bad row named") << kHeader +
                                                "027700000002,0,x,8,0,\n027700000002,1,2,8,0,\n"
                                                "027700000002,2,2,8,5y,\n"
                                         << true
                                         << QStringList{"row 1 (line 2), field 'low'", "row 3 (line 4), field 'delay'"};
    // The field count is checked against the header, row by row.
    QTest::newRow("a field missing") << kHeader + "027700000002,0,2,8,0\n"
                                     << true << QStringList{"row 1 (line 2): 5 fields, the header has 6"};
    QTest::newRow("a field too many") << kHeader + "027700000002,0,2,8,0,0.5,x\n"
                                      << true
                                      << QStringList{"7 fields, the header has 6; quote a field that holds a comma"};
    QTest::newRow("unknown column") << QByteArray("device,sensor,low,high,delay,colour\n") << true
                                    << QStringList{"line 1: unknown column 'colour'"};
    // A missing deadband column is allowed (see the good files), but a missing sensor column is
    // refused.
    QTest::newRow("column missing") << QByteArray("device,low,high,delay\n") << true
                                    << QStringList{"line 1: the header has no 'sensor' column"};
    QTest::newRow("column twice") << QByteArray("device,sensor,low,high,delay,low\n") << true
                                  << QStringList{"line 1: the column 'low' is named twice"};
    // A file of blank lines counts as empty.
    QTest::newRow("empty file") << QByteArray("\r\n\n") << true << QStringList{"the limits file is empty"};
    QTest::newRow("a quote never closed") << kHeader + "\"027700000002,0,2,8,0,\n"
                                          << true << QStringList{"line 2: a quoted field is never closed"};
    QTest::newRow("a bell") << row("027700000002,0,2,8,0,\a") << true
                            << QStringList{"line 2: holds the control character U+0007"};
    // A tab counts as a control character. It is not taken as padding.
    QTest::newRow("a tab") << row("027700000002,0,2,\t8,0,") << true
                           << QStringList{"line 2: holds the control character U+0009"};
    QTest::newRow("a NUL byte") << kHeader + QByteArray("0277000000", 10) + QByteArray(1, '\0') + "2,0,2,8,0,\n"
                                << true << QStringList{"line 2: holds the control character U+0000"};
    // A carriage return is allowed only as part of a line end. On its own it is refused.
    QTest::newRow("a carriage return alone") << kHeader + "027700000002,0,2,8,0,\r027700000001,0,2,8,0,\n"
                                             << true << QStringList{"line 2: holds the control character U+000D"};
    // The bytes E2 80 AE are the UTF-8 form of U+202E. It is refused as a control character even
    // though it is not an ASCII one.
    QTest::newRow("a right-to-left override") << row("027700000002,0,2,8,0,\xE2\x80\xAE") << true
                                              << QStringList{"line 2: holds the control character U+202E"};
    QTest::newRow("not UTF-8") << kHeader + "027700000002,0,2,8,0,\n\xFF\xFE,0,2,8,0,\n"
                               << true << QStringList{"line 3 is not UTF-8 text"};
    // Each line that is not UTF-8 is reported, with the row and the field it falls in.
    QTest::newRow("every row that is not UTF-8, with its field")
        << kHeader + "027700000002,0,2,8,0,\xFF\n027700000001,\xC3,2,8,0,\n"
        << true
        << QStringList{"line 2 is not UTF-8 text (row 1 (line 2), field 'deadband')",
                       "line 3 is not UTF-8 text (row 2 (line 3), field 'sensor')"};
    QTest::newRow("a control character on the line a quoted field reaches")
        << kHeader + "027700000002,0,2,8,0,\"0.5\n\a\"\n"
        << true << QStringList{"line 3: holds the control character U+0007 (row 1 (line 2), field 'deadband')"};
    // The row already has six fields, and the 80 extra commas add 80 more. 86 fields are over the
    // limit of 64.
    QTest::newRow("more fields than any limits file has") << row("027700000002,0,2,8,0," + QByteArray(80, ',')) << true
                                                          << QStringList{"line 2: more than 64 fields in one row"};
    // The cell holds 1 << 20 = 1048576 digits. The message quotes only its start, ending in an
    // ellipsis.
    QTest::newRow("a megabyte cell is not repeated whole")
        << row(QByteArray("027700000002,0,") + QByteArray(1 << 20, '7') + ",8,0,") << true
        << QStringList{"field 'low': '7777777777777777777777777777777777777777…' is not a temperature"};
    // The content is only a header and blank lines, which would be read as no limits. The refusal
    // can therefore only come from the size, 16 × 1024 × 1024 bytes.
    QTest::newRow("larger than 16 MiB") << kHeader + QByteArray(16 * 1024 * 1024, '\n') << true
                                        << QStringList{"the limits are larger than 16777216 bytes"};
    // 200 rows, each with a bad low bound, so each one gives a message.
    QByteArray many = kHeader;
    for (int i = 0; i < 200; ++i) many += "027700000002,0,x,8,0,\n";
    // The first kShown messages each name their row, and row i is on line i + 1. One more line
    // counts the rest: 200 - 190 means kShown is 10 here.
    QStringList capped;
    for (int i = 1; i <= TErrorLines::kShown; ++i)
      capped << QStringLiteral("row %1 (line %2), field 'low'").arg(i).arg(i + 1);
    QTest::newRow("messages stop at ten") << many << true << (capped << "... and 190 more errors");
  }
  // The counts are compared first, so an extra or a missing message fails. Then each message must
  // hold its text, in order.
  void badFile_isRefusedNamingRowAndField() {
    QFETCH(QByteArray, file);
    QFETCH(bool, withInventory);
    QFETCH(QStringList, named);
    const QStringList messages = Refusal(file, withInventory);
    QCOMPARE(messages.size(), named.size());
    for (int i = 0; i < named.size(); ++i)
      QVERIFY2(messages[i].contains(named[i]), qPrintable(messages[i] + " lacks " + named[i]));
  }

  void sensorsRow_winsOverTheDevicesRow() {
    // No inventory is passed, because every device is given as a MAC.
    const TLimitsTable table =
        ParseLimits(kHeader + "027700000001,2,,27,0,\n027700000001,*,2,8,0,\n027700000002,1,-30,-18,0,\n", nullptr);
    const TMacBytes cold{0x02, 0x77, 0, 0, 0, 1}, freezer{0x02, 0x77, 0, 0, 0, 2}, other{0x02, 0x77, 0, 0, 0, 9};
    // Sensor 2 has its own row, so that row wins over the '*' row.
    QCOMPARE(table.Find(cold, 2)->High, 27.0);
    // The sensor row's empty low bound stays empty. It is not filled from the '*' row's low of 2,
    // so the two rows are not merged.
    QCOMPARE(table.Find(cold, 2)->Low, std::nullopt);
    QCOMPARE(table.Find(cold, 0)->High, 8.0);
    // The '*' row covers every other sensor, up to 255.
    QCOMPARE(table.Find(cold, 255)->High, 8.0);
    QCOMPARE(table.Find(freezer, 1)->High, -18.0);
    // The freezer has no '*' row, so sensors without a row of their own find nothing.
    QVERIFY(!table.Find(freezer, 0));
    QVERIFY(!table.Find(other, 1));
  }

  // The file has a size but nothing written in it. The refusal by size shows that the file is not
  // read before its size is checked.
  void hugeFile_isRefusedByItsSizeBeforeItIsRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath("limits.csv");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(100 * 1000 * 1000));  // sparse: nothing is written
    file.close();
    try {
      ReadLimits(path, nullptr);
      QFAIL("a 100 MB file was taken");
    } catch (const TFleetError& e) {
      // Messages from a file hold its path in the text.
      QCOMPARE(e.Messages, QStringList{QStringLiteral("the limits %1 are larger than 16777216 bytes").arg(path)});
    }
  }

  // A file that cannot be opened gives a message starting with its path. Errors in the content are
  // prefixed with the path and ": ".
  void fileMessages_nameTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("limits.csv");
    try {
      ReadLimits(path, nullptr);
      QFAIL("a missing file was taken");
    } catch (const TFleetError& e) {
      QVERIFY2(e.Messages.value(0).startsWith("cannot read the limits " + path), qPrintable(e.Messages.value(0)));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kHeader + "027700000001,0,2,x,0,\n");
    file.close();
    try {
      ReadLimits(path, nullptr);
      QFAIL("a bad file was taken");
    } catch (const TFleetError& e) {
      QCOMPARE(e.Messages.size(), 1);
      QVERIFY2(e.Messages[0].startsWith(path + ": row 1 (line 2), field 'high'"), qPrintable(e.Messages[0]));
    }
  }
};

QTEST_GUILESS_MAIN(TLimitsFileTest)
#include "tst_limits_file.moc"
