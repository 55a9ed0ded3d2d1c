// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM and SIGINT as an event on the thread that made this object, read from a signalfd, so
// that no thread is ever interrupted by them. The one way every program here takes a stop; a
// service that reads its files again on SIGHUP takes that here too (`reload`), where a command
// line tool leaves SIGHUP to end it with its terminal.
class TStopSignals : public QObject {
  Q_OBJECT
 public:
  // Blocks them in the calling thread. Threads inherit the blocked signals from the one that
  // starts them, so a program calls this, or makes this object, before it starts any thread.
  static void Block(bool reload = false);
  // Blocks them until the object goes, when the blocked set is as it was before.
  explicit TStopSignals(bool reload = false);
  ~TStopSignals() override;

 signals:
  void Stop(int signal);
  void Reload();  // SIGHUP, when taken

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  sigset_t before_{};
};
