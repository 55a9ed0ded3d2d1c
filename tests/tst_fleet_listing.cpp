// SPDX-License-Identifier: GPL-3.0-or-later
// What find --all prints: one set of names across the table, the CSV and the JSON, and one rule
// for showing the text a device sends in the table.
#include "cli/ConfigReport.h"
#include "cli/FleetListing.h"
#include "fleet/Csv.h"

#include "support/Hex.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

namespace {

// A device as discovery leaves it, whose configuration reply names its server `serverName`.
TFleetDevice Device(const QByteArray& serverName) {
  const QByteArray datagram = FromHex("AA 55 00 00 01 0A 4D 00 05 0A 4D 0F FE FF FF F0 00 0A 4D 0F FE 00") +
                              "\x03\x01" + char(serverName.size()) + FromHex("5B 20") + serverName +
                              FromHex("01 AE 08 04 02 77 00 00 00 05 07 31 2E 30 35");
  TFleetDevice device;
  device.MacBytes = {0x02, 0x77, 0, 0, 0, 5};
  device.AddressValue = 0x0A4D0005;
  device.Address = QStringLiteral("10.77.0.5");
  device.ReplyPort = 3333;
  device.LocalAddress = QStringLiteral("192.168.77.2");
  // What the engine reads from the same reply for every listing.
  device.ConfiguredAddress = QStringLiteral("10.77.0.5");
  device.Firmware = QStringLiteral("1.05");
  device.Configuration =
      TStoredRecords(std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), std::size_t(datagram.size())));
  return device;
}

}  // namespace

class TFleetListingTest : public QObject {
  Q_OBJECT

 private slots:
  // Scripts read the CSV's and the JSON's names; the table's headings are the same words.
  void tableCsvAndJson_nameEachColumnAlike() {
    const TFleetDevice device = Device("collector.lan");
    const TFleetListing listing{&device};
    const std::vector<TCsvRow> csv = ReadCsv(FleetCsv(listing), 10);
    QCOMPARE(csv.size(), std::size_t(2));
    QCOMPARE(csv[0].Cells, FleetColumns());
    QVERIFY(FleetColumns().contains("reply_port") && FleetColumns().contains("server"));
    QCOMPARE(FleetTable(listing).section('\n', 0, 0).split(' ', Qt::SkipEmptyParts), FleetColumns());

    const QJsonObject object = QJsonDocument::fromJson(FleetJson(listing).toUtf8()).array()[0].toObject();
    for (int c = 0; c < FleetColumns().size(); ++c) {
      const QString key = FleetColumns()[c];
      QVERIFY2(object.contains(key), qPrintable(key));
      const QJsonValue value = object[key];
      const QString text = value.isBool()     ? QString(value.toBool() ? "true" : "false")
                           : value.isDouble() ? QString::number(value.toInteger())
                                              : value.toString();
      QCOMPARE(text, csv[1].Cells[c]);
    }
    QCOMPARE(object["server"].toString(), QStringLiteral("collector.lan"));
    QCOMPARE(object["server_name"].toString(), QStringLiteral("collector.lan"));
    QCOMPARE(object["reply_port"].toInt(), 3333);
  }

  void tableText_showsEveryTextApart_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "collector.lan"
                           << "collector.lan";
    QTest::newRow("line feed") << "a\nb"
                               << "a\\x0ab";
    QTest::newRow("backslash") << "a\\b"
                               << "a\\\\b";
    QTest::newRow("backslash, then a line feed") << "a\\\n"
                                                 << "a\\\\\\x0a";
    QTest::newRow("the text \\x0a") << "a\\x0a"
                                    << "a\\\\x0a";
    QTest::newRow("escape sequence") << "\x1b[2J"
                                     << "\\x1b[2J";
    QTest::newRow("DEL") << "\x7f"
                         << "\\x7f";
    QTest::newRow("C1 control") << QString(QChar(0x9b)) + "31m"
                                << "\\x9b31m";
    QTest::newRow("Latin-1 letter") << QString(QChar(0xe9)) << QString(QChar(0xe9));
  }
  void tableText_showsEveryTextApart() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(TableText(text), shown);
  }

  // find's report shows a device's texts as the table does: a server name cannot steer the terminal.
  void configText_showsADevicesTextApart() {
    const QString text = ConfigText({{QStringLiteral("server_name"), QJsonValue(QStringLiteral("a\x1b[2Jb"))},
                                     {QStringLiteral("interval"), QJsonValue(5)}});
    QCOMPARE(text, QStringLiteral("server_name: a\\x1b[2Jb\ninterval:    5\n"));
  }

  // A backslash before a line feed once read as the four characters \x0a.
  void table_keepsABackslashAndALineFeedApart() {
    const TFleetDevice broken = Device("a\\\nb");
    const TFleetDevice literal = Device("a\\x0ab");
    const QStringList rows = FleetTable({&broken, &literal}).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[1].contains(" a\\\\\\x0ab "), qPrintable(rows[1]));
    QVERIFY2(rows[2].contains(" a\\\\x0ab "), qPrintable(rows[2]));
  }
};

QTEST_GUILESS_MAIN(TFleetListingTest)
#include "tst_fleet_listing.moc"
