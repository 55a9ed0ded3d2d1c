// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Command messages between the MQTT client's thread, which receives them, and the event loop's,
// which runs them: bounded, so that a flood costs at most its capacity in memory, however far
// behind the event loop is; what does not fit is dropped and counted. The reader is woken once
// for a burst, not once a message.
class TCommandInbox {
 public:
  struct TMessage {
    std::string Topic;
    std::string Payload;
    bool Retained = false;
  };

  explicit TCommandInbox(std::size_t capacity) : Capacity(capacity) {}

  // From the receiving thread: false when it was full and the message is dropped. `wake` says
  // whether the reader must be woken (it was not already).
  bool Push(TMessage message, bool& wake);
  // From the reader: up to `most` messages, oldest first. `more` says whether some are left, in
  // which case the reader comes back for them on its own; otherwise the next Push wakes it.
  std::vector<TMessage> Take(std::size_t most, bool& more);
  // Dropped since the last call.
  std::uint64_t TakeDropped();

 private:
  const std::size_t Capacity;
  std::mutex Mutex;
  std::deque<TMessage> Messages;
  bool Woken = false;
  std::uint64_t Dropped = 0;
};
