// SPDX-License-Identifier: GPL-3.0-or-later
// The inventory file as the exporter and the fleet commands read it: hostile sizes and bytes
// that are not UTF-8, each refused in a few lines naming row and field.
#include "fleet/Inventory.h"

#include <QtTest>

namespace {

// The file's messages, each without the path in front.
QStringList Refusal(const QByteArray& bytes) {
  // Writes the bytes to a folder that is deleted on return and reads the file as an inventory. It
  // gives back the TFleetError messages with 'path: ' removed, and an empty list means the file
  // was accepted.
  QTemporaryDir folder;
  const QString path = folder.filePath("inventory.csv");
  QFile file(path);
  // A short write would test other bytes than the row describes, so it stops the run.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
    qFatal("cannot write %s", qPrintable(path));
  file.close();
  try {
    ReadInventory(path);
  } catch (const TFleetError& e) {
    QStringList messages;
    // Copied first because remove changes the string it is called on.
    for (const QString& message : e.Messages) messages << QString(message).remove(path + ": ");
    return messages;
  }
  return {};
}

}  // namespace

class TInventoryTest : public QObject {
  Q_OBJECT

 private slots:
  void hostileFiles_areRefusedInAFewLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("named");  // texts that each message must hold, one message each
    // Under the size cap, 48 MiB of empty header cells was once read as an inventory of no device.
    QTest::newRow("a header of 48 MiB commas") << "mac,name" + QByteArray(48 * 1024 * 1024, ',') + "\n"
                                               << QStringList{"line 1: more than 256 fields in one row"};
    // Two cells plus kMaxInventoryColumns commas make kMaxInventoryColumns + 2 fields, which is
    // over the cap.
    QTest::newRow("a row of commas") << "mac,name\n027720000001,boiler" + QByteArray(kMaxInventoryColumns, ',')
                                     << QStringList{"line 2: more than 256 fields in one row"};
    QByteArray emptyRows = "mac,name\n";
    QStringList firstTen;
    for (int row = 1; row <= kMaxInventoryRows; ++row) {
      emptyRows += ",\n";
      if (row <= 5)
        firstTen << QStringLiteral("row %1 (line %2), field 'mac'").arg(row).arg(row + 1)
                 << QStringLiteral("row %1 (line %2), field 'name'").arg(row).arg(row + 1);
    }
    // Only ten messages, five rows of two, are spelt out; the other 2 × rows − 10 come as one
    // summary line.
    QTest::newRow("a row of empty cells, every row")
        << emptyRows
        << firstTen + QStringList{QStringLiteral("... and %1 more errors").arg(2 * kMaxInventoryRows - 10)};
    // The extra row sits on line rows + 2 and refuses the file as a whole.
    QTest::newRow("one row more than allowed")
        << emptyRows + ",\n"
        << QStringList{QStringLiteral("line %1: more than %2 rows").arg(kMaxInventoryRows + 2).arg(kMaxInventoryRows)};
    // 0xFC never occurs in UTF-8, so a lone Latin-1 ü is refused.
    QTest::newRow("Latin-1 name") << QByteArray("mac,name,location\n027720000001,K\xfchlraum,cellar\n")
                                  << QStringList{"row 1 (line 2), field 'name': not UTF-8 text"};
    // The literal breaks after the escape so that 'che' is not read as more hex digits of it.
    QTest::newRow("Latin-1 file") << QByteArray(
                                         "mac,name,location\n027720000001,boiler,cellar\n"
                                         "027720000002,K\xfchlraum,K\xfc"
                                         "che\n")
                                  << QStringList{"row 2 (line 3), field 'name': not UTF-8",
                                                 "row 2 (line 3), field 'location': not UTF-8"};
    QTest::newRow("bad byte in the mac") << QByteArray("mac,name\n02772000000\xff,boiler\n")
                                         << QStringList{"row 1 (line 2), field 'mac': not UTF-8"};
    QTest::newRow("bad byte in a column it ignores") << QByteArray("Mac,Name,Note\n027720000001,boiler,\xff\n")
                                                     << QStringList{"row 1 (line 2), field 'Note': not UTF-8"};
    // An empty header cell is named by its position.
    QTest::newRow("bad byte in an unnamed column") << QByteArray("mac,name,\n027720000001,boiler,\xff\n")
                                                   << QStringList{"row 1 (line 2), field 'column 3': not UTF-8"};
    // Header faults are named by line and column, not by row and field.
    QTest::newRow("bad byte in the header") << QByteArray("mac,name,lieu\xe9\n027720000001,boiler,cave\n")
                                            << QStringList{"line 1, column 3: the header is not UTF-8 text"};
    // 0xC3 opens a two-byte sequence that the line end cuts short.
    QTest::newRow("a sequence cut short")
        << QByteArray("mac,name\n027720000001,boiler\xc3\n") << QStringList{"row 1 (line 2), field 'name': not UTF-8"};
    // ED A0 80 encodes U+D800, a surrogate, which UTF-8 does not allow.
    QTest::newRow("an encoded surrogate") << QByteArray("mac,name\n027720000001,\xed\xa0\x80\n")
                                          << QStringList{"row 1 (line 2), field 'name': not UTF-8"};
  }
  void hostileFiles_areRefusedInAFewLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, named);
    const QStringList messages = Refusal(bytes);
    // On a count mismatch, up to twenty of the messages are printed.
    QVERIFY2(messages.size() == named.size(), qPrintable(messages.mid(0, 20).join(" | ")));
    for (int i = 0; i < named.size(); ++i) QVERIFY2(messages[i].contains(named[i]), qPrintable(messages[i]));
  }

  // A byte-order mark, CRLF line ends and a quoted field holding a comma still make one row with
  // its umlauts and comma kept.
  void utf8Text_isReadAsWritten() {
    QTemporaryDir folder;
    QFile file(folder.filePath("inventory.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Split so that 'che' and 'd' are not taken into the preceding escapes.
    file.write(
        "\xef\xbb\xbfmac,name,location\r\n027720000001,K\xc3\xbchlraum,\"K\xc3\xbc"
        "che, S\xc3\xbc"
        "d\"\r\n");
    file.close();
    const TInventory inventory = ReadInventory(file.fileName());
    QCOMPARE(inventory.Rows().size(), std::size_t(1));
    QCOMPARE(inventory.Rows().front().Name, QStringLiteral("Kühlraum"));
    QCOMPARE(inventory.Rows().front().Location, QStringLiteral("Küche, Süd"));
  }
};

QTEST_GUILESS_MAIN(TInventoryTest)
#include "tst_inventory.moc"
