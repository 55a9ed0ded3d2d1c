// SPDX-License-Identifier: GPL-3.0-or-later
// The record's writer: restarts and the downtime they record, one writer at a time, rows from
// other processes while it writes, retention, a full disk, a read-only file, and kill -9.
#include "support/CliRun.h"
#include "support/RecordFixture.h"

#include "record/RecordFile.h"
#include "record/RecordTime.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01T00:00:00Z

TRecordMac Mac(int device) {
  return {0x02, 0x77, 0x00, 0x00, static_cast<std::uint8_t>(device >> 8), static_cast<std::uint8_t>(device)};
}

// `minutes` minutes of `devices` devices, one reading a minute each, from `from` on.
void WriteMinutes(TRecordWriter& writer, std::int64_t from, int minutes, int devices = 2) {
  for (std::int64_t at = from; at < from + minutes * 60; at += 60) {
    for (int d = 0; d < devices; ++d) writer.AddReading(Mac(d), 0, static_cast<std::int16_t>(80 + d), at);
    writer.Tick(at + 60);
  }
}

TRecordWriterOptions Options(const QString& path) {
  TRecordWriterOptions options;
  options.Path = path;
  options.KeepDays = 0;
  return options;
}

QJsonObject ReportJson(const QString& record, const QString& from, const QString& to) {
  const TRun run = RunCli({"report", "--record", record, "--from", from, "--to", to, "--json"});
  return QJsonDocument::fromJson(run.Out.toUtf8()).object();
}

int Verify(const QString& record) { return RunCli({"verify", "--record", record}).Status; }

QString Integrity(const QString& record) { return Sqlite3(record, "PRAGMA integrity_check"); }

}  // namespace

class TRecordWriterTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void minutes_holdEachDevicesReadings();
  void lateTick_writesEmptyMinutesOrRecordsAPause_data();
  void lateTick_writesEmptyMinutesOrRecordsAPause();
  void restart_recordsTheDowntimeFromThePreviousHead_data();
  void restart_recordsTheDowntimeFromThePreviousHead();
  void secondWriter_isRefusedNamingTheFirst();
  void recordThatDoesNotFit_isRefusedAtStart_data();
  void recordThatDoesNotFit_isRefusedAtStart();
  void rowsFromOtherProcesses_areSealedIntoTheWritersNextMinute();
  void retention_dropsWholeDaysAndTheChainStillHolds();
  void fullDisk_countsErrorsKeepsABoundedBacklogAndResumesWithAGap();
  void readOnlyFileAtStart_resumesWhenWritable();
  void killedAtRandomMoments_losesNoSealedMinute();
  void cleanupTestCase();

 private:
  QString Path(const QString& name) { return Dir.filePath(name); }
  // A small file system of its own, in this test's own mount namespace.
  QString SmallDisk(const QString& name, const QString& size);

  QTemporaryDir Dir;
  bool OwnMounts = false;
  QStringList Mounts;
};

void TRecordWriterTest::initTestCase() {
  QVERIFY(Dir.isValid());
  // Mounts made here stay in this process; the test bed's root (or a user namespace's) may.
  OwnMounts = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  QVERIFY2(OwnMounts, "needs a mount namespace of its own (run it as tools/isolated.sh does)");
}

QString TRecordWriterTest::SmallDisk(const QString& name, const QString& size) {
  const QString mount = Path(name);
  QDir().mkpath(mount);
  const QByteArray options = ("size=" + size).toLatin1();
  if (::mount("tmpfs", QFile::encodeName(mount).constData(), "tmpfs", 0, options.constData()) != 0) return {};
  Mounts << mount;
  return mount;
}

void TRecordWriterTest::minutes_holdEachDevicesReadings() {
  const QString record = Path("minutes.record");
  TRecordWriter writer(Options(record), kStart);
  // Minute 0: 5.0, 5.5 and 4.5 °C; minute 1: nothing; minute 2: -1.0 °C; one reading late.
  writer.AddReading(Mac(1), 2, 80, kStart + 1);
  writer.AddReading(Mac(1), 2, 88, kStart + 20);
  writer.AddReading(Mac(1), 2, 72, kStart + 59);
  writer.AddReading(Mac(1), 2, -16, kStart + 125);
  writer.AddReading(Mac(1), 2, 500, kStart + 50);
  QCOMPARE(writer.Health().LateReadings, std::uint64_t{1});
  writer.Tick(kStart + 180);
  QCOMPARE(writer.Health().HeadMinute, std::optional<std::int64_t>(kStart / 60 + 2));
  writer.Close(kStart + 180);
  // count|least|greatest|sum per minute, decoded from what the file holds.
  const TRecordReader reader = OpenRecordForReading(record);
  TStatement minutes(*reader.Db, "SELECT minute, readings FROM minutes ORDER BY minute");
  QStringList seen;
  while (minutes.Step()) {
    TMinuteReadingsReader entries(minutes.BlobData(1), static_cast<std::size_t>(minutes.Bytes(1)));
    TSensorMinute entry;
    QString line = QString::number(minutes.Integer(0) - kStart / 60) + ':';
    while (entries.Next(entry))
      line += QStringLiteral(" %1/%2 %3 %4 %5 %6")
                  .arg(MacText(KeyMac(entry.Key)))
                  .arg(KeySensor(entry.Key))
                  .arg(entry.Count)
                  .arg(entry.Least)
                  .arg(entry.Greatest)
                  .arg(entry.Sum);
    seen << line;
  }
  QCOMPARE(seen, QStringList({"0: 027700000001/2 3 72 88 240", "1:", "2: 027700000001/2 1 -16 -16 -16", "3:"}));
}

void TRecordWriterTest::lateTick_writesEmptyMinutesOrRecordsAPause_data() {
  QTest::addColumn<int>("silentMinutes");  // between the last call and the next
  QTest::addColumn<int>("minutes");        // sealed in all
  QTest::addColumn<QString>("gaps");
  QTest::newRow("ten minutes: written empty") << 10 << 13 << "";
  QTest::newRow("eleven minutes: a pause")
      << 11 << 3 << QStringLiteral("paused|%1|%2").arg(kStart + 120).arg(kStart + 780);
  QTest::newRow("a year: a pause") << 525600 << 3
                                   << QStringLiteral("paused|%1|%2").arg(kStart + 120).arg(kStart + 60 + 525601 * 60);
}

void TRecordWriterTest::lateTick_writesEmptyMinutesOrRecordsAPause() {
  QFETCH(int, silentMinutes);
  QFETCH(int, minutes);
  QFETCH(QString, gaps);
  const QString record = Path(QStringLiteral("late-%1.record").arg(silentMinutes));
  TRecordWriter writer(Options(record), kStart);
  WriteMinutes(writer, kStart, 1);
  // Minute 1 is open; the next call comes `silentMinutes` minutes after it.
  const std::int64_t next = kStart + 60 + (silentMinutes + 1) * 60;
  writer.Tick(next + 30);
  writer.Close(next + 30);
  QCOMPARE(Sqlite3(record, "SELECT count(*) FROM minutes").toInt(), minutes);
  QCOMPARE(Sqlite3(record, "SELECT cause, start_at, end_at FROM gaps"), gaps);
  QCOMPARE(Verify(record), 0);
}

void TRecordWriterTest::restart_recordsTheDowntimeFromThePreviousHead_data() {
  QTest::addColumn<int>("cutOff");  // minutes deleted from the end while no writer ran
  QTest::newRow("nothing touched") << 0;
  QTest::newRow("last three minutes cut off") << 3;
}

void TRecordWriterTest::restart_recordsTheDowntimeFromThePreviousHead() {
  QFETCH(int, cutOff);
  const QString record = Path(QStringLiteral("restart-%1.record").arg(cutOff));
  {
    TRecordWriter writer(Options(record), kStart);
    WriteMinutes(writer, kStart, 10);
    writer.Close(kStart + 600);
  }
  // The writer sealed minutes 0 to 10 (the last as it stood at Close).
  const std::int64_t head = kStart / 60 + 10 - cutOff;
  if (cutOff) Sqlite3(record, QStringLiteral("DELETE FROM minutes WHERE minute > %1").arg(head));
  // Cutting minutes off the end leaves a chain that holds: only a head kept elsewhere shows it...
  QCOMPARE(Verify(record), 0);
  const QString seal = Sqlite3(record, QStringLiteral("SELECT hex(seal) FROM minutes WHERE minute = %1").arg(head));
  {
    TRecordWriter writer(Options(record), kStart + 3600);
    WriteMinutes(writer, kStart + 3600, 5);
    writer.Close(kStart + 3900);
  }
  QCOMPARE(Verify(record), 0);
  // ... and the next start records the head it found, so the downtime begins where the record ends.
  QCOMPARE(Sqlite3(record, "SELECT cause, start_at, end_at, head_minute, hex(head_seal) FROM gaps"),
           QStringLiteral("stopped|%1|%2|%3|%4").arg((head + 1) * 60).arg(kStart + 3600).arg(head).arg(seal));
  const QJsonArray gaps = ReportJson(record, "2024-01-01", "2024-01-01")["recorder_gaps"].toArray();
  QCOMPARE(gaps.size(), 1);
  QCOMPARE(gaps[0]["start"].toString(), TimeText((head + 1) * 60));
  QCOMPARE(gaps[0]["end"].toString(), TimeText(kStart + 3600));
}

void TRecordWriterTest::secondWriter_isRefusedNamingTheFirst() {
  const QString record = Path("two-writers.record");
  TRecordWriter first(Options(record), kStart);
  try {
    TRecordWriter second(Options(record), kStart);
    QFAIL("a second writer was let in");
  } catch (const ERecordError& e) {
    QVERIFY2(e.Message().contains(QStringLiteral("another program is already writing the record %1 (process %2 holds")
                                      .arg(record)
                                      .arg(::getpid())),
             qPrintable(e.Message()));
  }
  // Another process is turned away alike, and the first writer goes on.
  QProcess fill;
  fill.start(VELMORA_RECORD_FILL, {"--record", record, "--minutes", "5"});
  QVERIFY(fill.waitForFinished(10000));
  QCOMPARE(fill.exitCode(), 1);
  QVERIFY(fill.readAllStandardError().contains("already writing"));
  WriteMinutes(first, kStart, 3);
  QVERIFY(first.Health().LastError.isEmpty());
}

void TRecordWriterTest::recordThatDoesNotFit_isRefusedAtStart_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<QString>("message");
  QTest::newRow("a text file") << "text" << QByteArray() << "file is not a database";
  QTest::newRow("another database") << "sqlite" << QByteArray() << "this is not a Velmora record: another database";
  QTest::newRow("a keyed record without its key") << "keyed" << QByteArray() << "sealed with a key";
  QTest::newRow("a keyed record with another key")
      << "keyed" << QByteArray("another key, 16 bytes or more") << "not the one this record was sealed with";
  QTest::newRow("a plain record with a key")
      << "plain" << QByteArray("a key, 16 bytes or more") << "sealed without a key";
  QTest::newRow("a folder that is not there") << "nowhere" << QByteArray() << "cannot open";
}

void TRecordWriterTest::recordThatDoesNotFit_isRefusedAtStart() {
  QFETCH(QString, kind);
  QFETCH(QByteArray, key);
  QFETCH(QString, message);
  QString record = Path("misfit-" + kind + ".record");
  if (kind == "text") {
    QFile file(record);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(5000, 'x'));
  } else if (kind == "sqlite") {
    Sqlite3(record, "CREATE TABLE t(x)");
  } else if (kind == "keyed" || kind == "plain") {
    TRecordWriterOptions options = Options(record);
    if (kind == "keyed") options.Key = "the record's own key, 16 bytes or more";
    TRecordWriter(options, kStart).Close(kStart + 60);
  } else {
    record = Path("no-such-folder/misfit.record");
  }
  TRecordWriterOptions options = Options(record);
  options.Key = key;
  try {
    TRecordWriter writer(options, kStart + 3600);
    QFAIL("the writer took it");
  } catch (const ERecordError& e) {
    QVERIFY2(e.Message().contains(message), qPrintable(e.Message()));
  }
}

void TRecordWriterTest::rowsFromOtherProcesses_areSealedIntoTheWritersNextMinute() {
  const QString record = Path("shared.record");
  TRecordWriter writer(Options(record), kStart);
  writer.AddExcursion({Mac(1), 0, TExcursionBound::High, 2.0, 8.0, kStart + 5, {}, 9.0});
  std::int64_t now = kStart;
  WriteMinutes(writer, now, 2);
  now += 120;
  // Eight acknowledgements at once from eight processes, while the writer seals a minute every
  // few milliseconds of its own clock.
  std::vector<std::unique_ptr<QProcess>> acks;
  for (int i = 0; i < 8; ++i) {
    acks.push_back(std::make_unique<QProcess>());
    acks.back()->start(
        VELMORA_CLI, {"ack", "--record", record, "1", "--by", QStringLiteral("person %1").arg(i), "--comment", "seen"});
  }
  const auto running = [&] {
    return std::any_of(acks.begin(), acks.end(), [](const auto& p) { return p->state() != QProcess::NotRunning; });
  };
  QElapsedTimer waited;
  waited.start();
  while (running() && waited.elapsed() < 30000) {
    WriteMinutes(writer, now, 1, 50);
    now += 60;
    // A few milliseconds between minutes, as the comment above says: back to back, the writer
    // would take the lock again before a waiting process's retry comes round (a slow sanitized
    // build showed it), which no writer sealing once a minute does.
    QTest::qWait(3);
  }
  for (const auto& ack : acks) {
    ack->waitForFinished(1000);
    QVERIFY2(ack->exitCode() == 0, ack->readAllStandardError().constData());
  }
  WriteMinutes(writer, now, 2);
  QVERIFY(writer.Health().LastError.isEmpty());
  QCOMPARE(writer.Health().Errors, std::uint64_t{0});
  QCOMPARE(Sqlite3(record, "SELECT count(*), count(minute), count(DISTINCT by_whom) FROM acks"), QString("8|8|8"));
  QCOMPARE(Verify(record), 0);
}

void TRecordWriterTest::retention_dropsWholeDaysAndTheChainStillHolds() {
  const QString record = Path("retention.record");
  TRecordWriterOptions options = Options(record);
  options.KeepDays = 2;
  {
    TRecordWriter writer(options, kStart);
    writer.AddLimits({kStart, Mac(0), std::nullopt, 2.0, 8.0, 60, 0.5});
    WriteMinutes(writer, kStart, 1440 + 600);
    // Begun on the second day and never ended: still open when its day is dropped.
    writer.AddExcursion({Mac(0), 0, TExcursionBound::High, 2.0, 8.0, kStart + 86400 + 36000, {}, 9.0});
    writer.AddSilence({Mac(1), kStart + 86400 + 36000, {}});
    // To the last minute of the fifth day, which Close seals as it stands.
    WriteMinutes(writer, kStart + (1440 + 600) * 60, 3 * 1440 - 601);
    writer.Close(kStart + (5 * 1440 - 1) * 60 + 30);
  }
  // Days one and two are gone whole; the chain goes on from the seal of the last minute dropped.
  const std::int64_t thirdDay = kStart / 60 + 2 * 1440;
  QCOMPARE(Sqlite3(record, "SELECT min(minute) FROM minutes").toLongLong(), thirdDay);
  QCOMPARE(Sqlite3(record, "SELECT before_minute FROM cuts ORDER BY id DESC LIMIT 1").toLongLong(), thirdDay);
  const TRun verify = RunCli({"verify", "--record", record});
  QCOMPARE(verify.Status, 0);
  QVERIFY2(verify.Out.contains("begins: " + MinuteText(thirdDay) + " (the days before were dropped)"),
           qPrintable(verify.Out));
  QCOMPARE(Integrity(record), QString("ok"));
  // What was still in force or open when its day went is carried, with its own times.
  const QJsonObject report = ReportJson(record, "2024-01-03", "2024-01-05");
  QCOMPARE(report["record"]["begins"].toString(), MinuteText(thirdDay));
  QCOMPARE(report["record"]["dropped_before"].toString(), MinuteText(thirdDay));
  const QJsonArray devices = report["devices"].toArray();
  QCOMPARE(devices.size(), 2);
  const QJsonObject first = devices[0].toObject();
  QCOMPARE(first["sensors"][0]["limits"][0]["high"].toDouble(), 8.0);
  QCOMPARE(first["excursions"][0]["start"].toString(), TimeText(kStart + 86400 + 36000));
  QVERIFY(first["excursions"][0]["end"].isNull());
  QCOMPARE(devices[1]["silences"][0]["start"].toString(), TimeText(kStart + 86400 + 36000));
}

void TRecordWriterTest::fullDisk_countsErrorsKeepsABoundedBacklogAndResumesWithAGap() {
  const QString disk = SmallDisk("full", "2m");
  QVERIFY(!disk.isEmpty());
  const QString record = disk + "/full.record";
  TRecordWriterOptions options = Options(record);
  options.BacklogMinutes = 5;
  TRecordWriter writer(options, kStart);
  WriteMinutes(writer, kStart, 3, 200);
  // Fill what is left of the disk.
  QFile filler(disk + "/filler");
  QVERIFY(filler.open(QIODevice::WriteOnly));
  while (filler.write(QByteArray(4096, 'f')) == 4096) {
  }
  filler.close();
  std::int64_t now = kStart + 180;
  for (int i = 0; i < 600 && !writer.Health().Errors; ++i, now += 60) WriteMinutes(writer, now, 1, 200);
  QVERIFY2(writer.Health().Errors > 0, "the writer never met the full disk");
  QVERIFY2(writer.Health().LastError.contains("full"), qPrintable(writer.Health().LastError));
  const std::int64_t firstFailed = *writer.Health().HeadMinute + 1;
  WriteMinutes(writer, now, 20, 200);
  now += 20 * 60;
  QCOMPARE(writer.Health().BacklogMinutes, std::size_t{5});
  const std::uint64_t dropped = writer.Health().DroppedMinutes;
  QVERIFY(dropped >= 15);
  // Space comes back: the backlog is written, and what was given up is a gap.
  QVERIFY(QFile::remove(disk + "/filler"));
  WriteMinutes(writer, now, 2, 200);
  QVERIFY2(writer.Health().LastError.isEmpty(), qPrintable(writer.Health().LastError));
  QCOMPARE(writer.Health().BacklogMinutes, std::size_t{0});
  writer.Close(now + 120);
  QCOMPARE(Sqlite3(record, "SELECT cause, start_at, end_at FROM gaps"),
           QStringLiteral("write failed|%1|%2")
               .arg(firstFailed * 60)
               .arg((firstFailed + static_cast<std::int64_t>(dropped)) * 60));
  QCOMPARE(Integrity(record), QString("ok"));
  QCOMPARE(Verify(record), 0);
}

void TRecordWriterTest::readOnlyFileAtStart_resumesWhenWritable() {
  const QString disk = SmallDisk("readonly", "4m");
  QVERIFY(!disk.isEmpty());
  const QString record = disk + "/readonly.record";
  {
    TRecordWriter writer(Options(record), kStart);
    WriteMinutes(writer, kStart, 5);
    writer.Close(kStart + 300);
  }
  const QByteArray mount = QFile::encodeName(disk);
  QCOMPARE(::mount(nullptr, mount.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  std::unique_ptr<TRecordWriter> opened;
  try {
    opened = std::make_unique<TRecordWriter>(Options(record), kStart + 3600);
  } catch (const ERecordError& e) {
    QFAIL(qPrintable("a read-only record stopped the start: " + e.Message()));
  }
  TRecordWriter& writer = *opened;
  QVERIFY(!writer.Health().LastError.isEmpty());
  WriteMinutes(writer, kStart + 3600, 3);
  QVERIFY(writer.Health().Errors >= 3);
  QCOMPARE(writer.Health().BacklogMinutes, std::size_t{3});
  QCOMPARE(::mount(nullptr, mount.constData(), nullptr, MS_REMOUNT, nullptr), 0);
  WriteMinutes(writer, kStart + 3600 + 180, 1);
  QVERIFY2(writer.Health().LastError.isEmpty(), qPrintable(writer.Health().LastError));
  writer.Close(kStart + 3600 + 240);
  // Nothing was given up: the minutes waited, and the downtime is from the old head to the start.
  QCOMPARE(Sqlite3(record, "SELECT count(*) FROM minutes WHERE minute >= " + QString::number((kStart + 3600) / 60)),
           QString("5"));
  QCOMPARE(Sqlite3(record, "SELECT cause, start_at, end_at FROM gaps"),
           QStringLiteral("stopped|%1|%2").arg(kStart + 360).arg(kStart + 3600));
  QCOMPARE(Verify(record), 0);
}

void TRecordWriterTest::killedAtRandomMoments_losesNoSealedMinute() {
  const QString record = Path("killed.record");
  const quint32 seed = QRandomGenerator::global()->generate();
  QRandomGenerator random(seed);
  qInfo("seed %u", seed);
  for (int round = 0; round < 8; ++round) {
    QProcess fill;
    const QString pace = QString::number(random.bounded(2));
    fill.start(VELMORA_RECORD_FILL,
               {"--record", record, "--devices", "100", "--minutes", "100000000", "--events", "--say-sealed",
                "--pace-ms", pace, "--start", QString::number(kStart + round * 864000)});
    QVERIFY(fill.waitForStarted());
    QTest::qWait(static_cast<int>(random.bounded(30, 400)));
    ::kill(static_cast<pid_t>(fill.processId()), SIGKILL);
    QVERIFY(fill.waitForFinished(5000));
    const QStringList said = QString::fromLatin1(fill.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const std::int64_t lastSaid = said.isEmpty() ? 0 : said.last().section(' ', 1).toLongLong();
    QCOMPARE(Integrity(record), QString("ok"));
    const TRun verify = RunCli({"verify", "--record", record});
    QVERIFY2(verify.Status == 0,
             qPrintable(QStringLiteral("round %1 (seed %2): %3").arg(round).arg(seed).arg(verify.Out)));
    // Every minute the writer had sealed before the kill is there.
    QVERIFY(Sqlite3(record, "SELECT max(minute) FROM minutes").toLongLong() >= lastSaid);
  }
  QVERIFY(Sqlite3(record, "SELECT count(*) FROM gaps WHERE cause = 'stopped'").toInt() >= 1);
}

void TRecordWriterTest::cleanupTestCase() {
  // Let the temporary folder go with what was mounted in it.
  for (const QString& mount : Mounts) ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
}

QTEST_GUILESS_MAIN(TRecordWriterTest)
#include "tst_record_writer.moc"
