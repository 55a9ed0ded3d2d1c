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

// Returns the messages of a refused inventory, or an empty list when ParseInventory takes it. An
// empty expectation then checks that the text is accepted.
QStringList InventoryRefusal(const QString& text) {
  try {
    ParseInventory(text);
  } catch (const TFleetError& e) {
    return e.Messages;
  }
  return {};
}

// Each expected text in its own message, in order.
void CompareMessages(const QStringList& messages, const QStringList& named) {
  // The message counts must match. On failure, every message is shown joined by " | ".
  QVERIFY2(messages.size() == named.size(), qPrintable(messages.join(" | ")));
  // Each expected text must be in the message at the same position, so the order of messages
  // counts.
  for (int i = 0; i < named.size(); ++i) QVERIFY2(messages[i].contains(named[i]), qPrintable(messages[i]));
}

// The three MACs are spelled with colons, without separators and with dashes. An extra owner
// column must be ignored. The freezer's location is quoted because it holds a comma, and the
// attic's owner is empty.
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
    // A /24's network address .0 and broadcast .255 are left out, so the range runs from .1 to
    // .254.
    QTest::newRow("/24") << "10.20.0.0/24"
                         << "10.20.0.1"
                         << "10.20.0.254";
    QTest::newRow("/16, the widest") << "172.16.0.0/16"
                                     << "172.16.0.1"
                                     << "172.16.255.254";
    // A /30 spans .8 to .11, so its hosts are .9 and .10.
    QTest::newRow("/30") << "10.20.0.8/30"
                         << "10.20.0.9"
                         << "10.20.0.10";
    // A /31 keeps both addresses, with no network or broadcast address taken off.
    QTest::newRow("/31: both") << "10.20.0.8/31"
                               << "10.20.0.8"
                               << "10.20.0.9";
    // A /32 is the one address itself.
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
    // Text keeps the target as given, for messages.
    QCOMPARE(target.Text, text);
  }

  void badTargets_areRefusedSayingWhy_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    // A /15 is wider than the /16 limit.
    QTest::newRow("scan wider than /16") << "--scan"
                                         << "10.0.0.0/15"
                                         << "at most a /16";
    QTest::newRow("scan with host bits") << "--scan"
                                         << "10.20.0.5/24"
                                         << "starts at 10.20.0.0/24";
    QTest::newRow("scan without prefix") << "--scan"
                                         << "10.20.0.0"
                                         << "such as 10.20.0.0/24";
    // An empty, non-numeric, signed or oversized prefix, or an octet above 255, all get the same
    // "such as" hint.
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
    // Loopback and multicast ranges are refused by name.
    QTest::newRow("scan of loopback") << "--scan"
                                      << "127.0.0.0/24"
                                      << "loopback";
    QTest::newRow("scan of multicast") << "--scan"
                                       << "239.1.0.0/16"
                                       << "multicast";
    QTest::newRow("broadcast, not an address") << "--broadcast"
                                               << "10.20.0"
                                               << "such as 10.20.0.255";
    // A leading zero makes "0255" no valid octet, so the text is refused.
    QTest::newRow("broadcast, leading zero") << "--broadcast"
                                             << "10.20.0.0255"
                                             << "such as";
    // The limited broadcast and a multicast address are not directed broadcasts.
    QTest::newRow("broadcast, the local one") << "--broadcast"
                                              << "255.255.255.255"
                                              << "not a directed broadcast";
    QTest::newRow("broadcast, multicast") << "--broadcast"
                                          << "224.0.0.1"
                                          << "not a directed broadcast";
    QTest::newRow("scan of the unspecified network") << "--scan"
                                                     << "0.0.0.0/24"
                                                     << "the unspecified network";
    QTest::newRow("broadcast into the unspecified network") << "--broadcast"
                                                            << "0.1.2.255"
                                                            << "not a directed broadcast";
  }
  void badTargets_areRefusedSayingWhy() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, said);
    TReachOptions options;
    try {
      // The lambda supplies the option's value, as the next command-line word would.
      TakeReachOption(
          option, [&] { return text; }, options);
      // Reaching this line means nothing was thrown, which fails the row.
      QFAIL("taken");
    } catch (const TFleetError& e) {
      // The message must name both the option and the reason.
      QVERIFY2(e.Text().contains(said) && e.Text().contains(option), qPrintable(e.Text()));
    }
    // A refused target adds nothing to Targets.
    QVERIFY(options.Targets.empty());
  }

  // Overlapping targets are asked once; apart ones stay apart, in address order.
  void mergedTargets_askEachAddressOnce_data() {
    QTest::addColumn<QStringList>("given");  // "--scan X" or "--broadcast X"
    QTest::addColumn<QStringList>("runs");   // "first-last"
    // The /17 and the repeated /16 lie inside the first /16, so one run remains.
    QTest::newRow("one /16 twice and a /17 in it")
        << QStringList{"--scan 10.20.0.0/16", "--scan 10.20.0.0/17", "--scan 10.20.0.0/16"}
        << QStringList{"10.20.0.1-10.20.255.254"};
    // .128/25 lies inside the /24.
    QTest::newRow("overlapping halves") << QStringList{"--scan 10.20.0.0/24", "--scan 10.20.0.128/25"}
                                        << QStringList{"10.20.0.1-10.20.0.254"};
    // Runs come out in address order, whatever the order given.
    QTest::newRow("apart, out of order") << QStringList{"--scan 10.30.0.0/24", "--scan 10.20.0.0/24"}
                                         << QStringList{"10.20.0.1-10.20.0.254", "10.30.0.1-10.30.0.254"};
    QTest::newRow("a broadcast inside a scan")
        << QStringList{"--broadcast 10.20.1.255", "--scan 10.20.0.0/16"} << QStringList{"10.20.0.1-10.20.255.254"};
    QTest::newRow("a broadcast beside its segment's scan")
        << QStringList{"--scan 10.30.0.0/24", "--broadcast 10.30.0.255"}
        << QStringList{"10.30.0.1-10.30.0.254", "10.30.0.255-10.30.0.255"};
  }
  void mergedTargets_askEachAddressOnce() {
    QFETCH(QStringList, given);
    QFETCH(QStringList, runs);
    TReachOptions options;
    for (const QString& target : given) {
      const QStringList words = target.split(' ');
      // words[0] is the option and words[1] its value.
      TakeReachOption(
          words[0], [&] { return words[1]; }, options);
    }
    TFleetEngine::TOptions engine;
    ApplyReach(options, {}, engine);
    QStringList merged;
    for (const TDiscoveryTarget& t : engine.DiscoveryTargets)
      merged << FleetAddressText(t.First) + "-" + FleetAddressText(t.Last);
    QCOMPARE(merged, runs);
    // options.Targets keeps every target as given, unmerged. Only the engine's DiscoveryTargets
    // are merged.
    QCOMPARE(options.Targets.size(), std::size_t(given.size()));  // as given, for messages
  }

  // Targets that cannot answer on this host: no route, or the host itself.
  void targetProblems_refuseWhatNoRouteReachesAndThisHost_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("said");  // empty: fine
    QTest::newRow("routed scan") << "--scan"
                                 << "10.20.0.0/24"
                                 << "";
    QTest::newRow("routed broadcast") << "--broadcast"
                                      << "10.30.0.255"
                                      << "";
    // The message names the target and the first host that no route reaches, 10.99.0.1.
    QTest::newRow("unrouted scan") << "--scan"
                                   << "10.99.0.0/16"
                                   << "10.99.0.0/16: no route of this host reaches 10.99.0.1";
    QTest::newRow("half routed") << "--scan"
                                 << "10.20.0.0/23"
                                 << "no route of this host reaches 10.20.1.254";
    // A /32 of the host's own address is refused, and the message names its interface.
    QTest::newRow("this host") << "--scan"
                               << "192.168.77.2/32"
                               << "this host's own address (eth0)";
    QTest::newRow("this host as a broadcast") << "--broadcast"
                                              << "192.168.77.2"
                                              << "this host's own address";
    // A range that merely holds the host's address is taken.
    QTest::newRow("a range holding this host") << "--scan"
                                               << "192.168.77.0/24"
                                               << "";
  }
  void targetProblems_refuseWhatNoRouteReachesAndThisHost() {
    QFETCH(QString, option);
    QFETCH(QString, target);
    QFETCH(QString, said);
    const TDiscoveryTarget t = option == "--scan" ? ScanTarget(target) : BroadcastTarget(target);
    const TLocalAddress host{"eth0", *ParseDottedAddress("192.168.77.2"), ParseDottedAddress("255.255.255.0"), {}, true,
                             false};
    // Routes: the host's segment, and 10.20.0.0/24 and 10.30.0.0/24 by a router on it.
    const TRouteSource route = [](TIpv4Address to) -> std::optional<TIpv4Address> {
      const std::uint32_t a = to.HostOrder();
      // a >> 8 keeps the first three octets. The three values are 192.168.77, 10.20.0 and 10.30.0,
      // the routed /24s from the comment above. Every other address gets nullopt.
      if (a >> 8 == 0xC0A84D || a >> 8 == 0x0A1400 || a >> 8 == 0x0A1E00) return ParseDottedAddress("192.168.77.2");
      return std::nullopt;
    };
    // One target, one host address, one route source. A fine target yields no problems, and a bad
    // one exactly one.
    const QStringList problems = TargetProblems({t}, {host}, route);
    if (said.isEmpty())
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join('|')));
    else
      QVERIFY2(problems.size() == 1 && problems[0].contains(said), qPrintable(problems.join('|')));
  }

  // The help's examples are the test bed's: a scan reaches 10.20.0.0/24, a broadcast 10.30.0.255.
  void help_examplesMatchTheTestBed() {
    // The help is split into lines so that an option's text can be found next to its name.
    const QStringList lines = ReachOptionsHelp(19).split('\n');
    // An option's line and the next: a long option name has its text on the line below.
    const auto line = [&](const char* option) {
      // i + 1 < size keeps lines[i + 1] in range. A missing option yields an empty string, so the
      // check below fails.
      for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].trimmed().startsWith(QLatin1String(option))) return lines[i] + lines[i + 1];
      return QString();
    };
    QVERIFY2(line("--broadcast").contains("10.30.0.255"), qPrintable(line("--broadcast")));
    QVERIFY2(line("--scan").contains("10.20.0.0/24"), qPrintable(line("--scan")));
  }

  void reachOptions_areTakenAlikeByTheExporter() {
    // The exporter takes both "--option value" and "--option=value".
    const TParsedOptions parsed = ParseExporterOptions(
        {"--broadcast", "10.30.0.255", "--scan=10.20.0.0/24", "--inventory", "/x.csv", "--only-inventory"});
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    QCOMPARE(parsed.Options.Reach.Targets.size(), std::size_t(2));
    // Targets stay in the order given: the broadcast first, then the scan.
    QCOMPARE(parsed.Options.Reach.Targets[0], BroadcastTarget("10.30.0.255"));
    QCOMPARE(parsed.Options.Reach.Targets[1], ScanTarget("10.20.0.0/24"));
    QCOMPARE(parsed.Options.Reach.InventoryFile, QStringLiteral("/x.csv"));
    QVERIFY(parsed.Options.Reach.OnlyInventory);

    // A /8 is refused with the same "at most a /16" text as on the command line.
    const TParsedOptions bad = ParseExporterOptions({"--scan", "10.0.0.0/8"});
    QCOMPARE(int(bad.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(bad.Error).contains("at most a /16"), bad.Error.c_str());
    // --only-inventory alone is refused because it needs --inventory.
    const TParsedOptions alone = ParseExporterOptions({"--only-inventory"});
    QCOMPARE(int(alone.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(alone.Error).contains("needs --inventory"), alone.Error.c_str());
    // --no-local-broadcast alone is also refused.
    const TParsedOptions nothing = ParseExporterOptions({"--no-local-broadcast"});
    QCOMPARE(int(nothing.Action), int(TExporterAction::Refuse));
  }

  void inventory_readsEverySpellingAndIgnoresMoreColumns() {
    const TInventory inventory = ParseInventory(kInventory);
    QCOMPARE(inventory.Rows().size(), std::size_t(3));
    // The lookup takes MAC bytes, so it finds the row whatever its spelling in the file.
    const TInventoryRow* boiler = inventory.ByMac({0x02, 0x77, 0x20, 0, 0, 1});
    QVERIFY(boiler);
    QCOMPARE(boiler->Name, QStringLiteral("boiler"));
    // MacText is the twelve hex digits with no separators.
    QCOMPARE(boiler->MacText, QStringLiteral("027720000001"));
    const TInventoryRow* freezer = inventory.ByName("freezer");
    QVERIFY(freezer);
    QCOMPARE(freezer->Location, QStringLiteral("kitchen, north wall"));
    // The dashed spelling is normalized the same way.
    QCOMPARE(inventory.ByName("attic")->MacText, QStringLiteral("027730000001"));
    // ByName matches names only, not locations: "cellar" is the boiler's location.
    QVERIFY(!inventory.ByName("cellar"));
    // Columns in any order and case; no location column at all.
    const TInventory bare = ParseInventory("Name,MAC\r\nhall,aa:BB:cc:dd:ee:0f\r\n");
    // Lower-case hex digits come out upper-case.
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
    // Ten hex digits are too few for a MAC.
    QTest::newRow("short mac") << "mac,name\n0277200000,boiler\n"
                               << QStringList{"row 1 (line 2), field 'mac': '0277200000' is not a MAC"};
    QTest::newRow("mixed separators") << "mac,name\n02:77-20:00:00:01,boiler\n" << QStringList{"field 'mac'"};
    QTest::newRow("not hexadecimal") << "mac,name\n02:77:20:00:00:0g,boiler\n" << QStringList{"field 'mac'"};
    // The duplicate is found after normalizing, so two spellings of one MAC clash.
    QTest::newRow("mac twice, spelled apart")
        << "mac,name\n027720000001,boiler\n02:77:20:00:00:01,other\n"
        << QStringList{"row 2 (line 3), field 'mac': 027720000001 is already in row 1"};
    // A name of spaces only counts as empty.
    QTest::newRow("name empty") << "mac,name\n027720000001,  \n"
                                << QStringList{"row 1 (line 2), field 'name': the name is empty"};
    QTest::newRow("name twice") << "mac,name\n027720000001,boiler\n027720000002,boiler\n"
                                << QStringList{"row 2 (line 3), field 'name': 'boiler' is already the name of row 1"};
    // 129 characters is one more than the 128 allowed.
    QTest::newRow("name too long") << "mac,name\n027720000001," + QString(129, 'n') + "\n"
                                   << QStringList{"field 'name': the name is longer than 128"};
    QTest::newRow("control character") << "mac,name,location\n027720000001,boiler,\"cel\x01lar\"\n"
                                       << QStringList{"row 1 (line 2), field 'location': the location holds a control"};
    QTest::newRow("fields missing") << "mac,name,location\n027720000001,boiler\n"
                                    << QStringList{"row 1 (line 2): 2 fields, the header has 3"};
    // The extra-field message ends with a hint to quote.
    QTest::newRow("fields more") << "mac,name\n027720000001,boiler,cellar\n"
                                 << QStringList{"row 1 (line 2): 3 fields, the header has 2; quote"};
    QTest::newRow("quote never closed") << "mac,name\n027720000001,\"boiler\n" << QStringList{"line 2: a quoted field"};
    // Rows 2 and 3 are bad and both are reported. Rows 1 and 4 are good, yet the whole inventory
    // is still refused.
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
    // Each name resolves to its MAC in the inventory.
    QTest::newRow("by name") << "name,interval\nboiler,5\nattic,6\n"
                             << true << QStringList{"027720000001", "027730000001"} << QStringList{};
    // A row with an empty mac is found by its name. A row with an empty name keeps its mac.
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
    // Row 2's name resolves to row 1's MAC, so one device would appear twice.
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
      // A null inventory stands for a plan run without --inventory.
      ResolvePlanNames(rows, withInventory ? &inventory : nullptr);
    } catch (const TFleetError& e) {
      messages = e.Messages;
    }
    // An empty expectation means resolving must throw nothing.
    CompareMessages(messages, named);
    // Refused rows have no MACs to check.
    if (!named.isEmpty()) return;
    QStringList resolved;
    for (const TPlanRow& row : rows) resolved << row.MacText;
    // After resolution each row's MacText holds the MAC, whether it was given directly or by name.
    QCOMPARE(resolved, macs);
  }

  void planRows_keyedByNameOnly_needOne() {
    try {
      // With no mac column, the empty name in row 2 leaves that row with no device.
      ParsePlan("name,interval\nboiler,5\n,6\n");
      QFAIL("taken");
    } catch (const TFleetError& e) {
      QCOMPARE(e.Messages,
               QStringList{"row 2 (line 3), field 'name': the row names no device; give its mac or its name"});
    }
  }

  void planRows_needAMacOrAName() {
    try {
      // A row with both mac and name empty is refused on its mac field.
      ParsePlan("mac,name,interval\n,,5\n");
      QFAIL("taken");
    } catch (const TFleetError& e) {
      QVERIFY2(e.Messages.join("|").contains("row 1 (line 2), field 'mac'"), qPrintable(e.Messages.join("|")));
    }
  }

  void unlistedWarning_namesTheFirstTwentyThenCounts() {
    std::map<TMacBytes, std::uint32_t> refused;
    // An empty map gives no warning at all.
    QCOMPARE(UnlistedWarning(refused), QString());
    refused[{2, 0x77, 0, 0, 0, 1}] = 0x0A140081;
    QCOMPARE(UnlistedWarning(refused),
             QStringLiteral("1 device(s) not in the inventory left alone: 027700000001 at 10.20.0.129"));
    // Adds 24 devices, 25 in all. Device i is at 10.20.0.(128 + i).
    for (std::uint8_t i = 2; i <= 25; ++i) refused[{2, 0x77, 0, 0, 0, i}] = 0x0A140080 + i;
    const QString warning = UnlistedWarning(refused);
    QVERIFY2(warning.startsWith("25 device(s) not in the inventory left alone: 027700000001 at 10.20.0.129, "),
             qPrintable(warning));
    // The first twenty are named, ending at MAC byte 0x14 (20), which is at 10.20.0.148. The other
    // 5 are only counted.
    QVERIFY2(warning.endsWith("027700000014 at 10.20.0.148, and 5 more"), qPrintable(warning));
  }

  void exposition_namesDevicesAndListsTheExpectedOnes() {
    TFleetSnapshot fleet;
    TDeviceSnapshot boiler;
    boiler.Address = "10.20.0.129";
    boiler.Mac = "027720000001";
    boiler.Firmware = "1.05";
    boiler.Up = true;
    // The copy keeps the firmware and up state, but its MAC is in no inventory row.
    TDeviceSnapshot stranger = boiler;
    stranger.Address = "10.20.0.140";
    stranger.Mac = "0277200000FF";
    fleet.Devices = {boiler, stranger};
    // The 4 passed here comes out as velmora_devices_unlisted 4.
    AddInventory(fleet, ParseInventory(kInventory), 4);
    const QString text = QString::fromStdString(RenderMetrics(fleet));
    const QStringList lines = text.split('\n');
    // The inventory adds name and location labels to a listed device's info line.
    QVERIFY2(lines.contains("velmora_device_info{mac=\"027720000001\",address=\"10.20.0.129\",firmware=\"1.05\","
                            "name=\"boiler\",location=\"cellar\"} 1"),
             qPrintable(text));
    // A device that is not in the inventory gets empty name and location labels.
    QVERIFY2(lines.contains("velmora_device_info{mac=\"0277200000FF\",address=\"10.20.0.140\",firmware=\"1.05\","
                            "name=\"\",location=\"\"} 1"),
             qPrintable(text));
    // Each inventory row gets an expected line, including the freezer, which is absent from the
    // snapshot.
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
    // Without an inventory there are no expected, unlisted or name labels at all.
    QVERIFY(!plain.contains("expected") && !plain.contains("unlisted") && !plain.contains("name="));
  }
};

QTEST_GUILESS_MAIN(TFleetReachTest)
#include "tst_fleet_reach.moc"
