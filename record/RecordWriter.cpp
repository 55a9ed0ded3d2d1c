// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordWriter.h"

#include "record/MinuteRows.h"
#include "record/RecordFile.h"
#include "record/RecordLock.h"
#include "record/RecordTime.h"
#include "record/RowInsert.h"
#include "record/Sqlite.h"

#include <QFileInfo>

#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// What a later attempt may get past: the disk, the file's mode, another process's lock. A record
// that is there but cannot be opened is on a read-only file system (its WAL index cannot be made).
bool Passing(int code, const QString& path) {
  // A true result means the failure is counted and retried later instead of ending the writer at
  // start. SQLITE_CANTOPEN only counts as passing when the file exists.
  switch (code) {
    case SQLITE_CANTOPEN:
      return QFileInfo::exists(path);
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
    case SQLITE_PERM:
      return true;
    default:
      return false;
  }
}

QByteArray SealBytes(const TSeal& seal) {
  return QByteArray(reinterpret_cast<const char*>(seal.data()), static_cast<qsizetype>(seal.size()));
}

// A new file becomes a record: WAL so that a report reads while the writer writes, its tables,
// and what the chain starts from.
void MakeRecord(TSqlite& db, TSealer& sealer) {
  // page_size must be set before any table exists, and journal_mode cannot change inside a
  // transaction, so both run before the transaction is opened.
  db.Exec("PRAGMA page_size=8192");
  db.Exec("PRAGMA journal_mode=WAL");
  // Tables, the application id and the meta rows are committed together. If this fails, the file
  // keeps no tables and no id, so the next Connect sees an empty file and tries to make the record
  // again.
  TTransaction transaction(db);
  CreateRecordTables(db);
  db.Exec(("PRAGMA application_id=" + std::to_string(kRecordApplicationId)).c_str());
  QByteArray id(16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(id.data()), static_cast<int>(id.size())) != 1)
    throw ERecordError(QStringLiteral("libcrypto gave no random bytes for the record's id"));
  TStatement meta(db, "INSERT INTO meta(key, value) VALUES(?1, ?2)");
  // QByteArray values are bound as blobs and other values use the matching Bind overload. Reset
  // lets the one prepared statement serve every key.
  const auto put = [&](const char* key, const auto& value) {
    meta.Bind(1, QString::fromLatin1(key));
    if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QByteArray>)
      meta.BindBlob(2, value.constData(), static_cast<int>(value.size()));
    else
      meta.Bind(2, value);
    meta.Step();
    meta.Reset();
  };
  put("format", std::int64_t{kRecordFormat});
  put("record_id", id);
  put("seal", QString::fromLatin1(sealer.Keyed() ? "hmac-sha256" : "sha256"));
  // Only a keyed record stores key_check. KeyProblem compares it later against the sealer in use.
  if (sealer.Keyed()) put("key_check", sealer.KeyCheck(id));
  transaction.Commit();
}

}  // namespace

// Example: 21.3 °C gives 340.8, which rounds to 341. Values beyond the int16 range are clamped, so
// 3000 °C is stored as 32767.
std::int16_t ToSixteenths(double celsius) {
  return static_cast<std::int16_t>(std::clamp<long>(std::lround(celsius * 16), INT16_MIN, INT16_MAX));
}

// Bundles one open database with its prepared statements and the helpers that build a minute's
// canonical bytes. After a failed commit the whole bundle is dropped, and a later Flush builds a
// new one.
struct TRecordWriter::TConnection {
  TSqlite Db;
  std::unique_ptr<TStatement> InsertMinute;
  std::array<std::unique_ptr<TStatement>, kEventKinds> InsertRow, SealWaiting;
  std::unique_ptr<TMinuteRows> Rows;
  TCanonicalMinute Canonical;

  // While another process holds the lock, SQLite retries for up to kRecordBusyMs before reporting
  // SQLITE_BUSY.
  explicit TConnection(const QString& path) : Db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    sqlite3_busy_timeout(Db.Handle(), kRecordBusyMs);
  }

  void Prepare() {
    Db.Exec("PRAGMA journal_mode=WAL");
    // A crash loses no committed minute; a power cut may lose the last few, never the file.
    Db.Exec("PRAGMA synchronous=NORMAL");
    // Limits the WAL file to 64 MiB once it has been checkpointed.
    Db.Exec("PRAGMA journal_size_limit=67108864");
    InsertMinute = std::make_unique<TStatement>(Db, "INSERT INTO minutes(minute, readings, seal) VALUES(?1, ?2, ?3)");
    for (std::size_t t = 0; t < kEventKinds; ++t) {
      const auto kind = static_cast<TEventKind>(t);
      InsertRow[t] = std::make_unique<TStatement>(Db, InsertRowSql(kind).c_str());
      // Rows a short-lived command added wait with no minute; the next minute sealed takes them.
      const std::string seal = std::string("UPDATE ") + EventTable(kind).Name + " SET minute = ?1 WHERE minute IS NULL";
      SealWaiting[t] = std::make_unique<TStatement>(Db, seal.c_str());
    }
    // The row reader starts with the empty range 0 to -1. Commit points it at a single minute only
    // while building that minute's canonical bytes.
    Rows = std::make_unique<TMinuteRows>(Db, 0, -1);
  }

  // Binds the minute as parameter 1 and the row's facts after it. The leading Reset clears any
  // step left unfinished by an earlier throw.
  void Insert(std::int64_t minute, const TRowValues& row) {
    TStatement& insert = *InsertRow[static_cast<std::size_t>(row.Table)];
    insert.Reset();
    insert.Bind(1, minute);
    BindRowValues(insert, row);
    insert.Step();
    insert.Reset();
  }
};

TRecordWriter::TRecordWriter(const TRecordWriterOptions& options, std::int64_t now)
    : Options(options),
      Lock(std::make_unique<TRecordLock>(options.Path)),
      Sealer(options.Key),
      StartedAt(now),
      OpenMinute(MinuteOf(now)) {
  // A failure that is not passing throws out of the constructor. A passing one leaves the writer
  // without a connection, and Flush retries it.
  Connect(true);
}

TRecordWriter::~TRecordWriter() = default;

void TRecordWriter::Connect(bool atStart) {
  try {
    auto connection = std::make_unique<TConnection>(Options.Path);
    TSqlite& db = connection->Db;
    // A new file is recognised as one with no application id and no schema at all. A database that
    // already has tables is not made into a record here.
    if (db.Integer("PRAGMA application_id", 0) == 0 && db.Integer("SELECT count(*) FROM sqlite_schema", 0) == 0)
      MakeRecord(db, Sealer);
    const TRecordIdentity identity = ReadRecordIdentity(db);
    if (const QString problem = KeyProblem(identity, Sealer); !problem.isEmpty()) throw ERecordError(problem);
    connection->Prepare();

    // The newest stored minute is the head the next seal chains onto.
    TStatement head(db, "SELECT minute, seal FROM minutes ORDER BY minute DESC LIMIT 1");
    if (head.Step()) {
      State.HeadMinute = head.Integer(0);
      std::memcpy(HeadSeal.data(), head.BlobData(1), std::min<std::size_t>(HeadSeal.size(), head.Bytes(1)));
    } else {
      // When there are no minutes, the chain starts from the genesis seal. If a cut row exists,
      // its anchor replaces the genesis seal, so the next minute follows the last minute that was
      // dropped.
      TStatement cut(db, "SELECT anchor FROM cuts ORDER BY id DESC LIMIT 1");
      HeadSeal = Sealer.Genesis(identity.RecordId);
      if (cut.Step())
        std::memcpy(HeadSeal.data(), cut.BlobData(0), std::min<std::size_t>(HeadSeal.size(), cut.Bytes(0)));
    }
    // The member is set only after every step above succeeded, so a half-prepared connection is
    // never kept.
    Db = std::move(connection);
  } catch (const ERecordError& e) {
    // After startup, every error is only counted. Db stays null and the next Flush calls
    // Connect(false) again.
    if (atStart && !Passing(e.Code(), Options.Path)) throw;
    ++State.Errors;
    State.LastError = e.Message();
    return;
  }
  if (!DowntimeNoted) {
    // From the last minute sealed to this start, the record holds nothing: say so, with the head
    // as it was, so that minutes cut off the end meanwhile show up as a longer downtime.
    DowntimeNoted = true;
    // Example: head minute 1000 and a start at 61200 s give a "stopped" gap from 60060 to 61200.
    // It is placed in the earliest unsealed minute's rows.
    if (State.HeadMinute && StartedAt > (*State.HeadMinute + 1) * kSecondsPerMinute)
      EarliestRows().push_back(RecorderGapRow(QStringLiteral("stopped"), (*State.HeadMinute + 1) * kSecondsPerMinute,
                                              StartedAt, State.HeadMinute, SealBytes(HeadSeal)));
  }
  // Readings gathered for minutes the file already holds are counted as late and dropped. The open
  // minute then moves to just past the head.
  if (State.HeadMinute && OpenMinute <= *State.HeadMinute) {
    State.LateReadings += Current.size();
    Current.clear();
    OpenMinute = *State.HeadMinute + 1;
  }
}

// Returns the rows of the oldest minute not yet sealed: the front pending minute if there is one,
// otherwise the open minute.
std::vector<TRowValues>& TRecordWriter::EarliestRows() { return Backlog.empty() ? OpenRows : Backlog.front().Rows; }

void TRecordWriter::AddReading(const TRecordMac& mac, std::uint8_t sensor, std::int16_t sixteenths, std::int64_t at) {
  if (Closed) return;
  const std::int64_t minute = MinuteOf(at);
  // A reading from a later minute first seals everything before it, then falls into the new open
  // minute.
  if (minute > OpenMinute) Tick(at);
  if (minute < OpenMinute) {
    ++State.LateReadings;
    return;
  }
  // Readings of the same sensor within the open minute are accumulated into a single entry.
  const std::uint64_t key = SensorKey(mac, sensor);
  TSensorMinute& entry = Current[key];
  entry.Key = key;
  entry.Add(sixteenths);
}

void TRecordWriter::AddRow(TRowValues row) {
  if (Closed) return;
  OpenRows.push_back(std::move(row));
}

void TRecordWriter::AddLimits(const TRecordLimits& limits) { AddRow(RowOf(limits)); }
void TRecordWriter::AddExcursion(const TRecordExcursion& excursion) { AddRow(RowOf(excursion)); }
void TRecordWriter::AddSilence(const TRecordSilence& silence) { AddRow(RowOf(silence)); }
void TRecordWriter::AddDeviceEvent(const TRecordDeviceEvent& event) { AddRow(RowOf(event)); }
void TRecordWriter::AddChange(const TRecordChange& change) { AddRow(RowOf(change)); }

// Each call closes the open minute into the backlog along with its rows. Entries are sorted by key
// so the encoded readings come out in key order whatever order Current holds them in.
void TRecordWriter::Roll(std::int64_t toMinute) {
  while (OpenMinute < toMinute) {
    std::vector<TSensorMinute> entries;
    entries.reserve(Current.size());
    for (const auto& [key, entry] : Current) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.Key < b.Key; });
    Current.clear();
    TPendingMinute pending{OpenMinute, EncodeMinuteReadings(entries), std::move(OpenRows)};
    // The moved-from vector is cleared so that the next minute starts with no rows.
    OpenRows.clear();
    BacklogBytes += pending.Readings.size();
    Backlog.push_back(std::move(pending));
    // Example: open minute 100 and toMinute 200 leave 99 empty minutes in between. If that exceeds
    // kMaxEmptyMinutes, one "paused" gap from 6060 to 12000 s replaces them; otherwise each empty
    // minute gets its own pending entry.
    if (toMinute - OpenMinute - 1 > kMaxEmptyMinutes) {
      // Called again long after (a suspended machine, a clock set forward): a gap, not a run of
      // empty minutes.
      OpenRows.push_back(
          RecorderGapRow(QStringLiteral("paused"), (OpenMinute + 1) * kSecondsPerMinute, toMinute * kSecondsPerMinute));
      OpenMinute = toMinute;
    } else {
      ++OpenMinute;
    }
  }
}

bool TRecordWriter::Tick(std::int64_t now) {
  if (Closed) return false;
  // The comparison uses the open minute, not the head, so repeated ticks within the same minute do
  // nothing.
  if (MinuteOf(now) > OpenMinute) {
    Roll(MinuteOf(now));
    Flush();
  }
  // Returns true only when nothing is waiting and a connection is held.
  return Backlog.empty() && Db;
}

// Commits pending minutes oldest first and stops at the first failure, dropping the connection.
// The minutes that were not written stay queued, subject to TrimBacklog's limits.
void TRecordWriter::Flush() {
  if (!Db) Connect(false);
  while (Db && !Backlog.empty()) {
    TPendingMinute& front = Backlog.front();
    // Example: the head is minute 500 and a pending minute 499 appears after the clock went back.
    // Its readings are discarded and its rows move to the next pending or open minute.
    if (State.HeadMinute && front.Minute <= *State.HeadMinute) {
      // The record already holds this minute (the clock went back): its rows move on, its
      // readings are late.
      auto rows = std::move(front.Rows);
      BacklogBytes -= front.Readings.size();
      Backlog.pop_front();
      auto& next = EarliestRows();
      next.insert(next.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
      continue;
    }
    try {
      Commit(front);
    } catch (const ERecordError& e) {
      ++State.Errors;
      State.LastError = e.Message();
      Db.reset();
      break;
    }
    State.LastError.clear();
    BacklogBytes -= front.Readings.size();
    Backlog.pop_front();
  }
  // Trimming runs after every flush, so a long outage keeps the backlog within the configured
  // minutes, bytes and rows.
  TrimBacklog();
  State.BacklogMinutes = Backlog.size();
}

// Everything for one minute is done inside one transaction: the cut, the rows, the "write failed"
// gap, adopting waiting rows, and the sealed minute itself. HeadSeal, HeadMinute and the dropped
// span change only after the commit succeeds, so a throw leaves them intact for the next try.
void TRecordWriter::Commit(TPendingMinute& pending) {
  TConnection& db = *Db;
  const std::int64_t minute = pending.Minute;
  TTransaction transaction(db.Db);
  // A cut is due at most once per day number (minute / 1440). LastCutDay is updated only after the
  // commit succeeds.
  const bool cutDue = Options.KeepDays > 0 && minute / kMinutesPerDay != LastCutDay;
  if (cutDue) CutOldDays(minute);
  for (const TRowValues& row : pending.Rows) db.Insert(minute, row);
  // Example: dropped minutes 500 to 502 become a gap from 30000 to 30180 s, which covers the end
  // of minute 502.
  if (DroppedFrom)
    db.Insert(minute, RecorderGapRow(QStringLiteral("write failed"), *DroppedFrom * kSecondsPerMinute,
                                     (*DroppedTo + 1) * kSecondsPerMinute));
  // Rows that other processes left with a NULL minute are assigned this minute, so this minute's
  // seal covers them too.
  for (auto& seal : db.SealWaiting) {
    seal->Reset();
    seal->Bind(1, minute);
    seal->Step();
    seal->Reset();
  }
  // The canonical bytes are this minute's readings followed by this minute's rows as stored, read
  // back through Rows. The seal therefore covers exactly what the file holds.
  db.Canonical.Begin(minute, reinterpret_cast<const unsigned char*>(pending.Readings.constData()),
                     static_cast<std::size_t>(pending.Readings.size()));
  db.Rows->Restart(minute, minute);
  db.Rows->Take(minute, db.Canonical);
  db.Rows->Restart(0, -1);
  const TSeal seal = Sealer.Seal(HeadSeal, db.Canonical.Bytes());
  db.InsertMinute->Reset();
  db.InsertMinute->Bind(1, minute)
      .BindBlob(2, pending.Readings.constData(), static_cast<int>(pending.Readings.size()))
      .BindBlob(3, seal.data(), static_cast<int>(seal.size()));
  db.InsertMinute->Step();
  db.InsertMinute->Reset();
  transaction.Commit();
  HeadSeal = seal;
  State.HeadMinute = minute;
  DroppedFrom.reset();
  DroppedTo.reset();
  if (cutDue) LastCutDay = minute / kMinutesPerDay;
}

// Example: minute 2,880,000 is day 2000. With KeepDays 30, cut = 1970 × 1440 = 2,836,800, and
// every minute and row before that minute goes.
void TRecordWriter::CutOldDays(std::int64_t minute) {
  TSqlite& db = Db->Db;
  const std::int64_t cut = (minute / kMinutesPerDay - Options.KeepDays) * kMinutesPerDay;
  // If the oldest stored minute is already at or past the cut, there is nothing to drop. The cut
  // itself is the fallback value when the table has no minutes.
  if (db.Integer("SELECT min(minute) FROM minutes", cut) >= cut) return;
  // The anchor is the seal of the newest minute being dropped. It lets the kept minutes still be
  // checked as a chain.
  TStatement last(db, "SELECT seal FROM minutes WHERE minute < ?1 ORDER BY minute DESC LIMIT 1");
  last.Bind(1, cut);
  last.Step();
  const QByteArray anchor = last.Blob(0);
  last.Reset();
  // What is still in force or still open when its day goes: the limits, the excursions and the
  // silences that have not ended, carried into this minute with their own times.
  const char* carry[] = {
      "INSERT INTO limits(minute, at, mac, sensor, low, high, delay_seconds, deadband) "
      "SELECT ?1, at, mac, sensor, low, high, delay_seconds, deadband FROM limits l WHERE l.minute < ?2 "
      "AND l.id = (SELECT max(id) FROM limits k WHERE k.mac = l.mac AND k.sensor IS l.sensor AND k.minute < ?2) "
      "AND NOT EXISTS (SELECT 1 FROM limits k WHERE k.mac = l.mac AND k.sensor IS l.sensor "
      "AND (k.minute >= ?2 OR k.minute IS NULL))",
      "INSERT INTO excursions(minute, event, mac, sensor, bound, low, high, start_at, end_at, peak) "
      "SELECT ?1, event, mac, sensor, bound, low, high, start_at, end_at, peak FROM excursions b "
      "WHERE b.minute < ?2 AND b.event = 'begin' AND NOT EXISTS (SELECT 1 FROM excursions e WHERE e.event = 'end' "
      "AND e.mac = b.mac AND e.sensor = b.sensor AND e.bound = b.bound AND e.start_at = b.start_at)",
      "INSERT INTO gaps(minute, event, cause, mac, start_at, end_at, head_minute, head_seal) "
      "SELECT ?1, event, cause, mac, start_at, end_at, head_minute, head_seal FROM gaps b "
      "WHERE b.minute < ?2 AND b.event = 'begin' AND NOT EXISTS (SELECT 1 FROM gaps e WHERE e.event = 'end' "
      "AND e.mac IS b.mac AND e.start_at = b.start_at)"};
  // The carry statements must run before the deletes, while the old rows still exist. They copy
  // the latest limits per device and sensor that nothing newer replaces, plus every beginning with
  // no matching end.
  for (const char* sql : carry) {
    TStatement statement(db, sql);
    statement.Bind(1, minute).Bind(2, cut);
    statement.Step();
  }
  // Deletes across all event tables, including older cut rows. Rows carried over are kept because
  // they now carry the current minute.
  for (const TEventTable& table : EventTables()) {
    TStatement drop(db, (std::string("DELETE FROM ") + table.Name + " WHERE minute < ?1").c_str());
    drop.Bind(1, cut);
    drop.Step();
  }
  TStatement drop(db, "DELETE FROM minutes WHERE minute < ?1");
  drop.Bind(1, cut);
  drop.Step();
  // The cut row records when the cut happened, where it cut and the anchor, and it is sealed along
  // with this minute.
  Db->Insert(minute, TRowValues{TEventKind::Cuts, {minute * kSecondsPerMinute, cut, anchor}});
}

void TRecordWriter::TrimBacklog() {
  // The oldest minutes are dropped first while either the minute cap or the byte cap is exceeded.
  // The span they cover is remembered for the "write failed" gap row.
  while (!Backlog.empty() &&
         (Backlog.size() > static_cast<std::size_t>(Options.BacklogMinutes) || BacklogBytes > Options.BacklogBytes)) {
    TPendingMinute& front = Backlog.front();
    if (!DroppedFrom) DroppedFrom = front.Minute;
    DroppedTo = front.Minute;
    ++State.DroppedMinutes;
    BacklogBytes -= front.Readings.size();
    auto rows = std::move(front.Rows);
    Backlog.pop_front();
    // The readings go; the rows are worth more and move on to the next minute.
    auto& next = EarliestRows();
    next.insert(next.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  std::size_t rows = OpenRows.size();
  for (const TPendingMinute& pending : Backlog) rows += pending.Rows.size();
  // Oldest rows are dropped across pending minutes and then the open minute. Example: a cap of 100
  // with 130 rows, where the first minute holds 20, drops those 20 and then 10 from the next
  // minute.
  for (auto minute = Backlog.begin(); rows > static_cast<std::size_t>(Options.BacklogRows);) {
    std::vector<TRowValues>& oldest = minute == Backlog.end() ? OpenRows : minute->Rows;
    const std::size_t drop = std::min(oldest.size(), rows - static_cast<std::size_t>(Options.BacklogRows));
    oldest.erase(oldest.begin(), oldest.begin() + static_cast<std::ptrdiff_t>(drop));
    rows -= drop;
    State.DroppedRows += drop;
    if (minute != Backlog.end()) ++minute;
  }
}

void TRecordWriter::Close(std::int64_t now) {
  if (Closed) return;
  Tick(now);
  // Rolling one minute past the open minute queues the partly filled open minute, so Flush can
  // write it before the lock is released.
  Roll(OpenMinute + 1);
  Flush();
  // Once Closed is set, later Add, Tick and Close calls do nothing.
  Closed = true;
  Db.reset();
  Lock.reset();
}
