// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordLock.h"

#include "record/Sqlite.h"

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

TRecordLock::TRecordLock(const QString& recordPath) {
  const QString path = LockPath(recordPath);
  const QByteArray native = QFile::encodeName(path);
  // O_CLOEXEC keeps programs it starts from inheriting the descriptor and with it the lock.
  // O_NOFOLLOW makes the open fail when the lock path is a symbolic link.
  Fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // On a read-only file system an existing lock file still locks.
  if (Fd < 0 && (errno == EROFS || errno == EACCES)) Fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (Fd < 0)
    throw ERecordError(
        QStringLiteral("cannot open the lock file %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
  // LOCK_NB fails at once when another process holds the lock, instead of waiting.
  if (::flock(Fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    char holder[32] = {};
    // The holder's pid is read before the descriptor is closed. A failed read (got -1) is treated
    // as nothing read.
    const ssize_t got = ::pread(Fd, holder, sizeof holder - 1, 0);
    ::close(Fd);
    Fd = -1;
    // Any error other than EWOULDBLOCK is thrown without SQLITE_BUSY.
    if (error != EWOULDBLOCK)
      throw ERecordError(QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
    const QString pid = QString::fromLatin1(holder, got > 0 ? got : 0).trimmed();
    throw ERecordError(QStringLiteral("another program is already writing the record %1 (%2 holds %3); one record "
                                      "has one writer")
                           .arg(recordPath, pid.isEmpty() ? QStringLiteral("a process") : "process " + pid, path),
                       SQLITE_BUSY);
  }
  // Who holds it, for the message the next one gets; a read-only lock file just stays silent.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Truncating first stops a shorter pid from leaving the tail of a longer one. Writing "987\n"
  // over "12345\n" would otherwise leave "987\n5\n". A failed write is ignored.
  const bool noted = ::ftruncate(Fd, 0) == 0 && ::pwrite(Fd, pid.data(), pid.size(), 0) > 0;
  (void)noted;
}

TRecordLock::~TRecordLock() {
  // Closing the descriptor lets the flock go.
  if (Fd >= 0) ::close(Fd);
}
