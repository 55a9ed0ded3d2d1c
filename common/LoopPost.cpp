// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/LoopPost.h"

TLoopPost::TLoopPost(QObject* parent) : QObject(parent) {
  // The connection is queued, so RunWaiting runs from the event loop of this object's thread even
  // when Post emits from another thread.
  connect(this, &TLoopPost::Waiting, this, &TLoopPost::RunWaiting, Qt::QueuedConnection);
}

void TLoopPost::Post(std::function<void()> work) {
  bool wake = false;
  {
    const std::lock_guard lock(Mutex);
    wake = Work.empty();  // one wake-up for a burst: the first of it
    Work.push_back(std::move(work));
  }
  if (wake) emit Waiting();
}

void TLoopPost::RunWaiting() {
  std::vector<std::function<void()>> now;
  {
    const std::lock_guard lock(Mutex);
    now.swap(Work);
  }
  // The work runs outside the lock, so it may Post again; such a post finds the queue empty and
  // wakes a new round.
  for (std::function<void()>& work : now) work();
}
