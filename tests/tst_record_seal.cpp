// SPDX-License-Identifier: GPL-3.0-or-later
// The record's seals: the readings' byte form, and verify against every kind of edit someone with
// write access to the file could make, with and without a key.
#include "support/CliRun.h"
#include "support/RecordFixture.h"

#include "record/MinuteReadings.h"
#include "record/MinuteRows.h"
#include "record/RecordFile.h"
#include "record/RecordSeal.h"
#include "record/RecordTime.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// 32 bytes, inside the 16 to 4096 the key file check allows.
const QByteArray kKey = "0123456789abcdef0123456789abcdef";

// Writes the key and a newline, then sets the file's mode so tests can make key files with
// permissions the CLI must refuse; returns the path so it can be passed inline as an argument.
QString WriteKey(const QString& path, const QByteArray& key, int mode = 0600) {
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(key + "\n");
  file.close();
  ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode));
  return path;
}

// Runs a query through the Sqlite3 helper and reads its output as an integer; toLongLong gives 0
// when the output is not a number.
std::int64_t Minute(const QString& record, const QString& sql) { return Sqlite3(record, sql).toLongLong(); }

// What an editor without the key can do with our own code: seal every minute again from
// `from` on, going on from the seal kept for the minute before it.
void Reseal(const QString& path, const QByteArray& key, std::int64_t from) {
  TSqlite db(path, 2 /* SQLITE_OPEN_READWRITE */);
  TSealer sealer(key);
  // The chain carries on from the seal of the latest minute before `from`. If there is none,
  // QVERIFY returns from Reseal before anything is written, so `from` must not be the first
  // minute.
  TStatement before(db, "SELECT seal FROM minutes WHERE minute < ?1 ORDER BY minute DESC LIMIT 1");
  before.Bind(1, from);
  QVERIFY(before.Step());
  TSeal previous{};
  // Copies exactly one seal's size from the stored blob into the seed.
  std::memcpy(previous.data(), before.BlobData(0), previous.size());
  struct TMinute {
    std::int64_t Minute;
    QByteArray Readings;
  };
  // Every minute from `from` on is read into memory first and updated only afterwards, so the
  // update never writes to the table while the select is still stepping through it.
  std::vector<TMinute> minutes;
  TStatement all(db, "SELECT minute, readings FROM minutes WHERE minute >= ?1 ORDER BY minute");
  all.Bind(1, from);
  while (all.Step()) minutes.push_back({all.Integer(0), all.Blob(1)});
  TStatement update(db, "UPDATE minutes SET seal = ?2 WHERE minute = ?1");
  for (const TMinute& m : minutes) {
    TCanonicalMinute canonical;
    // Begin takes the minute and its readings blob, and Take then adds the rows TMinuteRows reads
    // for that single minute.
    canonical.Begin(m.Minute, reinterpret_cast<const unsigned char*>(m.Readings.constData()),
                    static_cast<std::size_t>(m.Readings.size()));
    TMinuteRows rows(db, m.Minute, m.Minute);
    rows.Take(m.Minute, canonical);
    // Each seal is made from the one before and this minute's bytes, so changing one minute
    // changes every later seal, and every later minute has to be sealed again.
    previous = sealer.Seal(previous, canonical.Bytes());
    // Reset lets the one prepared update run again with new bindings for each minute.
    update.Reset();
    update.Bind(1, m.Minute).BindBlob(2, previous.data(), static_cast<int>(previous.size()));
    update.Step();
  }
}

}  // namespace

// Works on two fixture records, one sealed without a key and one with kKey; every edit goes to a
// copy made by Copy, so both stay whole as the baseline for verify.
class TRecordSealTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void minuteReadings_decodeToWhatWasEncoded();
  void minuteReadings_bytesNoWriterMakes_stopTheReader_data();
  void minuteReadings_bytesNoWriterMakes_stopTheReader();
  void untouchedRecord_verifiesAndPrintsItsHead_data();
  void untouchedRecord_verifiesAndPrintsItsHead();
  void editedRecord_verifyNamesTheFirstMinuteThatDoesNotMatch_data();
  void editedRecord_verifyNamesTheFirstMinuteThatDoesNotMatch();
  void truncatedFile_verifyFailsNamingTheLastMinuteRead();
  void resealedEdit_passesWithoutAKey_butNotWithOne();
  void keyThatDoesNotFit_data();
  void keyThatDoesNotFit();
  void keyFile_refusedUnlessPrivateAndOfAKeysSize_data();
  void keyFile_refusedUnlessPrivateAndOfAKeysSize();

 private:
  QString Copy(const QString& name, bool keyed = false);

  QTemporaryDir Dir;
  QString Plain, Keyed, KeyFile;
};

void TRecordSealTest::initTestCase() {
  QVERIFY(Dir.isValid());
  Plain = Dir.filePath("plain.record");
  Keyed = Dir.filePath("keyed.record");
  // The key file is written with mode 0600, which the CLI accepts.
  KeyFile = WriteKey(Dir.filePath("record.key"), kKey);
  QVERIFY(WriteFixtureRecord(Plain).Excursion > 0);
  // The keyed fixture is sealed with kKey, the key KeyFile holds.
  QVERIFY(WriteFixtureRecord(Keyed, kKey).Excursion > 0);
  // The writer has let go: its log is folded into the file, so that editing the file is editing the record.
  QVERIFY(!QFile::exists(Plain + "-wal"));
}

// Removes any earlier copy and the -wal and -shm files beside it, so a new copy is never paired
// with the log of an earlier one of the same name.
QString TRecordSealTest::Copy(const QString& name, bool keyed) {
  const QString path = Dir.filePath(name);
  QFile::remove(path);
  QFile::remove(path + "-wal");
  QFile::remove(path + "-shm");
  QFile::copy(keyed ? Keyed : Plain, path);
  return path;
}

void TRecordSealTest::minuteReadings_decodeToWhatWasEncoded() {
  std::vector<TSensorMinute> entries;
  // The entries cover an all-zero MAC with sensor 0 and one reading, a run of small values,
  // negative readings on sensor 3, and an all-ones MAC on sensor 255 holding both ends of int16,
  // so the encoding is checked at its limits.
  for (const auto& [mac, sensor, readings] : std::vector<std::tuple<TRecordMac, int, std::vector<std::int16_t>>>{
           {{0, 0, 0, 0, 0, 0}, 0, {0}},
           {{0x02, 0x77, 0, 0, 0, 1}, 0, {80, 81, 79, 80, 80, 152}},
           {{0x02, 0x77, 0, 0, 0, 1}, 3, {-288, -2047}},
           {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, 255, {INT16_MAX, INT16_MIN}}}) {
    TSensorMinute entry;
    entry.Key = SensorKey(mac, static_cast<std::uint8_t>(sensor));
    for (const std::int16_t r : readings) entry.Add(r);
    entries.push_back(entry);
  }
  // The blob is then read back entry by entry, in the order it was encoded.
  const QByteArray blob = EncodeMinuteReadings(entries);
  TMinuteReadingsReader reader(reinterpret_cast<const unsigned char*>(blob.constData()),
                               static_cast<std::size_t>(blob.size()));
  TSensorMinute got;
  for (const TSensorMinute& want : entries) {
    QVERIFY(reader.Next(got));
    QCOMPARE(got.Key, want.Key);
    QCOMPARE(got.Count, want.Count);
    QCOMPARE(got.Least, want.Least);
    QCOMPARE(got.Greatest, want.Greatest);
    QCOMPARE(got.Sum, want.Sum);
  }
  // After the last entry Next returns false without Failed set, the way a complete blob ends,
  // unlike the blobs of the next test.
  QVERIFY(!reader.Next(got));
  QVERIFY(!reader.Failed());
  // KeyMac and KeySensor take the MAC and the sensor number back out of the packed key.
  QCOMPARE(KeyMac(entries[3].Key), (TRecordMac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  QCOMPARE(int(KeySensor(entries[2].Key)), 3);
}

void TRecordSealTest::minuteReadings_bytesNoWriterMakes_stopTheReader_data() {
  QTest::addColumn<QByteArray>("blob");
  QTest::addColumn<int>("entries");  // read before it stops
  // key step, count, least (zigzag), greatest above least, sum above count * least
  QTest::newRow("cut short") << QByteArray::fromHex("0106a00100") << 0;
  // Only the first of two entries under one key is counted.
  QTest::newRow("two entries of one key") << QByteArray::fromHex(
                                                 "0101a0010000"
                                                 "0001a0010000")
                                          << 1;
  QTest::newRow("no reading") << QByteArray::fromHex("0100a0010000") << 0;
  QTest::newRow("one reading with a spread") << QByteArray::fromHex("0101a0010202") << 0;
  QTest::newRow("sum beyond count times spread") << QByteArray::fromHex("0102a0010205") << 0;
  QTest::newRow("sum short of the greatest") << QByteArray::fromHex("0102a0010201") << 0;
  QTest::newRow("greatest past 16 bits") << QByteArray::fromHex("0102feff03ffff03ffff03") << 0;
  QTest::newRow("a number spelled long") << QByteArray::fromHex("810001a0010000") << 0;
}

void TRecordSealTest::minuteReadings_bytesNoWriterMakes_stopTheReader() {
  QFETCH(QByteArray, blob);
  QFETCH(int, entries);
  TMinuteReadingsReader reader(reinterpret_cast<const unsigned char*>(blob.constData()),
                               static_cast<std::size_t>(blob.size()));
  TSensorMinute entry;
  int read = 0;
  while (reader.Next(entry)) ++read;
  QCOMPARE(read, entries);
  // Failed tells a stop on bad bytes apart from a normal end, which the previous test checks the
  // other way round.
  QVERIFY(reader.Failed());
}

void TRecordSealTest::untouchedRecord_verifiesAndPrintsItsHead_data() {
  QTest::addColumn<bool>("keyed");
  // Runs verify on each fixture: SHA-256 for the plain record, and HMAC-SHA-256 with KeyFile for
  // the keyed one.
  QTest::newRow("SHA-256") << false;
  QTest::newRow("HMAC-SHA-256") << true;
}

void TRecordSealTest::untouchedRecord_verifiesAndPrintsItsHead() {
  QFETCH(bool, keyed);
  const QString record = keyed ? Keyed : Plain;
  QStringList arguments{"verify", "--record", record};
  if (keyed) arguments << "--record-key" << KeyFile;
  const TRun run = RunCli(arguments);
  QCOMPARE(run.Status, 0);
  QVERIFY2(run.Out.contains("the seal chain is whole"), qPrintable(run.Out));
  // The head is the seal of the latest minute; SQLite's hex() prints capitals, so it is lowered to
  // match the CLI's form.
  const QString head = Sqlite3(record, "SELECT minute || ' ' || hex(seal) FROM minutes ORDER BY minute DESC LIMIT 1");
  QVERIFY2(run.Out.contains("head: " + MinuteText(head.section(' ', 0, 0).toLongLong()) + ' ' +
                            head.section(' ', 1).toLower()),
           qPrintable(run.Out + head));
  // 61 is the same sealed-minute count the report test reads from this fixture.
  QVERIFY(run.Out.contains("minutes: 61 whole"));
}

void TRecordSealTest::editedRecord_verifyNamesTheFirstMinuteThatDoesNotMatch_data() {
  QTest::addColumn<QString>("edit");    // SQL, or "flip" for one byte of the file
  QTest::addColumn<QString>("minute");  // SQL for the minute verify must name, asked before the edit
  // OFFSET 20 picks the 21st minute in time order.
  const QString twentieth = "(SELECT minute FROM minutes ORDER BY minute LIMIT 1 OFFSET 20)";
  // Replaces the fourth byte of that minute's readings blob and keeps the rest.
  QTest::newRow("a reading changed") << "UPDATE minutes SET readings = CAST(substr(readings, 1, 3) || x'7f' || "
                                        "substr(readings, 5) AS BLOB) WHERE minute = " +
                                            twentieth
                                     << "SELECT " + twentieth;
  QTest::newRow("a peak lowered") << "UPDATE excursions SET peak = 8.5 WHERE event = 'end'"
                                  << "SELECT minute FROM excursions WHERE event = 'end'";
  // The minute is asked for before the edit, as deleting the end row removes what the query finds.
  QTest::newRow("an excursion's end deleted") << "DELETE FROM excursions WHERE event = 'end'"
                                              << "SELECT minute FROM excursions WHERE event = 'end'";
  QTest::newRow("an acknowledgement deleted") << "DELETE FROM acks"
                                              << "SELECT minute FROM acks";
  // The added ack copies an existing one into its sealed minute, so that minute no longer matches.
  QTest::newRow("an acknowledgement added to a sealed minute")
      << "INSERT INTO acks(minute, at, excursion, by_whom, login, comment) "
         "SELECT minute, at, excursion, 'mallory', 'mallory', 'all fine' FROM acks"
      << "SELECT minute FROM acks";
  QTest::newRow("a change added to a minute never sealed")
      << "INSERT INTO changes(minute, at, by_whom, via, mac, setting, old, new, confirmed) "
         "VALUES((SELECT max(minute) - 1000 FROM minutes), 1, 'mallory', 'cli', x'027700000001', 'interval', '1', "
         "'9', 1)"
      << "SELECT max(minute) - 1000 FROM minutes";
  QTest::newRow("an acknowledgement moved to the next minute") << "UPDATE acks SET minute = minute + 1"
                                                               << "SELECT minute FROM acks";
  // Deleting a minute that has rows filed under it, here the one where a gap begins, breaks the
  // chain at that same minute.
  QTest::newRow("a minute with rows deleted") << "DELETE FROM minutes WHERE minute = (SELECT minute FROM gaps WHERE "
                                                 "event = 'begin')"
                                              << "SELECT minute FROM gaps WHERE event = 'begin'";
  // For a minute with no other rows, verify names the one after the deleted minute.
  QTest::newRow("a minute without rows deleted")
      << "DELETE FROM minutes WHERE minute = " + twentieth
      << "SELECT minute FROM minutes WHERE minute > " + twentieth + " ORDER BY minute LIMIT 1";
  // A zeroed 32-byte seal replaces the one stored for the 21st minute.
  QTest::newRow("a seal replaced") << "UPDATE minutes SET seal = zeroblob(32) WHERE minute = " + twentieth
                                   << "SELECT " + twentieth;
  // Adding a column breaks the minute that holds the ack, though no stored value in the existing
  // row is changed.
  QTest::newRow("a column added") << "ALTER TABLE acks ADD COLUMN note TEXT DEFAULT 'reviewed'"
                                  << "SELECT minute FROM acks";
  // Changing the record id must break the chain at its very first minute.
  QTest::newRow("the record's id changed") << "UPDATE meta SET value = zeroblob(16) WHERE key = 'record_id'"
                                           << "SELECT min(minute) FROM minutes";
  QTest::newRow("one byte of the file flipped") << "flip"
                                                << "SELECT minute FROM acks";
}

void TRecordSealTest::editedRecord_verifyNamesTheFirstMinuteThatDoesNotMatch() {
  QFETCH(QString, edit);
  QFETCH(QString, minute);
  const QString record = Copy("edited.record");
  // Asked before the edit; a value of 0 or less means the query found nothing, so the row would
  // test nothing.
  const std::int64_t expected = Minute(record, minute);
  QVERIFY(expected > 0);
  if (edit == "flip") {
    // One byte of the acknowledgement's comment, in the file as it lies on disk.
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Reads the whole file, changes the first byte of the comment's text and writes it back in
    // place, so the file keeps its length with one byte different.
    QByteArray bytes = file.readAll();
    const qsizetype at = bytes.indexOf(kFixtureAckComment);
    QVERIFY(at > 0);
    bytes[at] = 'D';
    file.seek(0);
    file.write(bytes);
  } else {
    // An SQL edit must give no output, the helper's sign that it ran.
    QCOMPARE(Sqlite3(record, edit), QString());
  }
  const TRun run = RunCli({"verify", "--record", record});
  QCOMPARE(run.Status, 1);
  QVERIFY2(run.Out.contains("BROKEN: minute " + MinuteText(expected) + " does not match"),
           qPrintable(run.Out + run.Err));
}

void TRecordSealTest::truncatedFile_verifyFailsNamingTheLastMinuteRead() {
  // A day and a half of five devices: enough pages that cutting the last few leaves minutes to read.
  const QString record = Dir.filePath("truncated.record");
  // VELMORA_RECORD_FILL writes a record of 5 devices over 2000 minutes; verify must pass on it
  // first, so the later failure comes from the cut alone.
  QCOMPARE(QProcess::execute(VELMORA_RECORD_FILL, {"--record", record, "--devices", "5", "--minutes", "2000"}), 0);
  QCOMPARE(RunCli({"verify", "--record", record}).Status, 0);
  QFile file(record);
  // Cuts 3 × 8192 = 24576 bytes from the end of the file.
  QVERIFY(file.resize(file.size() - 3 * 8192));
  const TRun run = RunCli({"verify", "--record", record});
  QCOMPARE(run.Status, 1);
  const QRegularExpression named("BROKEN: the record is cut short or damaged after minute (\\S+):");
  const auto match = named.match(run.Out);
  QVERIFY2(match.hasMatch(), qPrintable(run.Out + run.Err));
  // The minute named is the last one read whole, before the end the file had.
  const QDateTime last = QDateTime::fromString(match.captured(1), Qt::ISODate);
  QVERIFY(last.isValid());
  QVERIFY(last.toSecsSinceEpoch() < 1704067200 + 2000 * 60);
}

void TRecordSealTest::resealedEdit_passesWithoutAKey_butNotWithOne() {
  const QString edit = "UPDATE excursions SET peak = 8.5 WHERE event = 'end'";
  const QString plain = Copy("resealed-plain.record");
  // The end minute is read before the edit, and resealing starts there, since the seals before it
  // are untouched by the edit.
  const std::int64_t edited = Minute(plain, "SELECT minute FROM excursions WHERE event = 'end'");
  Sqlite3(plain, edit);
  Reseal(plain, {}, edited);
  // Without a key anyone with our code can seal an edit again: this is what the key is for.
  QCOMPARE(RunCli({"verify", "--record", plain}).Status, 0);

  const QString keyed = Copy("resealed-keyed.record", true);
  Sqlite3(keyed, edit);
  // The guessed key differs from kKey, so under KeyFile the first resealed minute, the edited one,
  // fails, while the seals before it were left as written.
  Reseal(keyed, "an editor's own guess at the key", edited);
  const TRun run = RunCli({"verify", "--record", keyed, "--record-key", KeyFile});
  QCOMPARE(run.Status, 1);
  QVERIFY2(run.Out.contains("BROKEN: minute " + MinuteText(edited) + " does not match"), qPrintable(run.Out));
}

void TRecordSealTest::keyThatDoesNotFit_data() {
  QTest::addColumn<bool>("keyedRecord");
  QTest::addColumn<QByteArray>("key");  // empty: no --record-key
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("message");
  // No key for a keyed record is refused like other bad words, with status 2; a wrong key, or one
  // given to a plain record, fails the check with status 1.
  QTest::newRow("keyed record, no key") << true << QByteArray() << 2 << "sealed with a key: give its key file";
  QTest::newRow("keyed record, another key")
      << true << QByteArray("fedcba9876543210fedcba9876543210") << 1 << "not the one this record was sealed with";
  QTest::newRow("plain record, a key") << false << kKey << 1 << "sealed without a key, yet a key was given";
}

void TRecordSealTest::keyThatDoesNotFit() {
  QFETCH(bool, keyedRecord);
  QFETCH(QByteArray, key);
  QFETCH(int, status);
  QFETCH(QString, message);
  QStringList arguments{"verify", "--record", keyedRecord ? Keyed : Plain};
  // With no key the --record-key option is left off; otherwise other.key is rewritten for this
  // row.
  if (!key.isEmpty()) arguments << "--record-key" << WriteKey(Dir.filePath("other.key"), key);
  const TRun run = RunCli(arguments);
  QCOMPARE(run.Status, status);
  QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
}

void TRecordSealTest::keyFile_refusedUnlessPrivateAndOfAKeysSize_data() {
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("message");
  // Any read or write bit for other users is refused: 0644 lets group and others read, and 0602
  // lets others write.
  QTest::newRow("readable by all") << kKey << 0644 << "may be read or written by any user";
  QTest::newRow("writable by all") << kKey << 0602 << "may be read or written by any user";
  // The text is 9 bytes and WriteKey adds a newline, making a 10-byte file, yet the message says
  // 9, so the trailing newline is not counted.
  QTest::newRow("too short") << QByteArray("short key") << 0600 << "holds 9 bytes; a key has 16 to 4096";
  // 5000 bytes is past the 4096 limit.
  QTest::newRow("too long") << QByteArray(5000, 'k') << 0600 << "is larger than 4096 bytes";
  // An empty key makes the test use a folder in place of a file; the mode column is not applied to
  // it.
  QTest::newRow("a folder") << QByteArray() << 0700 << "is not a regular file";
}

void TRecordSealTest::keyFile_refusedUnlessPrivateAndOfAKeysSize() {
  QFETCH(QByteArray, key);
  QFETCH(int, mode);
  QFETCH(QString, message);
  QString path = Dir.filePath("bad.key");
  // Removed so that each row starts without the file the previous row wrote.
  QFile::remove(path);
  if (key.isEmpty()) {
    path = Dir.filePath("key-folder");
    QVERIFY(QDir().mkpath(path));
  } else {
    WriteKey(path, key, mode);
  }
  const TRun run = RunCli({"verify", "--record", Keyed, "--record-key", path});
  // Every refused key file gives status 2.
  QCOMPARE(run.Status, 2);
  QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
}

QTEST_GUILESS_MAIN(TRecordSealTest)
#include "tst_record_seal.moc"
