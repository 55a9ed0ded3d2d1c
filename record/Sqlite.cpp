// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/Sqlite.h"

#include <sqlite3.h>

TSqlite::TSqlite(const QString& path, int flags) {
  // sqlite3_open_v2 can hand back a connection even when it fails, which is why the message and
  // the close below depend on Db.
  const int code = sqlite3_open_v2(path.toUtf8().constData(), &Db, flags, nullptr);
  if (code != SQLITE_OK) {
    const QString message = Db ? QString::fromUtf8(sqlite3_errmsg(Db)) : QString::fromUtf8(sqlite3_errstr(code));
    // A failed open still has to be closed to free the connection SQLite made; closing a null
    // handle does nothing.
    sqlite3_close(Db);
    Db = nullptr;
    // Masking with 0xff keeps SQLite's primary code, so callers can compare against SQLITE_FULL
    // and similar codes.
    throw ERecordError(QStringLiteral("cannot open %1: %2").arg(path, message), code & 0xff);
  }
  // Extended codes are turned off, so later failures report primary codes as well.
  sqlite3_extended_result_codes(Db, 0);
}

TSqlite::~TSqlite() { sqlite3_close(Db); }

void TSqlite::Fail(int code, const QString& doing) const {
  // Reads the connection's latest message, so call it straight after the failing call and before
  // anything else touches the connection.
  throw ERecordError(QStringLiteral("%1: %2").arg(doing, QString::fromUtf8(sqlite3_errmsg(Db))), code & 0xff);
}

void TSqlite::Exec(const char* sql) {
  const int code = sqlite3_exec(Db, sql, nullptr, nullptr, nullptr);
  // The first three space-separated words of the SQL name the action in the error, such as "CREATE
  // TABLE x".
  if (code != SQLITE_OK) Fail(code, QString::fromUtf8(sql).section(' ', 0, 2));
}

std::int64_t TSqlite::Integer(const char* sql, std::int64_t none) const {
  TStatement query(*this, sql);
  // A query with no row and a first column that is NULL both give `none`.
  return query.Step() && !query.IsNull(0) ? query.Integer(0) : none;
}

TStatement::TStatement(const TSqlite& db, const char* sql) : Db(db) {
  // Length -1 makes SQLite read the SQL up to its terminating NUL.
  const int code = sqlite3_prepare_v2(db.Handle(), sql, -1, &Statement, nullptr);
  if (code != SQLITE_OK) db.Fail(code, QStringLiteral("cannot read the record"));
}

TStatement::~TStatement() { sqlite3_finalize(Statement); }

TStatement& TStatement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(Statement, index, value);
  return *this;
}

TStatement& TStatement::Bind(int index, double value) {
  sqlite3_bind_double(Statement, index, value);
  return *this;
}

TStatement& TStatement::Bind(int index, const QString& value) {
  const QByteArray utf8 = value.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is freed when
  // this returns.
  sqlite3_bind_text(Statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  return *this;
}

TStatement& TStatement::BindBlob(int index, const void* data, int size) {
  // A zero-length blob is still a blob, never NULL.
  sqlite3_bind_blob(Statement, index, size ? data : "", size, SQLITE_TRANSIENT);
  return *this;
}

TStatement& TStatement::BindNull(int index) {
  sqlite3_bind_null(Statement, index);
  return *this;
}

bool TStatement::Step() {
  const int code = sqlite3_step(Statement);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Resets the statement before throwing, so it can be stepped again afterwards.
  sqlite3_reset(Statement);
  Db.Fail(code, QStringLiteral("the record"));
}

void TStatement::Reset() {
  sqlite3_reset(Statement);
  // Clearing the bindings sets every parameter back to NULL, so the next use has to bind all of
  // them again.
  sqlite3_clear_bindings(Statement);
}

int TStatement::Columns() const { return sqlite3_column_count(Statement); }
int TStatement::Type(int column) const { return sqlite3_column_type(Statement, column); }
bool TStatement::IsNull(int column) const { return Type(column) == SQLITE_NULL; }
std::int64_t TStatement::Integer(int column) const { return sqlite3_column_int64(Statement, column); }
std::optional<std::int64_t> TStatement::IntegerOrNone(int column) const {
  return IsNull(column) ? std::nullopt : std::optional<std::int64_t>(Integer(column));
}
std::optional<double> TStatement::RealOrNone(int column) const {
  return IsNull(column) ? std::nullopt : std::optional<double>(Real(column));
}
double TStatement::Real(int column) const { return sqlite3_column_double(Statement, column); }

QString TStatement::Text(int column) const {
  // The text is fetched before its byte count, and the count is passed in, so embedded NULs are
  // kept.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(Statement, column));
  return QString::fromUtf8(text, sqlite3_column_bytes(Statement, column));
}

const unsigned char* TStatement::BlobData(int column) const {
  return static_cast<const unsigned char*>(sqlite3_column_blob(Statement, column));
}

int TStatement::Bytes(int column) const { return sqlite3_column_bytes(Statement, column); }

QByteArray TStatement::Blob(int column) const {
  const auto* data = BlobData(column);
  return QByteArray(reinterpret_cast<const char*>(data), Bytes(column));
}

TTransaction::TTransaction(TSqlite& db, const char* begin) : Db(db) { Db.Exec(begin); }

TTransaction::~TTransaction() {
  // Calls sqlite3_exec directly rather than Exec, because Exec can throw and a destructor must
  // not.
  if (Open) sqlite3_exec(Db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void TTransaction::Commit() {
  Db.Exec("COMMIT");
  // Open is cleared only after COMMIT succeeds; if it throws, the destructor still rolls back.
  Open = false;
}
