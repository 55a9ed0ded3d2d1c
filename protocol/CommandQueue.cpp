// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CommandQueue.h"

#include "protocol/WakeEvent.h"

#include <algorithm>

bool TCommandQueue::Push(TFrame frame, TWakeEvent& wake) {
  std::lock_guard lock(Mutex);
  // At kCapacity (256) frames the new frame is dropped and the event is left as it is, so the
  // caller decides what to report.
  if (Frames.size() >= kCapacity) return false;
  Frames.push_back(std::move(frame));
  // Setting inside the lock that Pop resets under means a reset can never fall between this push
  // and its set.
  wake.Set();
  return true;
}

std::optional<TFrame> TCommandQueue::Pop(TWakeEvent& wake) {
  std::lock_guard lock(Mutex);
  std::optional<TFrame> frame;
  if (!Frames.empty()) {
    frame = std::move(Frames.front());
    Frames.pop_front();
  }
  // The reset happens whenever the queue is left empty, even when nothing was taken, so a wake
  // with no frame clears itself, while frames still waiting keep the worker awake.
  if (Frames.empty()) wake.Reset();
  return frame;
}

std::size_t TCommandQueue::Size() const {
  std::lock_guard lock(Mutex);
  return Frames.size();
}

bool TCommandQueue::Holds(bool (*matches)(const TFrame&)) const {
  std::lock_guard lock(Mutex);
  // `matches` runs under the lock, so calling back into this queue from it would block on the
  // non-recursive mutex.
  return std::any_of(Frames.begin(), Frames.end(), matches);
}
