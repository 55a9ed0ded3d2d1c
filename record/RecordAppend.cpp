// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordAppend.h"

#include "record/RecordFile.h"
#include "record/RecordLock.h"
#include "record/RowInsert.h"
#include "record/Sqlite.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <csignal>
#include <span>
#include <vector>

namespace {

// The rows in one transaction; the last one's id.
std::int64_t Append(const QString& path, std::span<const TRowValues> rows, std::int64_t excursion = 0) {
  // Never makes a record: a typing error in the path must not start an empty one.
  if (!QFileInfo(path).isFile()) throw ERecordError::ForCaller(QStringLiteral("there is no record at %1").arg(path));
  TSqlite db(path, SQLITE_OPEN_READWRITE);
  sqlite3_busy_timeout(db.Handle(), kRecordBusyMs * 2);
  ReadRecordIdentity(db);
  TTransaction transaction(db);
  if (excursion) {
    TStatement known(db, "SELECT 1 FROM excursions WHERE id = ?1 AND event = 'begin'");
    known.Bind(1, excursion);
    if (!known.Step())
      throw ERecordError(QStringLiteral("the record %1 holds no excursion %2").arg(path).arg(excursion));
  }
  std::int64_t id = 0;
  for (const TRowValues& row : rows) {
    TStatement insert(db, InsertRowSql(row.Table).c_str());
    insert.BindNull(1);
    BindRowValues(insert, row);
    insert.Step();
    id = sqlite3_last_insert_rowid(db.Handle());
  }
  transaction.Commit();
  return id;
}

}  // namespace

std::int64_t AppendChange(const QString& path, const TRecordChange& change) {
  return AppendChanges(path, std::span(&change, 1));
}

std::int64_t AppendChanges(const QString& path, std::span<const TRecordChange> changes) {
  std::vector<TRowValues> rows;
  rows.reserve(changes.size());
  for (const TRecordChange& change : changes) rows.push_back(RowOf(change));
  return Append(path, rows);
}

std::int64_t AppendAck(const QString& path, const TRecordAck& ack) {
  const TRowValues row = RowOf(ack);
  return Append(path, std::span(&row, 1), ack.Excursion);
}

bool RecordWriterRunning(const QString& path) {
  // The process the lock file names, if it lives. Taking the lock to test it, even for a moment,
  // could turn a writer that starts just then away.
  QFile lock(TRecordLock::LockPath(path));
  if (!lock.open(QIODevice::ReadOnly)) return false;
  bool number = false;
  const pid_t pid = static_cast<pid_t>(lock.read(32).trimmed().toLong(&number));
  return number && pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}
