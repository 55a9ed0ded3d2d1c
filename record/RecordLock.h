// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One writer to a record at a time: an exclusive flock on a file beside it (PATH.lock), held for
// the writer's whole life and let go by the kernel when the process ends, however it ends.

#include <QString>

class TRecordLock {
 public:
  // Throws ERecordError naming the process that holds it, when it can tell, with the code
  // SQLITE_BUSY: the record is taken, which may pass, unlike a lock file that cannot be made.
  explicit TRecordLock(const QString& recordPath);
  ~TRecordLock();
  TRecordLock(const TRecordLock&) = delete;
  TRecordLock& operator=(const TRecordLock&) = delete;

  static QString LockPath(const QString& recordPath) { return recordPath + QStringLiteral(".lock"); }

 private:
  int Fd = -1;
};
