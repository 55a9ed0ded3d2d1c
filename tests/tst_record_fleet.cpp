// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter --record against a simulated fleet of 6, driven while it runs: a device
// silenced and back, a setting changed and a device moved by velmora-cli with --record, a second
// exporter on the same record; then the report's JSON and CSV hold those facts at the times they
// happened, its PDF has a page with a chart per device, and the seals hold. Besides: kill -9 at a
// minute's end leaves a sound record that verifies, and a full disk is counted and logged while
// /metrics goes on, with nothing lost once space returns.
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/HttpExchange.h"
#include "support/SimulatorControl.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>

#include <csignal>
#include <functional>

namespace {

constexpr int kFleet = 6;
constexpr int kHttpPort = 19555;
// The exporter's host port; velmora-cli keeps the default, so that both hear their own answers.
const QString kExporterPort = QStringLiteral("2223");

bool InTestBed() { return InFleetTestBed(kFleet); }
QString Pc() { return qEnvironmentVariable("VELMORA_PC_IP"); }
std::int64_t Now() { return QDateTime::currentSecsSinceEpoch(); }

QString Metrics() { return QString::fromStdString(HttpExchange(HttpRequest("GET", "/metrics"), kHttpPort).body); }

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QTest::qWait(100);
  }
  return true;
}

// A sample line of a family for one device (its mac label, in any of the spellings).
bool HasSample(const QString& page, const QString& family, const QString& mac, const QString& rest) {
  for (const QString& line : page.split('\n')) {
    if (!line.startsWith(family + '{')) continue;
    const QRegularExpressionMatch m = QRegularExpression("mac=\"([^\"]+)\"").match(line);
    if (m.hasMatch() && m.captured(1).remove(':').toUpper() == mac && line.contains(rest)) return true;
  }
  return false;
}

QProcessEnvironment Utc() {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TZ", "UTC");
  return environment;
}

std::int64_t Seconds(const QJsonValue& time) {
  return QDateTime::fromString(time.toString(), Qt::ISODate).toSecsSinceEpoch();
}

// velmora-exporter with the record, its stderr kept.
class TExporter {
 public:
  ~TExporter() {
    if (Process.state() != QProcess::NotRunning) {
      Process.kill();
      Process.waitForFinished(5000);
    }
  }
  void Start(const QStringList& arguments) {
    Process.setProcessChannelMode(QProcess::SeparateChannels);
    Process.start(QStringLiteral(VELMORA_EXPORTER),
                  QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(kHttpPort), "--local", Pc(), "--port",
                              kExporterPort, "--every", "1", "--rediscover", "2"} +
                      arguments);
    Process.waitForStarted();
  }
  bool FindsTheFleet() {
    return WaitFor([] { return Metrics().contains(QStringLiteral("\nvelmora_devices %1\n").arg(kFleet)); }, 20000);
  }
  // SIGTERM: the exit status, or -1 when it did not end.
  int Stop() {
    Process.terminate();
    if (!Process.waitForFinished(10000)) return -1;
    return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
  }
  void Kill() {
    ::kill(pid_t(Process.processId()), SIGKILL);
    Process.waitForFinished(5000);
  }
  QString Log() {
    Err += QString::fromUtf8(Process.readAllStandardError());
    return Err;
  }

 private:
  QProcess Process;
  QString Err;
};

QString Sqlite3(const QString& path, const QString& sql) {
  QProcess shell;
  shell.start(QStringLiteral(VELMORA_SQLITE3), {path, sql});
  shell.waitForFinished(30000);
  return QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError()).trimmed();
}

int SealedMinutes(const QString& record) { return Sqlite3(record, "SELECT count(*) FROM minutes").toInt(); }

// Waits until the next minute has begun and `intoMs` of it have passed.
void WaitIntoNextMinute(int intoMs) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  QTest::qWait(int(60000 - now % 60000 + intoMs));
}

}  // namespace

class TRecordFleetTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  TSimulatorControl Simulator;

  QString Write(const QString& name, const QByteArray& text) { return WriteFile(Work, name, text); }

  QJsonObject ReportJson(const QString& record, std::int64_t from, std::int64_t to) {
    const TRun run = RunCli(
        {"report", "--record", record, "--from", QDateTime::fromSecsSinceEpoch(from, Qt::UTC).toString(Qt::ISODate),
         "--to", QDateTime::fromSecsSinceEpoch(to, Qt::UTC).toString(Qt::ISODate), "--json"},
        60000, Utc());
    if (run.Status != 0) qWarning("report: %s", qPrintable(run.Err));
    return QJsonDocument::fromJson(run.Out.toUtf8()).object();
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

  void recordedRun_reportHoldsWhatHappened() {
    const QString record = Work.filePath("run.sqlite");
    const std::int64_t started = Now();
    // One sensor under limits, so that the exporter's excursions reach the record.
    const QString hot = QStringLiteral("027700000005");
    const QString limits =
        Write("limits.csv", "device,sensor,low,high,delay,deadband\n" + hot.toLatin1() + ",0,,50,0,\n");
    TExporter exporter;
    exporter.Start({"--record", record, "--limits", limits});
    QVERIFY2(exporter.FindsTheFleet(), qPrintable(exporter.Log()));

    // One record, one writer: a second exporter is refused before it takes a port.
    QProcess second;
    second.start(QStringLiteral(VELMORA_EXPORTER),
                 {"--listen", "127.0.0.1:19556", "--local", Pc(), "--port", "2224", "--record", record});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.readAllStandardError().contains("another program is already writing the record"),
             "the refusal names the other writer");

    // A device silenced, and back.
    const QString quiet = QStringLiteral("027700000002");
    const std::int64_t silenced = Now();
    QCOMPARE(Simulator.Set(quiet.toLatin1() + " silent\n"), QString());
    QVERIFY(WaitFor([&] { return HasSample(Metrics(), "velmora_device_up", quiet, "} 0"); }, 10000));
    const std::int64_t answering = Now();
    QCOMPARE(Simulator.Clear(), QString());
    QVERIFY(WaitFor([&] { return HasSample(Metrics(), "velmora_device_up", quiet, "} 1"); }, 10000));

    // A sensor beyond its high limit, and back.
    const std::int64_t heated = Now();
    QCOMPARE(Simulator.Set(hot.toLatin1() + " celsius 0 61.5\n"), QString());
    QVERIFY(WaitFor([&] { return HasSample(Metrics(), "velmora_excursion", hot, "bound=\"high\"} 1"); }, 10000));
    const std::int64_t cooled = Now();
    QCOMPARE(Simulator.Clear(), QString());
    QVERIFY(WaitFor([&] { return HasSample(Metrics(), "velmora_excursion", hot, "bound=\"high\"} 0"); }, 10000));
    const std::int64_t cooledDone = Now();

    // A setting changed on one device by its address, with the record.
    const std::int64_t setAt = Now();
    const TRun set = RunCli({"set", "interval", "7", "--device", "10.77.0.4", "--local", Pc(), "--record", record});
    QVERIFY2(set.Status == 0, qPrintable(set.Err));
    const std::int64_t setDone = Now();

    // A device moved by a plan, with the record; the exporter finds it at its new address.
    const QString plan = Write("plan.csv", "mac,address\n027700000003,10.77.8.3\n");
    const std::int64_t moveAt = Now();
    const TRun move = RunCli({"apply-plan", plan, "--local", Pc(), "--record", record}, 30000);
    QVERIFY2(move.Status == 0, qPrintable(move.Out + move.Err));
    QVERIFY(WaitFor([] { return Metrics().contains("address=\"10.77.8.3\""); }, 10000));
    const std::int64_t moved = Now();

    QCOMPARE(exporter.Stop(), 0);
    const std::int64_t stopped = Now();

    // The JSON report holds each fact, at its time.
    const QJsonObject report = ReportJson(record, started - 60, stopped + 120);
    QVERIFY2(report["record"]["seals"]["whole"].toBool(), qPrintable(QJsonDocument(report).toJson()));
    std::map<QString, QJsonObject> devices;
    for (const QJsonValue d : report["devices"].toArray()) devices[d["mac"].toString()] = d.toObject();
    QCOMPARE(int(devices.size()), kFleet);
    for (const auto& [mac, device] : devices) {
      QCOMPARE(device["sensors"].toArray().size(), 2);
      QVERIFY2(device["sensors"].toArray()[0].toObject()["readings"].toInt() >= 5,
               qPrintable(mac + ": " + QJsonDocument(device).toJson()));
      const QJsonArray events = device["events"].toArray();
      QVERIFY(!events.isEmpty());
      QCOMPARE(events[0]["event"].toString(), QStringLiteral("first seen"));
      QVERIFY(Seconds(events[0]["at"]) >= started && Seconds(events[0]["at"]) <= started + 10);
    }

    const QJsonArray silences = devices[quiet]["silences"].toArray();
    QCOMPARE(silences.size(), 1);
    // From its last reply (polled every second) to the reply that brought it back.
    const std::int64_t silentFrom = Seconds(silences[0]["start"]), silentTo = Seconds(silences[0]["end"]);
    QVERIFY2(silentFrom >= silenced - 2 && silentFrom <= silenced + 1, qPrintable(silences[0]["start"].toString()));
    QVERIFY2(silentTo >= answering && silentTo <= answering + 5, qPrintable(silences[0]["end"].toString()));

    // The excursion, dated from its first reading beyond the bound, with the limits it was judged by.
    const QJsonArray excursions = devices[hot]["excursions"].toArray();
    QCOMPARE(excursions.size(), 1);
    const QJsonObject excursion = excursions[0].toObject();
    QCOMPARE(excursion["sensor"].toInt(), 0);
    QCOMPARE(excursion["bound"].toString(), QStringLiteral("high"));
    QCOMPARE(excursion["high"].toDouble(), 50.0);
    QCOMPARE(excursion["peak"].toDouble(), 61.5);
    QVERIFY2(Seconds(excursion["start"]) >= heated && Seconds(excursion["start"]) <= cooled,
             qPrintable(excursion["start"].toString()));
    QVERIFY2(Seconds(excursion["end"]) >= cooled && Seconds(excursion["end"]) <= cooledDone + 1,
             qPrintable(excursion["end"].toString()));
    for (const auto& [mac, device] : devices)
      if (mac != hot) QVERIFY2(device["excursions"].toArray().isEmpty(), qPrintable(mac));

    const QJsonArray setChanges = devices["027700000004"]["changes"].toArray();
    QCOMPARE(setChanges.size(), 1);
    const QJsonObject interval = setChanges[0].toObject();
    QCOMPARE(interval["setting"].toString(), QStringLiteral("interval"));
    QCOMPARE(interval["new"].toString(), QStringLiteral("7"));
    QVERIFY(interval["confirmed"].toBool());
    QCOMPARE(interval["via"].toString(), QStringLiteral("cli"));
    QVERIFY(!interval["by"].toString().isEmpty());
    QVERIFY(Seconds(interval["at"]) >= setAt && Seconds(interval["at"]) <= setDone);
    // Sealed into the running exporter's next minute, or at its stop.
    QVERIFY(interval["sealed"].toBool());

    const QJsonObject movedDevice = devices["027700000003"];
    const QJsonArray planChanges = movedDevice["changes"].toArray();
    QCOMPARE(planChanges.size(), 1);
    QCOMPARE(planChanges[0]["setting"].toString(), QStringLiteral("network"));
    QVERIFY(planChanges[0]["old"].toString().startsWith("10.77.0.3 "));
    QVERIFY(planChanges[0]["new"].toString().startsWith("10.77.8.3 "));
    QVERIFY(planChanges[0]["confirmed"].toBool());
    QJsonObject addressChange;
    for (const QJsonValue e : movedDevice["events"].toArray())
      if (e["event"].toString() == "address changed") addressChange = e.toObject();
    QCOMPARE(addressChange["old"].toString(), QStringLiteral("10.77.0.3"));
    QCOMPARE(addressChange["new"].toString(), QStringLiteral("10.77.8.3"));
    QVERIFY(Seconds(addressChange["at"]) >= moveAt && Seconds(addressChange["at"]) <= moved + 1);

    // The CSV holds the same facts at the same times.
    const TRun csv = RunCli({"report", "--record", record, "--from",
                             QDateTime::fromSecsSinceEpoch(started - 60, Qt::UTC).toString(Qt::ISODate), "--to",
                             QDateTime::fromSecsSinceEpoch(stopped + 120, Qt::UTC).toString(Qt::ISODate), "--csv"},
                            60000, Utc());
    QCOMPARE(csv.Status, 0);
    const QStringList lines = csv.Out.split(QRegularExpression("\r?\n"));
    const auto row = [&](const QString& start) {
      return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
    };
    QVERIFY2(row(QStringLiteral("silence,,%1,,%2,%3,")
                     .arg(quiet, silences[0]["start"].toString(), silences[0]["end"].toString())),
             qPrintable(csv.Out));
    QVERIFY2(row(QStringLiteral("change,,027700000004,,%1,").arg(interval["at"].toString())), qPrintable(csv.Out));
    QVERIFY2(row(QStringLiteral("event,,027700000003,,%1,").arg(addressChange["at"].toString())), qPrintable(csv.Out));

    // The PDF: a cover, then a page with a chart for each device.
    const QString pdf = Work.filePath("report.pdf");
    const TRun made =
        RunCli({"report", "--record", record, "--from",
                QDateTime::fromSecsSinceEpoch(started - 60, Qt::UTC).toString(Qt::ISODate), "--to",
                QDateTime::fromSecsSinceEpoch(stopped + 120, Qt::UTC).toString(Qt::ISODate), "--pdf", pdf},
               60000, Utc());
    QVERIFY2(made.Status == 0, qPrintable(made.Err));
    QProcess info;
    info.start(QStringLiteral(VELMORA_PDFINFO), {pdf});
    QVERIFY(info.waitForFinished(20000));
    QCOMPARE(info.exitCode(), 0);
    const QString facts = QString::fromUtf8(info.readAllStandardOutput());
    QVERIFY2(facts.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\n").arg(kFleet + 1))), qPrintable(facts));
    QProcess text;
    text.start(QStringLiteral(VELMORA_PDFTOTEXT), {"-layout", pdf, "-"});
    QVERIFY(text.waitForFinished(20000));
    const QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split('\f');
    for (int page = 1; page <= kFleet; ++page)
      QVERIFY2(pages.value(page).contains(QStringLiteral("0277000000%1").arg(page, 2, 10, QChar('0'))) &&
                   pages.value(page).contains("sensor 0 mean"),
               qPrintable(pages.value(page)));

    QCOMPARE(RunCli({"verify", "--record", record}).Status, 0);
  }

  // kill -9 just as a minute is being written: the file is sound, every minute sealed before is
  // whole, and the next exporter takes the record up again.
  void killNine_atAMinutesEnd_leavesARecordThatVerifies() {
    const QString record = Work.filePath("killed.sqlite");
    TExporter exporter;
    exporter.Start({"--record", record});
    QVERIFY2(exporter.FindsTheFleet(), qPrintable(exporter.Log()));
    WaitIntoNextMinute(300);
    QVERIFY(WaitFor([&] { return SealedMinutes(record) >= 1; }, 10000));
    WaitIntoNextMinute(150);
    exporter.Kill();
    QTest::qWait(2000);  // a downtime of whole seconds

    QCOMPARE(Sqlite3(record, "PRAGMA integrity_check"), QStringLiteral("ok"));
    const TRun verify = RunCli({"verify", "--record", record});
    QVERIFY2(verify.Status == 0, qPrintable(verify.Out + verify.Err));
    const int sealed = SealedMinutes(record);
    QVERIFY(sealed >= 1);

    TExporter again;
    again.Start({"--record", record});
    QVERIFY2(again.FindsTheFleet(), qPrintable(again.Log()));
    QTest::qWait(2000);
    QCOMPARE(again.Stop(), 0);
    QCOMPARE(RunCli({"verify", "--record", record}).Status, 0);
    QVERIFY(SealedMinutes(record) > sealed);
    // Its downtime is a gap of the recorder's own.
    QCOMPARE(Sqlite3(record, "SELECT count(*) FROM gaps WHERE cause = 'stopped'"), QStringLiteral("1"));
  }

  // A full disk: the exporter says so once a minute and counts it, /metrics goes on, and once
  // space returns the minutes held meanwhile are written and sealed.
  void fullDisk_countedAndSaid_thenWrittenWhenSpaceReturns() {
    // A small disk of this process's own, in a mount namespace of its own.
    QVERIFY2(::unshare(CLONE_NEWNS) == 0, "unshare");
    QVERIFY(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    const QString disk = Work.filePath("disk");
    QVERIFY(QDir().mkpath(disk));
    QVERIFY2(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=2m") == 0, "mount tmpfs");
    const QString record = disk + "/record.sqlite";

    TExporter exporter;
    exporter.Start({"--record", record});
    QVERIFY2(exporter.FindsTheFleet(), qPrintable(exporter.Log()));
    WaitIntoNextMinute(500);
    QVERIFY(WaitFor([&] { return SealedMinutes(record) >= 1; }, 10000));

    // Fill what is left.
    QFile filler(disk + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    const std::int64_t full = Now();
    QVERIFY2(WaitFor([&] { return exporter.Log().contains("cannot write the record"); }, 75000),
             qPrintable(exporter.Log()));
    const QString page = Metrics();
    QVERIFY2(page.contains(QStringLiteral("\nvelmora_devices %1\n").arg(kFleet)), "still serving the fleet");
    QVERIFY(WaitFor([] { return !Metrics().contains("\nvelmora_record_errors_total 0\n"); }, 5000));
    QVERIFY(Metrics().contains(QRegularExpression("\nvelmora_record_errors_total [1-9]")));

    QVERIFY(QFile::remove(disk + "/filler"));
    const std::int64_t freed = Now();
    QVERIFY2(WaitFor([&] { return exporter.Log().contains("is written again"); }, 75000), qPrintable(exporter.Log()));
    // Said once a minute at most while it lasted.
    QVERIFY(exporter.Log().count("cannot write the record") <= (freed - full) / 60 + 1);
    QCOMPARE(exporter.Stop(), 0);

    QCOMPARE(RunCli({"verify", "--record", record}).Status, 0);
    // The minutes of the outage were held and written: no minute is missing between the first and the last.
    QCOMPARE(Sqlite3(record, "SELECT max(minute) - min(minute) + 1 = count(*) FROM minutes"), QStringLiteral("1"));
    QVERIFY(
        Sqlite3(record, QStringLiteral("SELECT count(*) FROM minutes WHERE minute >= %1").arg(full / 60 + 1)).toInt() >=
        1);
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
  }
};

QTEST_GUILESS_MAIN(TRecordFleetTest)
#include "tst_record_fleet.moc"
