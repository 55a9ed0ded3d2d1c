// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM and SIGINT as an event on the thread that made this object, read from a signalfd, so
// that no thread is ever interrupted by them.
class TStopSignals : public QObject {
  Q_OBJECT
 public:
  // Call before any thread starts: threads inherit the blocked signals from the one that made them.
  static void Block();
  TStopSignals();
  ~TStopSignals() override;
  bool Ok() const { return fd_ >= 0; }

 signals:
  void Stop(int signal);

 private:
  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};
