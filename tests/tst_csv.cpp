// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/Csv.h"

#include <QtTest>

// Lets TCsvRow travel through QVariant, as QtTest data and comparisons need.
Q_DECLARE_METATYPE(TCsvRow)

class TCsvTest : public QObject {
  Q_OBJECT

 private slots:
  void readsRecords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("cells");
    QTest::addColumn<QList<int>>("lines");
    QTest::newRow("plain LF") << "a,b\n1,2\n" << QList<QStringList>{{"a", "b"}, {"1", "2"}} << QList<int>{1, 2};
    QTest::newRow("CRLF, no final break")
        << "a,b\r\n1,2" << QList<QStringList>{{"a", "b"}, {"1", "2"}} << QList<int>{1, 2};
    QTest::newRow("quoted comma and quote") << "x\n\"a,\"\"b\"\"\"\n"
                                            << QList<QStringList>{{"x"}, {"a,\"b\""}} << QList<int>{1, 2};
    QTest::newRow("line break inside quotes")
        << "x,y\n\"one\r\ntwo\",3\nz,4\n"
        << QList<QStringList>{{"x", "y"}, {"one\r\ntwo", "3"}, {"z", "4"}} << QList<int>{1, 2, 4};
    QTest::newRow("BOM and blank lines") << QString(QChar(0xFEFF)) + "a\n\n\r\nb\n"
                                         << QList<QStringList>{{"a"}, {"b"}} << QList<int>{1, 4};
    QTest::newRow("empty fields") << ",,\n" << QList<QStringList>{{"", "", ""}} << QList<int>{1};
    QTest::newRow("quoted empty") << "\"\",x\n" << QList<QStringList>{{"", "x"}} << QList<int>{1};
    // kMaxCsvCells - 1 commas make exactly kMaxCsvCells empty fields, the most a row may hold.
    QTest::newRow("as many fields as allowed")
        << QString(kMaxCsvCells - 1, ',') << QList<QStringList>{QStringList(kMaxCsvCells, QString())} << QList<int>{1};
    QTest::newRow("lone CR is data") << "a\rb,c\n" << QList<QStringList>{{"a\rb", "c"}} << QList<int>{1};
  }
  void readsRecords() {
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, cells);
    QFETCH(QList<int>, lines);
    // The limit of 100 records is well above any row in this table.
    const std::vector<TCsvRow> rows = ReadCsv(text, 100);
    QCOMPARE(qsizetype(rows.size()), cells.size());
    for (qsizetype i = 0; i < cells.size(); ++i) {
      QCOMPARE(rows[std::size_t(i)].Cells, cells[i]);
      QCOMPARE(rows[std::size_t(i)].Line, lines[i]);
    }
  }

  // Each message must start with "line N: " and have more text after it, where N is the line of
  // the fault.
  void refusesBrokenText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");
    QTest::newRow("never closed") << "a\n\"open,b\nc\n" << 2;
    QTest::newRow("quote inside a field") << "a\nab\"c\n" << 2;
    QTest::newRow("text after closing quote") << "a\n\"ab\"c\n" << 2;
    QTest::newRow("too many rows") << "h\n1\n2\n3\n" << 4;
    QTest::newRow("more fields than allowed") << "h\n" + QString(kMaxCsvCells, ',') + "\n" << 2;
    // A row of commas is millions of empty cells unless the count stops it.
    QTest::newRow("16 MiB of commas") << QString(16 * 1024 * 1024, ',') << 1;
    QTest::newRow("fields past a quoted line break") << "h\n\"a\nb\"" + QString(kMaxCsvCells, ',') << 3;
  }
  void refusesBrokenText() {
    QFETCH(QString, text);
    QFETCH(int, line);
    try {
      ReadCsv(text, 3);
      QFAIL("read without complaint");
    } catch (const TFleetError& e) {
      QCOMPARE(e.Messages.size(), 1);
      const QString lineSaid = QStringLiteral("line %1: ").arg(line);
      QVERIFY2(e.Messages[0].startsWith(lineSaid) && e.Messages[0].size() > lineSaid.size(), qPrintable(e.Messages[0]));
    }
  }

  // Each cell is decoded alone: a bad byte is known by its cell, and the next cell reads clean.
  void notUtf8Cells_areMarkedByIndex_data() {
    // Columns are the raw bytes, the decoded cells, and the indexes of the cells that were not
    // valid UTF-8.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QList<int>>("notUtf8");
    QTest::newRow("UTF-8") << QByteArray("K\xc3\xbchlraum,\xe2\x82\xac") << QStringList{"Kühlraum", "€"}
                           << QList<int>{};
    QTest::newRow("Latin-1 byte") << QByteArray("a,caf\xe9,c") << QStringList{"a", "caf\uFFFD", "c"} << QList<int>{1};
    QTest::newRow("a sequence cut at the field's end")
        << QByteArray("\xc3,ok") << QStringList{"\uFFFD", "ok"} << QList<int>{0};
    // Each invalid byte becomes its own replacement character: two for the overlong pair and three
    // for the encoded surrogate.
    QTest::newRow("overlong slash") << QByteArray("x,\xc0\xaf") << QStringList{"x", "\uFFFD\uFFFD"} << QList<int>{1};
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80,x") << QStringList{"\uFFFD\uFFFD\uFFFD", "x"}
                                       << QList<int>{0};
    QTest::newRow("inside quotes") << QByteArray("\"a,\xff\",b") << QStringList{"a,\uFFFD", "b"} << QList<int>{0};
    QTest::newRow("two bad cells") << QByteArray("\xff,x,\xfe") << QStringList{"\uFFFD", "x", "\uFFFD"}
                                   << QList<int>{0, 2};
    // Only the file's first three bytes are a byte order mark; inside a field they are text.
    QTest::newRow("mark inside a field") << QByteArray(
                                                "\xef\xbb\xbf"
                                                "a,\xef\xbb\xbf"
                                                "b")
                                         << QStringList{"a", QChar(0xFEFF) + QStringLiteral("b")} << QList<int>{};
  }
  void notUtf8Cells_areMarkedByIndex() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, cells);
    QFETCH(QList<int>, notUtf8);
    // Reads straight from bytes, one record only; a second Next must report that no records are
    // left.
    TCsvReader reader(bytes, {1, 10});
    TCsvRow row;
    QVERIFY(reader.Next(row));
    QCOMPARE(row.Cells, cells);
    QCOMPARE(QList<int>(row.NotUtf8.begin(), row.NotUtf8.end()), notUtf8);
    QVERIFY(!reader.Next(row));
  }

  // Whatever a device sends comes back whole through a reader.
  void writtenFieldsReadBack_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "collector.lan";
    QTest::newRow("CR alone") << "x\ry";
    QTest::newRow("LF") << "x\ny";
    QTest::newRow("comma and quote") << "a,\"b\"";
    QTest::newRow("control bytes") << QString::fromLatin1("\r\t\x01\x7f");
    QTest::newRow("blank ends") << " padded ";
    QTest::newRow("not ASCII") << QString::fromLatin1("\xff\xfe");
  }
  void writtenFieldsReadBack() {
    QFETCH(QString, field);
    // CsvRecord writes one record with its line ending. Quoting has to protect the CR alone, the
    // control bytes, the blank ends and the bytes beyond ASCII so the field reads back unchanged.
    const QString text = CsvRecord({"h1", "h2"}) + CsvRecord({field, "end"});
    const std::vector<TCsvRow> rows = ReadCsv(text, 10);
    QCOMPARE(rows.size(), std::size_t(2));
    QCOMPARE(rows[1].Cells, (QStringList{field, "end"}));
  }
};

// Creates a core application without a GUI.
QTEST_GUILESS_MAIN(TCsvTest)
#include "tst_csv.moc"
