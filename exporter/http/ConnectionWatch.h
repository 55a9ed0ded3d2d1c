// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>

// Every open HTTP connection and since when it has been waiting for a whole request. The HTTP
// library only times out a connection that is silent; one that sends a byte a second would keep
// its slot for ever. A connection that has not delivered a whole request within the deadline is
// shut down, whatever it sends. Safe from any thread.
class TConnectionWatch {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  explicit TConnectionWatch(std::chrono::milliseconds deadline) : Deadline(deadline) {}

  void Opened(const void* connection, int fd, TTime now);
  void RequestArrived(const void* connection);
  void AnswerSent(const void* connection, TTime now);  // it may now send its next request
  // Must come before the socket is closed: the watch shuts sockets down by their number.
  void Closed(const void* connection);
  // Shuts down each connection that has waited past the deadline; returns how many.
  std::size_t CutOverdue(TTime now);
  std::size_t Open() const;

 private:
  struct TWatched {
    int Fd = -1;
    bool Busy = false;
    TTime WaitingSince;
    bool Cut = false;
  };
  std::chrono::milliseconds Deadline;
  mutable std::mutex Mutex;
  std::map<const void*, TWatched> Connections;
};
