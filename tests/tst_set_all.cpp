// SPDX-License-Identifier: GPL-3.0-or-later
// set --all against a simulated fleet of 20 whose last two devices share an address: what every
// device may share reaches every device it can be given to, once; a device whose address another
// MAC shares, and one the inventory does not list under --only-inventory, are sent nothing; what
// each device needs its own is refused before anything is sent.
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/SimulatorLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

constexpr int kFleet = 20;
const QString kShared = QStringLiteral("10.77.0.19");  // the last two devices answer from it
const QStringList kLocal{"--local", "192.168.77.2"};

bool InTestBed() { return InFleetTestBed(kFleet); }

QString Address(int device) { return QStringLiteral("10.77.0.%1").arg(device); }

}  // namespace

class TSetAllTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;

 private slots:
  void initTestCase() {
    if (!InTestBed()) QSKIP("needs the test bed with a fleet of 20 (see tests/CMakeLists.txt)");
  }

  void eachDevicesOwnSettings_areRefusedAndNothingIsSent_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("said");
    QTest::newRow("network") << QStringList{"network", "10.77.0.50", "10.77.15.254", "255.255.240.0"}
                             << "cannot set network: each device needs an address of its own";
    QTest::newRow("mac") << QStringList{"mac", "02:77:00:00:00:99"} << "cannot set mac: each device needs a MAC";
    QTest::newRow("bad value") << QStringList{"interval", "300"} << "'300'";
  }
  void eachDevicesOwnSettings_areRefusedAndNothingIsSent() {
    QFETCH(QStringList, words);
    QFETCH(QString, said);
    const TFramesSince sent;
    const TRun run = RunCli(QStringList{"set", "--all"} + words + kLocal);
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(said), qPrintable(run.Err));
    QTest::qWait(200);
    QVERIFY(sent.ByDestination().empty());
  }

  void dryRun_printsEachDevicesFramesAndSendsOnlyTheDiscovery() {
    const TFramesSince sent;
    const TRun run = RunCli(QStringList{"set", "--all", "interval", "7", "--dry-run"} + kLocal, 20000);
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Out.count(": would send\n  EEBB0507\n  EEBB06\n"), kFleet - 2);
    QVERIFY2(run.Out.contains("027700000001 at 10.77.0.1: would send"), qPrintable(run.Out));
    QVERIFY2(run.Out.contains("027700000013: failed: address shared with 027700000014"), qPrintable(run.Out));
    QVERIFY2(run.Out.contains("027700000014: failed: address shared with 027700000013"), qPrintable(run.Out));
    QTest::qWait(200);
    QCOMPARE(sent.Commands(), QStringList{});
  }

  // Every device gets the setting once, is rebooted and read again; the two at one address get
  // nothing, since a command to their address would reach both.
  void interval_reachesEveryDeviceButTheSharedAddress_once() {
    const TFramesSince sent;
    const TRun run = RunCli(QStringList{"set", "--all", "interval", "7"} + kLocal, 30000);
    QCOMPARE(run.Status, 1);  // the shared pair failed
    for (int n = 1; n <= kFleet - 2; ++n)
      QVERIFY2(run.Out.contains(
                   QStringLiteral("%1: done (at %2)")
                       .arg(QStringLiteral("0277000000%1").arg(n, 2, 16, QLatin1Char('0')).toUpper(), Address(n))),
               qPrintable(run.Out));
    QCOMPARE(run.Out.count("failed: address shared with"), 2);
    const auto frames = sent.ByDestination();
    for (int n = 1; n <= kFleet - 2; ++n) {
      const QStringList& to = frames.count(Address(n)) ? frames.at(Address(n)) : QStringList{};
      QCOMPARE(to.count("EEBB0507"), 1);
      QCOMPARE(to.count("EEBB06"), 1);
    }
    const QStringList& shared = frames.count(kShared) ? frames.at(kShared) : QStringList{};
    QVERIFY2(std::all_of(shared.begin(), shared.end(), [](const QString& f) { return f == "EEBB08"; }),
             qPrintable(shared.join(' ')));

    // Asked again, nothing differs and nothing is sent.
    const TFramesSince again;
    const TRun unchanged = RunCli(QStringList{"set", "--all", "interval", "7"} + kLocal, 30000);
    QCOMPARE(unchanged.Out.count(": unchanged (at 10.77.0."), kFleet - 2);
    QCOMPARE(again.Commands(), QStringList{});
  }

  // With --only-inventory a device the inventory does not list is left alone, and named.
  void onlyInventory_leavesUnlistedDevicesAlone() {
    const QString inventory = Work.filePath("inventory.csv");
    QFile file(inventory);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("mac,name,location\n02:77:00:00:00:01,boiler,cellar\n027700000002,freezer,kitchen\n");
    file.close();
    const TFramesSince sent;
    const TRun run =
        RunCli(QStringList{"set", "--all", "server", "10.0.0.9", "9000", "--inventory", inventory, "--only-inventory"} +
                   kLocal,
               30000);
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Out, QStringLiteral("027700000001 (boiler): done (at 10.77.0.1)\n"
                                     "027700000002 (freezer): done (at 10.77.0.2)\n"));
    QVERIFY2(run.Err.contains("18 device(s) not in the inventory left alone"), qPrintable(run.Err));
    QStringList expected;
    for (int n = 1; n <= 2; ++n) expected << "EEBB03020A0000092823 " + Address(n) << "EEBB06 " + Address(n);
    QStringList commands = sent.Commands();
    commands.sort();
    expected.sort();
    QCOMPARE(commands, expected);
  }
};

QTEST_GUILESS_MAIN(TSetAllTest)
#include "tst_set_all.moc"
