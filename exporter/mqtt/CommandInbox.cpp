// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/CommandInbox.h"

bool TCommandInbox::Push(TMessage message, bool& wake) {
  const std::lock_guard lock(Mutex);
  wake = false;
  // A full inbox keeps what it holds and only counts the newcomer; `wake` stays false because
  // nothing new is queued.
  if (Messages.size() >= Capacity) {
    ++Dropped;
    return false;
  }
  Messages.push_back(std::move(message));
  wake = !Woken;
  Woken = true;
  return true;
}

std::vector<TCommandInbox::TMessage> TCommandInbox::Take(std::size_t most, bool& more) {
  const std::lock_guard lock(Mutex);
  std::vector<TMessage> taken;
  while (!Messages.empty() && taken.size() < most) {
    taken.push_back(std::move(Messages.front()));
    Messages.pop_front();
  }
  more = !Messages.empty();
  // Left set while messages remain, since the reader comes back for them unasked; cleared when the
  // inbox is empty, so the next Push is the one that reports wake.
  Woken = more;
  return taken;
}

std::uint64_t TCommandInbox::TakeDropped() {
  const std::lock_guard lock(Mutex);
  const std::uint64_t dropped = Dropped;
  Dropped = 0;
  return dropped;
}
