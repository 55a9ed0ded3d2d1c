// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli's fleet commands against the simulator standing for many devices, across the
// test bed's network: what they print, their exit status, and the frames that reach the devices.
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/SimulatorLog.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

#include <arpa/inet.h>

#include <map>
#include <set>

namespace {

const QString kBroadcast = QStringLiteral("EEBB08 192.168.77.2:2222 255.255.255.255");

std::uint32_t AddressValue(const QString& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.toLatin1().constData(), &a);
  return ntohl(a.s_addr);
}

QJsonArray FindAll(const QStringList& extra = {}, int* status = nullptr, QString* err = nullptr) {
  const TRun run = RunCli(QStringList{"find", "--all", "--json"} + extra, 20000);
  if (status) *status = run.Status;
  if (err) *err = run.Err;
  return QJsonDocument::fromJson(run.Out.toUtf8()).array();
}

// QSKIP returns from the function it is written in, so this is a macro.
#define NEED_FLEET(size)                         \
  if (!Log.Available() || FleetSize() != (size)) \
  QSKIP("needs the test bed with a fleet of " #size " (see tests/CMakeLists.txt)")

QString WritePlan(QTemporaryFile& file, const QString& text) {
  file.open();
  file.write(text.toUtf8());
  file.flush();
  return file.fileName();
}

// The rows of watch --all --csv, by MAC: each row's status, and the sensor for a reading.
std::map<QString, QStringList> RowsByMac(const QString& out) {
  std::map<QString, QStringList> rows;
  QStringList lines = out.split('\n', Qt::SkipEmptyParts);
  if (lines.isEmpty() || lines.takeFirst() != "time,address,mac,sensor,celsius,status") return {};
  for (const QString& line : lines) {
    const QStringList cells = line.split(',');
    if (cells.size() != 6) return {};
    rows[cells[2]] << (cells[5] == "ok" ? "ok" + cells[3] : cells[5]);
  }
  return rows;
}

}  // namespace

class TFleetTest : public QObject {
  Q_OBJECT

  TSimulatorLog Log;

 private slots:
  void findAllJson_listsEveryDeviceSortedWithDuplicatesFlagged() {
    NEED_FLEET(1000);
    const auto before = Log.Lines().size();
    int status = -1;
    QString err;
    const QJsonArray devices = FindAll({}, &status, &err);
    QCOMPARE(status, 0);
    QCOMPARE(devices.size(), 1000);
    // One broadcast, from the bound local address and the host port, and nothing else.
    QCOMPARE(Log.Lines().mid(before), QStringList{kBroadcast});

    std::set<QString> macs;
    std::map<QString, QStringList> byAddress;
    std::uint32_t previous = 0;
    for (const QJsonValue& value : devices) {
      const QJsonObject d = value.toObject();
      for (const char* key : {"address", "gateway", "mask", "dns", "dhcp", "mac", "host_port", "server_name",
                              "server_port", "interval", "firmware", "answered_by", "duplicate_address"})
        QVERIFY2(d.contains(key), key);
      QCOMPARE(d["answered_by"].toString(), d["address"].toString());
      QCOMPARE(d["local_address"].toString(), QStringLiteral("192.168.77.2"));
      const std::uint32_t address = AddressValue(d["address"].toString());
      QVERIFY2(address >= previous, qPrintable(d["address"].toString()));
      previous = address;
      macs.insert(d["mac"].toString());
      byAddress[d["address"].toString()] << d["mac"].toString();
    }
    QCOMPARE(macs.size(), std::size_t(1000));

    QStringList flagged;
    for (const QJsonValue& value : devices)
      if (value.toObject()["duplicate_address"].toBool()) flagged << value.toObject()["mac"].toString();
    QCOMPARE(flagged.size(), 2);
    const QString shared = devices[999].toObject()["address"].toString();  // the simulator pairs its last two
    QCOMPARE(byAddress[shared], flagged);
    QVERIFY2(err.contains("warning") && err.contains(shared) && err.contains(flagged[0]) && err.contains(flagged[1]),
             qPrintable(err));
  }

  void findAll_csvAndTableListTheSameDevices() {
    NEED_FLEET(1000);
    const TRun csv = RunCli({"find", "--all", "--csv", "--local", "192.168.77.2"}, 20000);
    QCOMPARE(csv.Status, 0);
    QStringList lines = csv.Out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("address,reply_port,mac,firmware,gateway,mask,dns,dhcp,host_port,"
                                               "server,server_port,interval,local_address,duplicate_address,"
                                               "configured_address,duplicate_mac,name,location"));
    QCOMPARE(lines.size(), 1000);
    QCOMPARE(lines[0], QStringLiteral("10.77.0.1,3333,027700000001,1.05,10.77.15.254,255.255.240.0,10.77.15.254,"
                                      "false,2222,collector.lan,8283,1,192.168.77.2,false,10.77.0.1,false,,"));
    const TRun table = RunCli({"find", "--all"}, 20000);
    QCOMPARE(table.Status, 0);
    QCOMPARE(table.Out.count('\n'), 1001);
  }

  void watchAllCsv_rowsForEveryDeviceAndRound_silentOnesGoOffline() {
    NEED_FLEET(1000);
    // A locale with a decimal comma must not change the numbers.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LC_ALL", "de_DE.UTF-8");
    environment.insert("LANG", "de_DE.UTF-8");
    const TRun run = RunCli({"watch", "--all", "--count", "3", "--csv"}, 30000, environment);
    QCOMPARE(run.Status, 0);
    const std::map<QString, QStringList> rows = RowsByMac(run.Out);
    QCOMPARE(rows.size(), std::size_t(1000));
    int offline = 0, shared = 0;
    for (const auto& [mac, statuses] : rows) {
      if (statuses.contains("unattributed")) {
        // The pair on one address: which of the two answered a poll cannot be told.
        QCOMPARE(statuses, (QStringList{"unattributed", "unattributed", "unattributed"}));
        ++shared;
      } else if (statuses.contains("offline")) {
        QCOMPARE(statuses, (QStringList{"no reply", "no reply", "no reply", "offline"}));
        ++offline;
      } else {
        QCOMPARE(statuses, (QStringList{"ok0", "ok1", "ok0", "ok1", "ok0", "ok1"}));
      }
    }
    QCOMPARE(offline, 3);  // the muted share: 0.3 % of 1,000
    QCOMPARE(shared, 2);

    const QRegularExpression reading(QStringLiteral(R"(^[^,]+,10\.77\.\d+\.\d+,[0-9A-F]{12},[01],-?\d+\.\d{4},ok$)"));
    QDateTime first;
    for (const QString& line : run.Out.split('\n', Qt::SkipEmptyParts).mid(1)) {
      const QString time = line.section(',', 0, 0);
      QVERIFY2(QDateTime::fromString(time, Qt::ISODateWithMs).isValid(), qPrintable(time));
      if (line.endsWith(",ok")) QVERIFY2(reading.match(line).hasMatch(), qPrintable(line));
    }
    QVERIFY2(run.Err.contains("devices 1000, polls 3000, replies 2985, misses 9, kernel drops 0, unattributed 6, "
                              "malformed 0"),
             qPrintable(run.Err));
  }

  void applyPlan_badRowIsRefusedWholeAndNothingIsSent() {
    NEED_FLEET(1000);
    QString plan = "mac,address\n";
    for (int i = 1; i <= 10; ++i)
      plan += QStringLiteral("0277000000%1,10.77.8.%2\n").arg(i, 2, 16, QLatin1Char('0')).arg(i == 7 ? 256 : i);
    QTemporaryFile file;
    const auto before = Log.Lines().size();
    const TRun run = RunCli({"apply-plan", WritePlan(file, plan)});
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains("row 7") && run.Err.contains("'address'") && run.Err.contains("256"),
             qPrintable(run.Err));
    QVERIFY(!run.Err.contains("row 6"));
    QVERIFY(run.Out.isEmpty());
    QTest::qWait(200);
    QCOMPARE(Log.Lines().size(), before);
  }

  // Text that is no CSV past a line is refused by the file it is in: the file and the line, as
  // the reader said them, then which file was refused; nothing is sent.
  void fileThatIsNoCsv_isNamedWithItsLineAndRefusedWhole_data() {
    QTest::addColumn<QStringList>("command");  // the file goes last
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("refused");
    QTest::newRow("plan") << QStringList{"apply-plan"} << "mac,interval\n0277\"01,5\n"
                          << "line 2: a quote inside an unquoted field; quote the whole field and double the quote"
                          << "the plan is";
    QTest::newRow("inventory") << QStringList{"find", "--all", "--inventory"} << "mac,name\n027700000001,\"boiler\"x\n"
                               << "line 2: text after the closing quote of a field"
                               << "the inventory is";
    QTest::newRow("limits") << QStringList{"watch", "--all", "--count", "1", "--limits"}
                            << "device,sensor,low,high,delay\n\"027700000001,*,2,8,0\n"
                            << "line 2: a quoted field is never closed"
                            << "the limits are";
  }
  void fileThatIsNoCsv_isNamedWithItsLineAndRefusedWhole() {
    QFETCH(QStringList, command);
    QFETCH(QString, text);
    QFETCH(QString, said);
    QFETCH(QString, refused);
    QTemporaryFile file;
    const QString path = WritePlan(file, text);
    const auto before = Log.Lines().size();
    const TRun run = RunCli(command << path);
    QCOMPARE(run.Status, 2);
    QCOMPARE(run.Err.split('\n', Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("velmora-cli: %1: %2").arg(path, said),
                          QStringLiteral("velmora-cli: %1 refused whole; nothing was sent").arg(refused)}));
    QVERIFY(run.Out.isEmpty());
    QTest::qWait(100);
    QCOMPARE(Log.Lines().size(), before);
  }

  void applyPlan_dryRunPrintsTheFramesAndSendsOnlyDiscovery() {
    NEED_FLEET(1000);
    QTemporaryFile file;
    const auto before = Log.Lines().size();
    const TRun run =
        RunCli({"apply-plan", WritePlan(file, "mac,address,interval\n027700000001,10.77.9.1,5\n"), "--dry-run"}, 20000);
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Out, QStringLiteral("row 1 027700000001 at 10.77.0.1: would send\n"
                                     "  EEBB010A4D09010A4D0FFEFFFFF000\n  EEBB0505\n  EEBB06\n"));
    QCOMPARE(Log.Lines().mid(before), QStringList{kBroadcast});
  }

  // Last: it moves devices.
  void applyPlan_movesTenDevicesAndFindsThemThere() {
    NEED_FLEET(1000);
    QString plan = "mac,address,gateway,mask\n";
    std::map<QString, QString> wanted;
    for (int i = 1; i <= 10; ++i) {
      const QString mac = QStringLiteral("0277000000%1").arg(i + 20, 2, 16, QLatin1Char('0')).toUpper();
      wanted[mac] = QStringLiteral("10.77.8.%1").arg(i);
      plan += QStringLiteral("%1,%2,,\n").arg(mac, wanted[mac]);
    }
    plan += "0277000001F4,,,\n";            // listed without a change
    plan += "02770000FFFF,10.77.8.99,,\n";  // not in the fleet
    QTemporaryFile file;
    const auto before = Log.Lines().size();
    const TRun run = RunCli({"apply-plan", WritePlan(file, plan)}, 30000);
    QCOMPARE(run.Status, 1);  // one row was not found
    const QStringList results = run.Out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(results.size(), 12);
    for (int i = 0; i < 10; ++i)
      QCOMPARE(results[i],
               QStringLiteral("row %1 %2: done (at 10.77.8.%1)").arg(i + 1).arg(std::next(wanted.begin(), i)->first));
    QCOMPARE(results[10], QStringLiteral("row 11 0277000001F4: unchanged (at 10.77.1.246)"));
    QCOMPARE(results[11], QStringLiteral("row 12 02770000FFFF: not found"));

    // Each moved device got Set Params and Save&Reboot at its old address, and was read again at its new one.
    const QStringList frames = Log.Lines().mid(before);
    const QString oldFirst = QStringLiteral("10.77.0.21");
    QVERIFY(frames.contains(QStringLiteral("EEBB010A4D08010A4D0FFEFFFFF000 192.168.77.2:2222 %1").arg(oldFirst)));
    QVERIFY(frames.contains(QStringLiteral("EEBB06 192.168.77.2:2222 %1").arg(oldFirst)));
    QVERIFY(frames.contains(QStringLiteral("EEBB08 192.168.77.2:2222 10.77.8.1")));
    QVERIFY(!frames.join('\n').contains("10.77.1.246"));

    const QJsonArray devices = FindAll();
    QCOMPARE(devices.size(), 1000);
    int moved = 0;
    for (const QJsonValue& value : devices) {
      const QJsonObject d = value.toObject();
      const auto it = wanted.find(d["mac"].toString());
      if (it == wanted.end()) continue;
      QCOMPARE(d["address"].toString(), it->second);
      ++moved;
    }
    QCOMPARE(moved, 10);
  }

  void findAll_noDeviceAnswers_exitOne() {
    NEED_FLEET(1000);
    // From loopback the broadcast reaches no device.
    const TRun run = RunCli({"find", "--all", "--local", "127.0.0.1", "--timeout", "300"});
    QCOMPARE(run.Status, 1);
    QVERIFY(run.Out.isEmpty());
    QVERIFY2(run.Err.contains("no device answered the discovery from 127.0.0.1 within 300 ms"), qPrintable(run.Err));
  }

  // A fleet with silent devices, late ones and ones that miss polls for a while (tst_fleet_faults).
  void faultyFleet() {
    NEED_FLEET(40);
    // 4 silent and 4 late of 40: the late ones only within a time-out longer than their delay.
    QCOMPARE(FindAll({"--timeout", "700"}).size(), 32);
    QCOMPARE(FindAll({"--timeout", "2500"}).size(), 36);

    const TRun run = RunCli({"watch", "--all", "--count", "5", "--csv", "--timeout", "2500"}, 30000);
    QCOMPARE(run.Status, 0);
    const auto rows = RowsByMac(run.Out);
    QCOMPARE(rows.size(), std::size_t(36));
    int fading = 0, late = 0, steady = 0;
    for (const auto& [mac, statuses] : rows) {
      if (statuses.contains("offline")) {
        // The muted ones answer the first poll, go offline after three misses in a row, and come back.
        QCOMPARE(statuses,
                 (QStringList{"ok0", "ok1", "no reply", "no reply", "no reply", "offline", "online", "ok0", "ok1"}));
        ++fading;
      } else if (statuses.first() == "no reply") {
        ++late;  // an answer after the poll's time-out is a miss
      } else {
        QCOMPARE(statuses.size(), 10);
        ++steady;
      }
    }
    QCOMPARE(fading, 4);
    QCOMPARE(late, 4);
    QCOMPARE(steady, 28);
  }
};

QTEST_GUILESS_MAIN(TFleetTest)
#include "tst_fleet.moc"
