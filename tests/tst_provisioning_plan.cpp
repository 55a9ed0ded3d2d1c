// SPDX-License-Identifier: GPL-3.0-or-later
// The provisioning plan: which plans are refused (and how the refusal names the row and field),
// and which set commands a device needs to match its row.
#include "fleet/ProvisioningPlan.h"
#include "support/ConfigurationReply.h"

#include <QtTest>

namespace {

// The "already so" row below, with host port 2222, server collector.lan, server port 8283 and
// interval 1, produces no frames, so this reply already holds those values.
std::vector<TReplyRecord> Configuration() { return ConfigurationReply(QStringLiteral("collector.lan"), 8283, 2222); }

// Returns the refusal's messages, or an empty list when the plan is accepted; any other exception
// propagates.
QStringList Refusal(const QString& plan) {
  try {
    ParsePlan(plan);
  } catch (const TFleetError& e) {
    return e.Messages;
  }
  return {};
}

// Each command is encoded and rendered as uppercase hex, two zero-padded digits per byte, so byte
// 5 becomes "05".
QStringList Frames(const std::vector<TPlanChange>& changes) {
  QStringList frames;
  for (const TPlanChange& c : changes) {
    QString hex;
    for (const std::uint8_t b : EncodeCommand(c.Command)) hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    frames << hex.toUpper();
  }
  return frames;
}

}  // namespace

class TProvisioningPlanTest : public QObject {
  Q_OBJECT

 private slots:
  // Messages are counted and matched in order, each against one expected substring.
  void badPlans_areRefusedNamingRowAndField_data() {
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("named");  // texts that each message must hold, one message each
    QTest::newRow("octet above 255") << "mac,address\n027700000005,10.77.8.256\n"
                                     << QStringList{"row 1 (line 2), field 'address': '256'"};
    QTest::newRow("short mac") << "mac,interval\n0277,5\n" << QStringList{"row 1 (line 2), field 'mac': '0277'"};
    // With an empty MAC, the message names the field, and the test does not check the row.
    QTest::newRow("empty mac") << "mac,interval\n,5\n" << QStringList{"field 'mac'"};
    QTest::newRow("port not a number") << "mac,host_port\n027700000005,http\n"
                                       << QStringList{"field 'host_port': 'http' is not a valid integer value"};
    QTest::newRow("port above 65535") << "mac,server_port\n027700000005,70000\n"
                                      << QStringList{"field 'server_port': '70000'"};
    QTest::newRow("interval above 255") << "mac,interval\n027700000005,256\n" << QStringList{"field 'interval'"};
    QTest::newRow("name too long") << "mac,server\n027700000005," + QString(90, 'n') + "\n"
                                   << QStringList{"field 'server': The server name has 90 characters"};
    QTest::newRow("unknown column") << "mac,colour\n027700000005,red\n" << QStringList{"unknown column 'colour'"};
    QTest::newRow("no mac column") << "address\n10.77.8.1\n" << QStringList{"no 'mac' column"};
    QTest::newRow("cells missing") << "mac,address,mask\n027700000005,10.77.8.1\n"
                                   << QStringList{"row 1 (line 2): 2 cells, the header has 3"};
    // A repeated MAC is refused on its second row, and the message names the first.
    QTest::newRow("mac twice") << "mac,interval\n027700000005,5\n027700000005,6\n"
                               << QStringList{"row 2 (line 3), field 'mac': 027700000005 is already in row 1"};
    // Parsing goes on after a bad row and reports each bad row, skipping the valid row 2; row 3's
    // empty address is not reported, since empty cells leave a value unset.
    QTest::newRow("every bad row named") << "mac,address\n027700000005,1.2.3\n027700000006,10.77.8.2\nzz,\n"
                                         << QStringList{"row 1 (line 2), field 'address'",
                                                        "row 3 (line 4), field 'mac'"};
    QTest::newRow("empty") << "\n\n" << QStringList{"the plan is empty"};
    QTest::newRow("header only") << "mac,address\n" << QStringList{"lists no device"};
    QTest::newRow("hexadecimal number") << "mac,interval\n027700000005,0x10\n"
                                        << QStringList{"field 'interval': '0x10' is not written in decimal"};
    QTest::newRow("hexadecimal octet") << "mac,address\n027700000005,10.77.0.0x1F\n"
                                       << QStringList{"field 'address': '10.77.0.0x1F' is not written in decimal"};
    // The expected text is cut at "neither", so only that prefix of the message is checked.
    QTest::newRow("hexadecimal server address") << "mac,server\n027700000005,10.0.0.$1F\n"
                                                << QStringList{"field 'server': '10.0.0.$1F' is neither"};
    QTest::newRow("address 0.0.0.0") << "mac,address\n027700000005,0.0.0.0\n"
                                     << QStringList{"field 'address': 0.0.0.0 cannot be a device's address"};
    QTest::newRow("gateway 255.255.255.255") << "mac,gateway\n027700000005,255.255.255.255\n"
                                             << QStringList{"field 'gateway': 255.255.255.255 cannot be a gateway"};
    QTest::newRow("mask with a hole") << "mac,mask\n027700000005,255.0.255.0\n"
                                      << QStringList{"field 'mask': 255.0.255.0 is not a usable subnet mask"};
    QTest::newRow("mask 0.0.0.0") << "mac,mask\n027700000005,0.0.0.0\n" << QStringList{"field 'mask': 0.0.0.0"};
    QTest::newRow("network address") << "mac,address,mask\n027700000005,10.77.16.0,255.255.240.0\n"
                                     << QStringList{"field 'address': 10.77.16.0 is the network address"};
    QTest::newRow("broadcast address") << "mac,address,mask\n027700000005,10.77.31.255,255.255.240.0\n"
                                       << QStringList{"field 'address': 10.77.31.255 is the broadcast address"};
    QTest::newRow("gateway outside the subnet")
        << "mac,address,gateway,mask\n027700000005,10.77.8.1,10.78.0.1,255.255.240.0\n"
        << QStringList{"field 'gateway': 10.78.0.1 lies outside the device's subnet"};
    QTest::newRow("two rows, one address")
        << "mac,address\n027700000005,10.77.8.1\n027700000006,10.77.8.1\n"
        << QStringList{"row 2 (line 3), field 'address': 10.77.8.1 is already given to row 1"};
    QTest::newRow("quote never closed") << "mac,server\n027700000005,\"collector.lan\n"
                                        << QStringList{"line 2: a quoted field is never closed"};
    QTest::newRow("stray quote") << "mac,server\n027700000005,coll\"ector\n" << QStringList{"line 2: a quote inside"};
    // Hostile sizes: each refused in a few lines, whatever the file holds.
    QTest::newRow("a 16 MiB header of commas") << QString(int(kMaxPlanBytes) - 1, ',') + "\n"
                                               << QStringList{"line 1: more than 64 fields in one row"};
    // After the MAC, this row adds kMaxPlanColumns commas, so it has more fields than allowed.
    QTest::newRow("a row of commas") << "mac,interval\n027700000005," + QString(kMaxPlanColumns, ',') + "\n"
                                     << QStringList{"line 2: more than 64 fields in one row"};
    // Every row has a bad MAC, but only the first ten are named, each on line row+1 because of the
    // header, followed by one line counting the rest.
    QStringList firstTen;
    QString everyRowBad = QStringLiteral("mac,interval\n");
    for (int row = 1; row <= kMaxPlanRows; ++row) {
      everyRowBad += QStringLiteral("zz,1\n");
      if (row <= 10) firstTen << QStringLiteral("row %1 (line %2), field 'mac'").arg(row).arg(row + 1);
    }
    QTest::newRow("a bad cell in every row")
        << everyRowBad << firstTen + QStringList{QStringLiteral("... and %1 more errors").arg(kMaxPlanRows - 10)};
  }
  // On failure, the actual message is printed so the mismatch can be seen.
  void badPlans_areRefusedNamingRowAndField() {
    QFETCH(QString, plan);
    QFETCH(QStringList, named);
    const QStringList messages = Refusal(plan);
    QCOMPARE(messages.size(), named.size());
    for (int i = 0; i < named.size(); ++i) QVERIFY2(messages[i].contains(named[i]), qPrintable(messages[i]));
  }

  // Bytes of another encoding are refused, not sent to a device as replacement characters.
  void planNotUtf8_isRefusedNamingTheField_data() {
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QString>("named");
    // 0xE9 alone is not valid UTF-8, and 0xC3 at the end of a cell starts a sequence that never
    // finishes.
    QTest::newRow("Latin-1 server name") << QByteArray("mac,server\n027700000005,caf\xe9.lan\n")
                                         << "row 1 (line 2), field 'server': not UTF-8 text";
    QTest::newRow("cut sequence in a name")
        << QByteArray("mac,name\n027700000005,boiler\xc3\n") << "row 1 (line 2), field 'name': not UTF-8 text";
    QTest::newRow("header") << QByteArray("mac,\xffinterval\n027700000005,5\n")
                            << "line 1, column 2: the header is not UTF-8 text";
  }
  void planNotUtf8_isRefusedNamingTheField() {
    QFETCH(QByteArray, plan);
    QFETCH(QString, named);
    try {
      // ParsePlanBytes takes the raw bytes, so the encoding check happens per field before any
      // text conversion; reaching QFAIL means nothing was refused.
      ParsePlanBytes(plan);
      QFAIL("the plan was taken");
    } catch (const TFleetError& e) {
      // Only the first message is checked.
      QVERIFY2(e.Messages.size() >= 1 && e.Messages[0].contains(named), qPrintable(e.Text()));
    }
  }

  void goodPlan_readsEveryColumn_spreadsheetStyle() {
    // A byte-order mark, CRLF line ends, blanks around cells and a blank line are a spreadsheet's, not errors.
    const auto rows =
        ParsePlan(QStringLiteral("\uFEFFMAC, address ,gateway,mask,host_port,server,server_port,interval\r\n"
                                 "0a1b2c3d4e5f, 10.0.0.9 ,10.0.0.1,255.0.0.0,2223,10.0.0.2,80,5\r\n"
                                 "\r\n"
                                 "027700000005,,,,,collector.lan,,\r\n"));
    QCOMPARE(rows.size(), std::size_t(2));
    // The header "MAC" is matched without regard to case, and the MAC text is uppercased.
    QCOMPARE(rows[0].MacText, QStringLiteral("0A1B2C3D4E5F"));
    QCOMPARE(rows[0].Address, (std::optional<TIpv4Bytes>{{10, 0, 0, 9}}));
    QCOMPARE(rows[0].HostPort, std::optional<std::uint16_t>(2223));
    // A dotted server becomes address bytes, while a name stays as raw bytes, as in the second
    // row.
    QVERIFY(std::holds_alternative<TIpv4Bytes>(*rows[0].Server));
    QCOMPARE(rows[0].Interval, std::optional<std::uint8_t>(5));
    QCOMPARE(rows[1].Row, 2);
    QCOMPARE(rows[1].Line, 4);
    // Empty cells leave their optional fields unset, so those values will be taken from the
    // device.
    QVERIFY(!rows[1].Address && !rows[1].ServerPort && !rows[1].Interval);
    QCOMPARE(std::get<QByteArray>(*rows[1].Server), QByteArray("collector.lan"));
  }

  // A quoted cell is one value: its quotes are CSV's, never the device's.
  void quotedCells_areReadAsRfc4180() {
    const auto rows =
        ParsePlan(QStringLiteral("mac,server,server_port\n"
                                 "027700000005,\"collector.lan\",8283\n"
                                 "027700000006,\"a,b\"\"c\",\"80\"\n"));
    QCOMPARE(std::get<QByteArray>(*rows[0].Server), QByteArray("collector.lan"));
    // Inside quotes a comma is data and a doubled quote is one quote, so "a,b""c" reads as a,b"c.
    QCOMPARE(std::get<QByteArray>(*rows[1].Server), QByteArray("a,b\"c"));
    // Quoting a number does not stop it being read as a port.
    QCOMPARE(rows[1].ServerPort, std::optional<std::uint16_t>(80));
  }

  // A plan larger than a /16 of devices is refused before its rows are checked.
  void tooManyRows_areRefused() {
    QString plan = QStringLiteral("mac,interval\n");
    // That is kMaxPlanRows+1 rows, each with a distinct well-formed MAC, so only the row count can
    // cause the refusal.
    for (int i = 0; i <= kMaxPlanRows; ++i) plan += QStringLiteral("02%1,5\n").arg(i, 10, 16, QLatin1Char('0'));
    const QStringList messages = Refusal(plan);
    // The single message shows no per-row errors were gathered.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains("more than 65536 rows"), qPrintable(messages[0]));
  }

  // Only what differs is sent; a value left out is taken from the device.
  void changes_onlyWhatDiffers_data() {
    QTest::addColumn<QString>("cells");  // after the MAC, in the columns below
    QTest::addColumn<QStringList>("frames");
    // A row matching the device produces no commands at all.
    QTest::newRow("already so") << ",,,2222,collector.lan,8283,1" << QStringList{};
    QTest::newRow("address only") << "10.77.8.1,,,,,," << QStringList{"EEBB010A4D08010A4D0FFEFFFFF000"};
    QTest::newRow("mask only") << ",,255.255.255.0,,,," << QStringList{"EEBB010A4D00050A4D0FFEFFFFFF00"};
    // Changing only the port still resends the server command, carrying the name already on the
    // device.
    QTest::newRow("server port keeps the name")
        << ",,,,,80," << QStringList{"EEBB03010D636F6C6C6563746F722E6C616E5000"};
    QTest::newRow("server by address") << ",,,,10.0.0.2,," << QStringList{"EEBB03020A0000025B20"};
    // Several changes come out as separate frames in a fixed order: address, then host port, then
    // interval.
    QTest::newRow("all in order") << "10.77.8.1,,,2223,,,5"
                                  << QStringList{"EEBB010A4D08010A4D0FFEFFFFF000", "EEBB02AF08", "EEBB0505"};
  }
  void changes_onlyWhatDiffers() {
    QFETCH(QString, cells);
    QFETCH(QStringList, frames);
    const auto rows =
        ParsePlan("mac,address,gateway,mask,host_port,server,server_port,interval\n027700000005," + cells + "\n");
    // PlanChanges compares the row with the device's reported configuration and returns only the
    // commands for what differs.
    QCOMPARE(Frames(PlanChanges(rows[0], Configuration())), frames);
  }
};

QTEST_GUILESS_MAIN(TProvisioningPlanTest)
#include "tst_provisioning_plan.moc"
