// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opening a record: what makes a SQLite file a Velmora record, and what it says about its seals.

#include "record/Sqlite.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TSealer;

struct TRecordIdentity {
  QByteArray RecordId;  // random, made with the record; the chain starts from it
  bool Keyed = false;   // sealed with HMAC-SHA-256 under a key
  QByteArray KeyCheck;  // the key's mark for this record, when keyed
};

// A record opened to be read: verify and the report.
struct TRecordReader {
  std::unique_ptr<TSqlite> Db;
  TRecordIdentity Identity;
  // SQLite's word on a file that is shorter than its own header says (cut short, or pages lost):
  // such a file is still read as far as it goes. Empty for a sound file.
  QString Damage;
};

// Opens an existing record read-only; throws ERecordError for a file that is missing, cannot be
// read, or is not a record of a format this program knows.
TRecordReader OpenRecordForReading(const QString& path);

// Throws ERecordError for a database that is not a Velmora record.
TRecordIdentity ReadRecordIdentity(TSqlite& db);

// Why `sealer` cannot seal or check this record (a key missing, one too many, another key), or
// an empty text when it can.
QString KeyProblem(const TRecordIdentity& identity, TSealer& sealer);

// Waits this long for another process's write to end before giving up.
inline constexpr int kRecordBusyMs = 2000;
