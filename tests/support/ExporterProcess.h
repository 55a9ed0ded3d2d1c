// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// velmora-exporter (VELMORA_EXPORTER, set by the build) as a process of a test: started with
// arguments, its standard error kept, stopped by SIGTERM, its memory read from /proc.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

class TExporter {
 public:
  explicit TExporter(const QStringList& arguments) {
    QObject::connect(&Process, &QProcess::readyReadStandardError, [this] { Errors += Process.readAllStandardError(); });
    Process.start(QStringLiteral(VELMORA_EXPORTER), arguments);
    Process.waitForStarted();
  }
  ~TExporter() {
    if (Process.state() == QProcess::NotRunning) return;
    Process.kill();
    Process.waitForFinished(3000);
  }
  // Milliseconds from SIGTERM to its end; -1 when it did not end within 10 s.
  qint64 Stop() {
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(Process.processId()), SIGTERM);
    if (!Process.waitForFinished(10000)) return -1;
    return clock.elapsed();
  }
  bool WaitForError(const QByteArray& text, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!Errors.contains(text) && Process.state() == QProcess::Running && clock.elapsed() < timeoutMs)
      QTest::qWait(50);
    return Errors.contains(text);
  }
  // A line of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot be read.
  qint64 StatusKiB(const QByteArray& name) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(Process.processId()));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith(name + ':')) return line.mid(name.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
  }
  QProcess Process;
  QByteArray Errors;
};
