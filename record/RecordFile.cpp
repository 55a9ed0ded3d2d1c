// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordFile.h"

#include "record/RecordSchema.h"
#include "record/RecordSeal.h"

#include <QFileInfo>

#include <sqlite3.h>

TRecordReader OpenRecordForReading(const QString& path) {
  if (!QFileInfo(path).isFile()) throw ERecordError::ForCaller(QStringLiteral("there is no record at %1").arg(path));
  TRecordReader reader;
  const auto open = [&] {
    reader.Db = std::make_unique<TSqlite>(path, SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(reader.Db->Handle(), kRecordBusyMs);
    // Read the pages where they lie rather than copied out of the page cache: a report reads
    // gigabytes.
    reader.Db->Exec("PRAGMA mmap_size=2147418112");
  };
  open();
  try {
    reader.Db->Integer("SELECT count(*) FROM sqlite_schema", 0);
  } catch (const ERecordError& e) {
    if (e.Code() != SQLITE_CORRUPT) throw;
    // SQLite refuses a file shorter than its header says at once; read it as far as it goes, so
    // that a check can say which minute was the last one whole.
    reader.Damage = e.Message();
    open();
    reader.Db->Exec("PRAGMA writable_schema=ON");
  }
  reader.Identity = ReadRecordIdentity(*reader.Db);
  return reader;
}

TRecordIdentity ReadRecordIdentity(TSqlite& db) {
  const auto notRecord = [](const QString& why) {
    throw ERecordError(QStringLiteral("this is not a Velmora record: %1").arg(why), SQLITE_NOTADB);
  };
  if (db.Integer("PRAGMA application_id", 0) != kRecordApplicationId) notRecord(QStringLiteral("another database"));
  TRecordIdentity identity;
  TStatement meta(db, "SELECT key, value FROM meta");
  std::int64_t format = 0;
  while (meta.Step()) {
    const QString key = meta.Text(0);
    if (key == "format")
      format = meta.Integer(1);
    else if (key == "record_id")
      identity.RecordId = meta.Blob(1);
    else if (key == "seal")
      identity.Keyed = meta.Text(1) == "hmac-sha256";
    else if (key == "key_check")
      identity.KeyCheck = meta.Blob(1);
  }
  if (format != kRecordFormat)
    notRecord(QStringLiteral("format %1, where this program reads %2").arg(format).arg(kRecordFormat));
  if (identity.RecordId.size() != 16) notRecord(QStringLiteral("it has no record id"));
  return identity;
}

QString KeyProblem(const TRecordIdentity& identity, TSealer& sealer) {
  if (identity.Keyed && !sealer.Keyed())
    return QStringLiteral("the record is sealed with a key: give its key file with --record-key");
  if (!identity.Keyed && sealer.Keyed())
    return QStringLiteral("the record is sealed without a key, yet a key was given");
  if (identity.Keyed && sealer.KeyCheck(identity.RecordId) != identity.KeyCheck)
    return QStringLiteral("the key is not the one this record was sealed with");
  return {};
}
