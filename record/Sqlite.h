// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A thin hold on SQLite for the record: a connection and its prepared statements that free
// themselves, and one error type that keeps SQLite's code, so that a full disk can be told from
// a file that is not a record.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

class ERecordError : public std::runtime_error {
 public:
  explicit ERecordError(const QString& message, int code = 0)
      : std::runtime_error(message.toStdString()), SqliteCode(code) {}
  QString Message() const { return QString::fromStdString(what()); }
  // SQLite's primary result code (SQLITE_FULL, SQLITE_READONLY ...), 0 for none.
  int Code() const { return SqliteCode; }
  // What the caller named is wrong (no record at that path, a key file that cannot serve), as
  // opposed to a record that is wrong.
  bool CallersFault() const { return Caller; }
  static ERecordError ForCaller(const QString& message) {
    ERecordError error(message);
    error.Caller = true;
    return error;
  }

 private:
  int SqliteCode;
  bool Caller = false;
};

class TSqlite {
 public:
  // Throws ERecordError. `flags` are sqlite3_open_v2's.
  TSqlite(const QString& path, int flags);
  ~TSqlite();
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  sqlite3* Handle() const { return Db; }
  // Runs statements that return no rows. Throws ERecordError saying what `doing` was.
  void Exec(const char* sql);
  // The first column of the first row of a query, or `none` when it has no row.
  std::int64_t Integer(const char* sql, std::int64_t none) const;
  // Throws the error SQLite just reported, prefixed with `doing`.
  [[noreturn]] void Fail(int code, const QString& doing) const;

 private:
  sqlite3* Db = nullptr;
};

class TStatement {
 public:
  TStatement(const TSqlite& db, const char* sql);
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Parameters count from 1, as in SQL.
  TStatement& Bind(int index, std::int64_t value);
  TStatement& Bind(int index, double value);
  TStatement& Bind(int index, const QString& value);
  TStatement& BindBlob(int index, const void* data, int size);
  TStatement& BindNull(int index);

  // True while it yields a row; false when done. Throws ERecordError.
  bool Step();
  void Reset();

  int Columns() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL; columns count from 0.
  int Type(int column) const;
  bool IsNull(int column) const;
  std::int64_t Integer(int column) const;
  double Real(int column) const;
  QString Text(int column) const;
  // None for NULL.
  std::optional<std::int64_t> IntegerOrNone(int column) const;
  std::optional<double> RealOrNone(int column) const;
  // Valid until the next Step or Reset.
  QByteArray Blob(int column) const;
  const unsigned char* BlobData(int column) const;
  int Bytes(int column) const;

 private:
  const TSqlite& Db;
  sqlite3_stmt* Statement = nullptr;
};

// A transaction that rolls back unless committed.
class TTransaction {
 public:
  explicit TTransaction(TSqlite& db, const char* begin = "BEGIN IMMEDIATE");
  ~TTransaction();
  void Commit();

 private:
  TSqlite& Db;
  bool Open = true;
};
