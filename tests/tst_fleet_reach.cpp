// SPDX-License-Identifier: GPL-3.0-or-later
// Reaching devices behind a router and naming them: which targets and inventories are taken,
// which are refused (naming row and field), how plan rows find their device by name, and what
// the exporter shows of an inventory.
#include "exporter/ExporterOptions.h"
#include "exporter/core/InventorySnapshot.h"
#include "exporter/core/MetricsText.h"
#include "fleet/DiscoveryTargets.h"
#include "fleet/FleetReach.h"
#include "fleet/Inventory.h"
#include "fleet/PlanNames.h"

#include <QtTest>

namespace {

QStringList InventoryRefusal(const QString& text) {
  try {
    ParseInventory(text);
  } catch (const TInventoryError& e) {
    return e.Messages;
  }
  return {};
}

// Each expected text in its own message, in order.
void CompareMessages(const QStringList& messages, const QStringList& named) {
  QVERIFY2(messages.size() == named.size(), qPrintable(messages.join(" | ")));
  for (int i = 0; i < named.size(); ++i) QVERIFY2(messages[i].contains(named[i]), qPrintable(messages[i]));
}

const QString kInventory = QStringLiteral(
    "mac,name,location,owner\n"
    "02:77:20:00:00:01,boiler,cellar,ops\n"
    "027720000002,freezer,\"kitchen, north wall\",ops\n"
    "02-77-30-00-00-01,attic,roof,\n");

}  // namespace

class TFleetReachTest : public QObject {
  Q_OBJECT

 private slots:
  void scanTargets_coverTheHostAddressesOfTheRange_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("/24") << "10.20.0.0/24"
                         << "10.20.0.1"
                         << "10.20.0.254";
    QTest::newRow("/16, the widest") << "172.16.0.0/16"
                                     << "172.16.0.1"
                                     << "172.16.255.254";
    QTest::newRow("/30") << "10.20.0.8/30"
                         << "10.20.0.9"
                         << "10.20.0.10";
    QTest::newRow("/31: both") << "10.20.0.8/31"
                               << "10.20.0.8"
                               << "10.20.0.9";
    QTest::newRow("/32: one") << "10.20.0.7/32"
                              << "10.20.0.7"
                              << "10.20.0.7";
  }
  void scanTargets_coverTheHostAddressesOfTheRange() {
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, last);
    const TDiscoveryTarget target = ScanTarget(text);
    QCOMPARE(FleetAddressText(target.First), first);
    QCOMPARE(FleetAddressText(target.Last), last);
    QCOMPARE(target.Text, text);
  }

  void badTargets_areRefusedSayingWhy_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::newRow("scan wider than /16") << "--scan"
                                         << "10.0.0.0/15"
                                         << "at most a /16";
    QTest::newRow("scan with host bits") << "--scan"
                                         << "10.20.0.5/24"
                                         << "starts at 10.20.0.0/24";
    QTest::newRow("scan without prefix") << "--scan"
                                         << "10.20.0.0"
                                         << "such as 10.20.0.0/24";
    QTest::newRow("scan, empty prefix") << "--scan"
                                        << "10.20.0.0/"
                                        << "such as";
    QTest::newRow("scan, prefix not a number") << "--scan"
                                               << "10.20.0.0/x4"
                                               << "such as";
    QTest::newRow("scan, signed prefix") << "--scan"
                                         << "10.20.0.0/+24"
                                         << "such as";
    QTest::newRow("scan, prefix above 32") << "--scan"
                                           << "10.20.0.0/33"
                                           << "such as";
    QTest::newRow("scan, octet above 255") << "--scan"
                                           << "10.256.0.0/24"
                                           << "such as";
    QTest::newRow("scan of loopback") << "--scan"
                                      << "127.0.0.0/24"
                                      << "loopback";
    QTest::newRow("scan of multicast") << "--scan"
                                       << "239.1.0.0/16"
                                       << "multicast";
    QTest::newRow("broadcast, not an address") << "--broadcast"
                                               << "10.20.0"
                                               << "such as 10.20.0.255";
    QTest::newRow("broadcast, leading zero") << "--broadcast"
                                             << "10.20.0.0255"
                                             << "such as";
    QTest::newRow("broadcast, the local one") << "--broadcast"
                                              << "255.255.255.255"
                                              << "not a directed broadcast";
    QTest::newRow("broadcast, multicast") << "--broadcast"
                                          << "224.0.0.1"
                                          << "not a directed broadcast";
  }
  void badTargets_areRefusedSayingWhy() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, said);
    TReachOptions options;
    try {
      TakeReachOption(
          option, [&] { return text; }, options);
      QFAIL("taken");
    } catch (const TReachError& e) {
      QVERIFY2(e.Message.contains(said) && e.Message.contains(option), qPrintable(e.Message));
    }
    QVERIFY(options.Targets.empty());
  }

  void reachOptions_areTakenAlikeByTheExporter() {
    const TParsedOptions parsed = ParseExporterOptions(
        {"--broadcast", "10.30.0.255", "--scan=10.20.0.0/24", "--inventory", "/x.csv", "--only-inventory"});
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    QCOMPARE(parsed.Options.Reach.Targets.size(), std::size_t(2));
    QCOMPARE(parsed.Options.Reach.Targets[0], BroadcastTarget("10.30.0.255"));
    QCOMPARE(parsed.Options.Reach.Targets[1], ScanTarget("10.20.0.0/24"));
    QCOMPARE(parsed.Options.Reach.InventoryFile, QStringLiteral("/x.csv"));
    QVERIFY(parsed.Options.Reach.OnlyInventory);

    const TParsedOptions bad = ParseExporterOptions({"--scan", "10.0.0.0/8"});
    QCOMPARE(int(bad.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(bad.Error).contains("at most a /16"), bad.Error.c_str());
    const TParsedOptions alone = ParseExporterOptions({"--only-inventory"});
    QCOMPARE(int(alone.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(alone.Error).contains("needs --inventory"), alone.Error.c_str());
    const TParsedOptions nothing = ParseExporterOptions({"--no-local-broadcast"});
    QCOMPARE(int(nothing.Action), int(TExporterAction::Refuse));
  }

  void inventory_readsEverySpellingAndIgnoresMoreColumns() {
    const TInventory inventory = ParseInventory(kInventory);
    QCOMPARE(inventory.Rows().size(), std::size_t(3));
    const TInventoryRow* boiler = inventory.ByMac({0x02, 0x77, 0x20, 0, 0, 1});
    QVERIFY(boiler);
    QCOMPARE(boiler->Name, QStringLiteral("boiler"));
    QCOMPARE(boiler->MacText, QStringLiteral("027720000001"));
    const TInventoryRow* freezer = inventory.ByName("freezer");
    QVERIFY(freezer);
    QCOMPARE(freezer->Location, QStringLiteral("kitchen, north wall"));
    QCOMPARE(inventory.ByName("attic")->MacText, QStringLiteral("027730000001"));
    QVERIFY(!inventory.ByName("cellar"));
    // Columns in any order and case; no location column at all.
    const TInventory bare = ParseInventory("Name,MAC\r\nhall,aa:BB:cc:dd:ee:0f\r\n");
    QCOMPARE(bare.Rows().front().MacText, QStringLiteral("AABBCCDDEE0F"));
    QCOMPARE(bare.Rows().front().Location, QString());
  }

  void badInventories_areRefusedWholeNamingRowAndField_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("named");  // texts that each message must hold, one message each
    QTest::newRow("empty") << "\n" << QStringList{"the inventory is empty"};
    QTest::newRow("no mac column") << "name,location\nboiler,cellar\n" << QStringList{"no 'mac' column"};
    QTest::newRow("no name column") << "mac,location\n027720000001,cellar\n" << QStringList{"no 'name' column"};
    QTest::newRow("column twice") << "mac,name,mac\n027720000001,a,027720000001\n"
                                  << QStringList{"line 1: the column 'mac' is named twice"};
    QTest::newRow("short mac") << "mac,name\n0277200000,boiler\n"
                               << QStringList{"row 1 (line 2), field 'mac': '0277200000' is not a MAC"};
    QTest::newRow("mixed separators") << "mac,name\n02:77-20:00:00:01,boiler\n" << QStringList{"field 'mac'"};
    QTest::newRow("not hexadecimal") << "mac,name\n02:77:20:00:00:0g,boiler\n" << QStringList{"field 'mac'"};
    QTest::newRow("mac twice, spelled apart")
        << "mac,name\n027720000001,boiler\n02:77:20:00:00:01,other\n"
        << QStringList{"row 2 (line 3), field 'mac': 027720000001 is already in row 1"};
    QTest::newRow("name empty") << "mac,name\n027720000001,  \n"
                                << QStringList{"row 1 (line 2), field 'name': the name is empty"};
    QTest::newRow("name twice") << "mac,name\n027720000001,boiler\n027720000002,boiler\n"
                                << QStringList{"row 2 (line 3), field 'name': 'boiler' is already the name of row 1"};
    QTest::newRow("name too long") << "mac,name\n027720000001," + QString(129, 'n') + "\n"
                                   << QStringList{"field 'name': the name is longer than 128"};
    QTest::newRow("control character") << "mac,name,location\n027720000001,boiler,\"cel\x01lar\"\n"
                                       << QStringList{"row 1 (line 2), field 'location': the location holds a control"};
    QTest::newRow("fields missing") << "mac,name,location\n027720000001,boiler\n"
                                    << QStringList{"row 1 (line 2): 2 fields, the header has 3"};
    QTest::newRow("fields more") << "mac,name\n027720000001,boiler,cellar\n"
                                 << QStringList{"row 1 (line 2): 3 fields, the header has 2; quote"};
    QTest::newRow("quote never closed") << "mac,name\n027720000001,\"boiler\n" << QStringList{"line 2: a quoted field"};
    QTest::newRow("every bad row named") << "mac,name\n027720000001,a\nzz,b\n027720000003,\n027720000004,d\n"
                                         << QStringList{"row 2 (line 3), field 'mac'", "row 3 (line 4), field 'name'"};
    QTest::newRow("a quoted line break counts its lines") << "mac,name,note\n027720000001,a,\"two\nlines\"\nbad,b,c\n"
                                                          << QStringList{"row 2 (line 4), field 'mac'"};
  }
  void badInventories_areRefusedWholeNamingRowAndField() {
    QFETCH(QString, text);
    QFETCH(QStringList, named);
    CompareMessages(InventoryRefusal(text), named);
  }

  void planRows_findTheirDeviceByName_data() {
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("withInventory");
    QTest::addColumn<QStringList>("macs");   // when taken
    QTest::addColumn<QStringList>("named");  // when refused
    QTest::newRow("by name") << "name,interval\nboiler,5\nattic,6\n"
                             << true << QStringList{"027720000001", "027730000001"} << QStringList{};
    QTest::newRow("by name or by mac") << "mac,name,interval\n,boiler,5\n027720000002,,6\n"
                                       << true << QStringList{"027720000001", "027720000002"} << QStringList{};
    QTest::newRow("both, agreeing") << "mac,name,interval\n027720000001,boiler,5\n"
                                    << true << QStringList{"027720000001"} << QStringList{};
    QTest::newRow("a name without an inventory")
        << "name,interval\nboiler,5\n"
        << false << QStringList{}
        << QStringList{"row 1 (line 2), field 'name': 'boiler' names a device, which needs --inventory"};
    QTest::newRow("an unknown name") << "name,interval\nboiler,5\ncellar,5\n"
                                     << true << QStringList{}
                                     << QStringList{
                                            "row 2 (line 3), field 'name': 'cellar' is not a name in the inventory"};
    QTest::newRow("both, disagreeing")
        << "mac,name,interval\n027720000002,boiler,5\n"
        << true << QStringList{}
        << QStringList{"the inventory gives 'boiler' the MAC 027720000001, the row 027720000002"};
    QTest::newRow("one device twice") << "mac,name,interval\n027720000001,,5\n,boiler,6\n"
                                      << true << QStringList{}
                                      << QStringList{"row 2 (line 3): 027720000001 is already in row 1"};
  }
  void planRows_findTheirDeviceByName() {
    QFETCH(QString, plan);
    QFETCH(bool, withInventory);
    QFETCH(QStringList, macs);
    QFETCH(QStringList, named);
    const TInventory inventory = ParseInventory(kInventory);
    std::vector<TPlanRow> rows = ParsePlan(plan);
    QStringList messages;
    try {
      ResolvePlanNames(rows, withInventory ? &inventory : nullptr);
    } catch (const TPlanError& e) {
      messages = e.Messages;
    }
    CompareMessages(messages, named);
    if (!named.isEmpty()) return;
    QStringList resolved;
    for (const TPlanRow& row : rows) resolved << row.MacText;
    QCOMPARE(resolved, macs);
  }

  void planRows_keyedByNameOnly_needOne() {
    try {
      ParsePlan("name,interval\nboiler,5\n,6\n");
      QFAIL("taken");
    } catch (const TPlanError& e) {
      QCOMPARE(e.Messages,
               QStringList{"row 2 (line 3), field 'name': the row names no device; give its mac or its name"});
    }
  }

  void planRows_needAMacOrAName() {
    try {
      ParsePlan("mac,name,interval\n,,5\n");
      QFAIL("taken");
    } catch (const TPlanError& e) {
      QVERIFY2(e.Messages.join("|").contains("row 1 (line 2), field 'mac'"), qPrintable(e.Messages.join("|")));
    }
  }

  void unlistedWarning_namesTheFirstTwentyThenCounts() {
    std::map<TMacBytes, std::uint32_t> refused;
    QCOMPARE(UnlistedWarning(refused), QString());
    refused[{2, 0x77, 0, 0, 0, 1}] = 0x0A140081;
    QCOMPARE(UnlistedWarning(refused),
             QStringLiteral("1 device(s) not in the inventory left alone: 027700000001 at 10.20.0.129"));
    for (std::uint8_t i = 2; i <= 25; ++i) refused[{2, 0x77, 0, 0, 0, i}] = 0x0A140080 + i;
    const QString warning = UnlistedWarning(refused);
    QVERIFY2(warning.startsWith("25 device(s) not in the inventory left alone: 027700000001 at 10.20.0.129, "),
             qPrintable(warning));
    QVERIFY2(warning.endsWith("027700000014 at 10.20.0.148, and 5 more"), qPrintable(warning));
  }

  void exposition_namesDevicesAndListsTheExpectedOnes() {
    TFleetSnapshot fleet;
    TDeviceSnapshot boiler;
    boiler.Address = "10.20.0.129";
    boiler.Mac = "027720000001";
    boiler.Firmware = "1.05";
    boiler.Up = true;
    TDeviceSnapshot stranger = boiler;
    stranger.Address = "10.20.0.140";
    stranger.Mac = "0277200000FF";
    fleet.Devices = {boiler, stranger};
    AddInventory(fleet, ParseInventory(kInventory), 4);
    const QString text = QString::fromStdString(RenderMetrics(fleet));
    const QStringList lines = text.split('\n');
    QVERIFY2(lines.contains("velmora_device_info{address=\"10.20.0.129\",mac=\"027720000001\",firmware=\"1.05\","
                            "name=\"boiler\",location=\"cellar\"} 1"),
             qPrintable(text));
    QVERIFY2(lines.contains("velmora_device_info{address=\"10.20.0.140\",mac=\"0277200000FF\",firmware=\"1.05\","
                            "name=\"\",location=\"\"} 1"),
             qPrintable(text));
    QVERIFY(lines.contains("velmora_device_expected{mac=\"027720000001\",name=\"boiler\",location=\"cellar\"} 1"));
    QVERIFY(lines.contains(
        "velmora_device_expected{mac=\"027720000002\",name=\"freezer\",location=\"kitchen, north wall\"} 1"));
    QVERIFY(lines.contains("velmora_device_expected{mac=\"027730000001\",name=\"attic\",location=\"roof\"} 1"));
    QVERIFY(lines.contains("# TYPE velmora_device_expected gauge"));
    QVERIFY(lines.contains("velmora_devices_unlisted 4"));
    // Without an inventory, none of it.
    fleet = {};
    fleet.Devices = {boiler};
    const QString plain = QString::fromStdString(RenderMetrics(fleet));
    QVERIFY(!plain.contains("expected") && !plain.contains("unlisted") && !plain.contains("name="));
  }
};

QTEST_GUILESS_MAIN(TFleetReachTest)
#include "tst_fleet_reach.moc"
