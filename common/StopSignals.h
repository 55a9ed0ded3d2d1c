// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// SIGTERM and SIGINT as an event on the thread that made this object, read from a signalfd, so
// that no thread is ever interrupted by them. The one way every program here takes a stop.
class TStopSignals : public QObject {
  Q_OBJECT
 public:
  // Blocks them in the calling thread. Threads inherit the blocked signals from the one that
  // starts them, so a program calls this, or makes this object, before it starts any thread.
  static void Block();
  // Blocks them until the object goes, when the blocked set is as it was before.
  TStopSignals();
  ~TStopSignals() override;

 signals:
  void Stop(int signal);

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  sigset_t before_{};
};
