// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <functional>
#include <mutex>
#include <vector>

// Runs work handed over from other threads on the thread this object lives in, in the order it
// was posted. The work itself crosses under a standard mutex and the wake-up is a signal with no
// arguments: nothing the posting thread wrote reaches the event loop through Qt's own locks,
// which race checkers cannot see, so the hand-over stays checkable.
class TLoopPost : public QObject {
  Q_OBJECT
 public:
  explicit TLoopPost(QObject* parent = nullptr);

  // From any thread. Work posted after the event loop has ended never runs.
  void Post(std::function<void()> work);

 signals:
  void Waiting();

 private:
  void RunWaiting();

  std::mutex Mutex;
  std::vector<std::function<void()>> Work;
};
