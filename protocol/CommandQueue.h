// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/WireFormat.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

class TWakeEvent;

// Frames that the window has completed and the worker has not sent yet, oldest first.
// The window's single frame slot is copied in here whole, so a command given while the
// worker is busy waits its turn instead of overwriting or tearing the frame being sent.
class TCommandQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Queues the frame and sets the event under one lock; false when the queue is full.
  bool Push(TFrame frame, TWakeEvent& wake);
  // Takes the oldest frame; resets the event under the same lock once the queue is empty,
  // so a frame pushed meanwhile always keeps its wake-up.
  std::optional<TFrame> Pop(TWakeEvent& wake);
  std::size_t Size() const;
  // Whether any waiting frame is one that `matches`.
  bool Holds(bool (*matches)(const TFrame&)) const;

 private:
  mutable std::mutex Mutex;
  std::deque<TFrame> Frames;
};
