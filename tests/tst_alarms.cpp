// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli's alarms against a simulated fleet of 6 whose readings the test drives while it
// runs (the simulator's control file): watch --all --limits follows a sensor through pending,
// excursion and back, a silenced device's excursion stays open, alarms' exit status follows what
// is out now, and a bad limits file is refused before anything is sent.
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/SimulatorControl.h"
#include "support/SimulatorLog.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

constexpr int kFleet = 6;
const QStringList kLocal{"--local", "192.168.77.2"};

bool InTestBed() { return InFleetTestBed(kFleet); }

// Every simulated reading swings between about 15 and 30 °C: these ranges hold them all. Device 3
// waits 3 s before an excursion, the others not at all; device 6 has none.
const QByteArray kLimits =
    "device,sensor,low,high,delay,deadband\n"
    "cold-room,*,5,40,3s,0.5\n"
    "027700000001,*,5,40,0,\n"
    "027700000002,*,5,40,0,\n"
    "027700000004,*,5,40,0,\n"
    "027700000005,*,5,40,0,\n";
const QByteArray kInventory = "mac,name,location\n027700000003,cold-room,cellar\n";

// One CSV row of watch --all --inventory --limits: time,address,mac,sensor,celsius,status,name,state.
struct TRow {
  QDateTime At;
  QString Mac, Sensor, Status, State;
  double Celsius = 0;
};

// watch --all running in the background, its rows read as they come.
class TWatch {
 public:
  explicit TWatch(const QStringList& arguments) {
    Process.start(QStringLiteral(VELMORA_CLI), arguments);
    Process.waitForStarted();
  }
  ~TWatch() {
    Process.terminate();
    if (!Process.waitForFinished(5000)) Process.kill();
  }

  // Reads rows until one satisfies `wanted` (true then) or `timeoutMs` pass; every row read is kept.
  bool WaitFor(const std::function<bool(const TRow&)>& wanted, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
      while (Process.canReadLine()) {
        const QStringList cells = QString::fromUtf8(Process.readLine()).trimmed().split(',');
        if (cells.size() != 8 || cells[0] == "time") continue;
        TRow row{QDateTime::fromString(cells[0], Qt::ISODateWithMs),
                 cells[2],
                 cells[3],
                 cells[5],
                 cells[7],
                 cells[4].toDouble()};
        Rows.push_back(row);
        if (wanted(row)) return true;
      }
      Process.waitForReadyRead(200);
      if (Process.state() == QProcess::NotRunning && !Process.canReadLine()) return false;
    }
    return false;
  }

  QString Header() {
    Process.waitForReadyRead(10000);
    return QString::fromUtf8(Process.readLine()).trimmed();
  }

  // The rows of one sensor read so far, from the `from`th row on.
  std::vector<TRow> Of(const QString& mac, const QString& sensor, std::size_t from = 0) const {
    std::vector<TRow> rows;
    for (std::size_t i = from; i < Rows.size(); ++i)
      if (Rows[i].Mac == mac && Rows[i].Sensor == sensor) rows.push_back(Rows[i]);
    return rows;
  }
  std::size_t Read() const { return Rows.size(); }
  // The row WaitFor found.
  const TRow& Last() const { return Rows.back(); }

 private:
  QProcess Process;
  std::vector<TRow> Rows;
};

std::function<bool(const TRow&)> Is(const QString& mac, const QString& sensor, const QString& state) {
  return [=](const TRow& row) { return row.Mac == mac && row.Sensor == sensor && row.State == state; };
}

QString States(const std::vector<TRow>& rows) {
  QStringList states;
  for (const TRow& row : rows) states << row.State;
  return states.join(' ');
}

}  // namespace

class TAlarmsTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  TSimulatorControl Simulator;

  QString Write(const QString& name, const QByteArray& text) { return WriteFile(Work, name, text); }
  QStringList Files() {
    return {"--limits", Write("limits.csv", kLimits), "--inventory", Write("inventory.csv", kInventory)};
  }

 private slots:
  void initTestCase() {
    if (!InTestBed()) QSKIP("needs the test bed with a fleet of 6 (see tests/CMakeLists.txt)");
    QVERIFY(Simulator.Available());
  }
  void init() { QCOMPARE(Simulator.Clear(), QString()); }
  void cleanupTestCase() {
    if (InTestBed()) Simulator.Clear();
  }

  void watch_followsASensorThroughPendingExcursionAndBack() {
    TWatch watch(QStringList{"watch", "--all", "--csv", "--every", "1", "--timeout", "800"} + kLocal + Files());
    QCOMPARE(watch.Header(), QStringLiteral("time,address,mac,sensor,celsius,status,name,state"));
    QVERIFY(watch.WaitFor(Is("027700000003", "0", "ok"), 10000));

    // Out for less than its delay: pending, then ok again, and never an excursion.
    std::size_t from = watch.Read();
    QCOMPARE(Simulator.Set("027700000003 celsius 0 45\n"), QString());
    QVERIFY(watch.WaitFor(Is("027700000003", "0", "pending"), 5000));
    QCOMPARE(Simulator.Set("027700000003 celsius 0 20\n"), QString());
    QVERIFY(watch.WaitFor(Is("027700000003", "0", "ok"), 5000));
    QVERIFY2(!States(watch.Of("027700000003", "0", from)).contains("excursion"),
             qPrintable(States(watch.Of("027700000003", "0", from))));

    // Out past its delay: an excursion, first shown 3 s or more after the first reading out.
    from = watch.Read();
    QCOMPARE(Simulator.Set("027700000003 celsius 0 45\n"), QString());
    QVERIFY(watch.WaitFor(Is("027700000003", "0", "excursion"), 10000));
    std::vector<TRow> run = watch.Of("027700000003", "0", from);
    const auto firstOut = std::find_if(run.begin(), run.end(), [](const TRow& r) { return r.State == "pending"; });
    QVERIFY(firstOut != run.end());
    QCOMPARE(firstOut->Celsius, 45.0);
    QVERIFY2(firstOut->At.msecsTo(run.back().At) >= 3000, qPrintable(States(run)));
    QVERIFY2(firstOut->At.msecsTo(run.back().At) < 6000, qPrintable(States(run)));
    // Its other sensor, in range, stays ok all along.
    QVERIFY(!States(watch.Of("027700000003", "1", from)).contains("pending"));

    // Back inside by less than the deadband: still on; by more: ok.
    QCOMPARE(Simulator.Set("027700000003 celsius 0 39.75\n"), QString());
    QVERIFY(watch.WaitFor(
        [](const TRow& r) { return r.Mac == "027700000003" && r.Sensor == "0" && r.Celsius == 39.75; }, 5000));
    QCOMPARE(watch.Last().State, QStringLiteral("excursion"));
    QCOMPARE(Simulator.Set("027700000003 celsius 0 39.5\n"), QString());
    QVERIFY(watch.WaitFor(Is("027700000003", "0", "ok"), 5000));

    // A sensor without limits shows none.
    QVERIFY(watch.WaitFor(Is("027700000006", "0", ""), 3000));
  }

  void watch_silencedDevice_keepsItsExcursionOpenAsStale() {
    TWatch watch(QStringList{"watch", "--all", "--csv", "--every", "1", "--timeout", "800"} + kLocal + Files());
    QVERIFY(watch.WaitFor(Is("027700000004", "1", "ok"), 10000));
    QCOMPARE(Simulator.Set("027700000004 celsius 1 -3\n"), QString());
    QVERIFY(watch.WaitFor(Is("027700000004", "1", "excursion"), 5000));

    const std::size_t from = watch.Read();
    QCOMPARE(Simulator.Set("027700000004 silent\n"), QString());
    // Three polls missed: offline, and its excursion open but stale; never ok while it is silent.
    QVERIFY(watch.WaitFor(
        [](const TRow& r) { return r.Mac == "027700000004" && r.Status == "offline" && r.State == "stale"; }, 8000));
    QVERIFY(watch.WaitFor(
        [](const TRow& r) { return r.Mac == "027700000004" && r.Status == "no reply" && r.State == "stale"; }, 3000));
    for (const TRow& row : watch.Of("027700000004", "", from))
      QVERIFY2(row.State != "ok", qPrintable(row.Status + " shows ok"));

    // Back and in range: it answers, is judged again, and the excursion ends.
    QCOMPARE(Simulator.Set("027700000004 celsius 1 20\n"), QString());
    QVERIFY(watch.WaitFor(
        [](const TRow& r) { return r.Mac == "027700000004" && r.Status == "online" && r.State == "ok"; }, 8000));
    QVERIFY(watch.WaitFor(Is("027700000004", "1", "ok"), 3000));
  }

  void alarms_exitStatusFollowsWhatIsOutNow() {
    const QStringList alarms = QStringList{"alarms", "--timeout", "800"} + kLocal + Files();
    TRun run = RunCli(alarms);
    QCOMPARE(run.Status, 0);
    QCOMPARE(run.Out, QString());  // cron mails nothing

    QCOMPARE(Simulator.Set("027700000002 celsius 1 41.5\n027700000003 celsius 0 4\n"), QString());
    run = RunCli(alarms);
    QCOMPARE(run.Status, 1);
    QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
    for (QString& line : lines) line = line.simplified();
    QCOMPARE(lines,
             (QStringList{"device address sensor bound limit celsius state",
                          "027700000002 10.77.0.2 1 high 40 41.5000 out of range",
                          "cold-room (027700000003) 10.77.0.3 0 low 5 4.0000 out of range (delay not yet proven)"}));

    // A device with limits that does not answer is no all-clear.
    QCOMPARE(Simulator.Set("027700000005 silent\n"), QString());
    run = RunCli(alarms);
    QCOMPARE(run.Status, 1);
    QCOMPARE(run.Out.split('\n', Qt::SkipEmptyParts).value(1).simplified(), QStringLiteral("027700000005 not found"));

    QCOMPARE(Simulator.Clear(), QString());
    QCOMPARE(RunCli(alarms).Status, 0);
  }

  void noLimits_areRefusedWithNothingSent() {
    if (QFile::exists("/etc/velmora/limits.csv")) QSKIP("this host has packaged limits");
    const TSimulatorLog log;
    const qsizetype before = log.Lines().size();
    const TRun run = RunCli(QStringList{"alarms"} + kLocal);
    QCOMPARE(run.Status, 2);
    QCOMPARE(run.Err, QStringLiteral("velmora-cli: no limits to judge by: give --limits FILE, or put them in "
                                     "/etc/velmora/limits.csv\n"));
    QTest::qWait(300);
    QCOMPARE(log.Lines().size(), before);
  }

  void badLimits_areRefusedWithEveryMessageAndNothingSent_data() {
    QTest::addColumn<QStringList>("command");
    QTest::newRow("alarms") << QStringList{"alarms"};
    QTest::newRow("watch --all") << QStringList{"watch", "--all", "--count", "1"};
  }
  void badLimits_areRefusedWithEveryMessageAndNothingSent() {
    QFETCH(QStringList, command);
    const QString limits = Write("bad.csv",
                                 "device,sensor,low,high,delay,deadband\n"
                                 "027700000001,*,8,2,0,\n"
                                 "027700000002,*,2,8,-5m,\n"
                                 "boiler,0,2,8,0,\n");
    const TSimulatorLog log;
    const qsizetype before = log.Lines().size();
    const TRun run =
        RunCli(command + kLocal + QStringList{"--limits", limits, "--inventory", Write("inventory.csv", kInventory)});
    QCOMPARE(run.Status, 2);
    const QStringList said = run.Err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(said.size(), 4);
    QVERIFY2(said[0].contains(limits + ": row 1 (line 2), field 'high'"), qPrintable(said[0]));
    QVERIFY2(said[1].contains("row 2 (line 3), field 'delay'"), qPrintable(said[1]));
    QVERIFY2(said[2].contains("row 3 (line 4), field 'device': no device in the inventory is named 'boiler'"),
             qPrintable(said[2]));
    QCOMPARE(said[3], QStringLiteral("velmora-cli: the limits are refused whole; nothing was sent"));
    QCOMPARE(run.Out, QString());
    QTest::qWait(300);
    QCOMPARE(log.Lines().size(), before);
  }
};

QTEST_GUILESS_MAIN(TAlarmsTest)
#include "tst_alarms.moc"
