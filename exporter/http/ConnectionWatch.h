// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// Every open HTTP connection: since when it has been waiting for a whole request, and, while an
// answer goes out, since when the client last took any of it. The HTTP library only times out a
// connection that is silent; one that sends a byte a second would keep its slot for ever, and so
// would one that asks and then reads nothing, its answer sitting in full buffers. A connection that
// has not delivered a whole request within the deadline is shut down, whatever it sends, and so
// is one whose answer has made no progress for the send deadline. Safe from any thread.
class TConnectionWatch {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  // The bytes of the connection that its peer has acknowledged; none when that cannot be read.
  using TProgress = std::function<std::optional<std::uint64_t>(int fd)>;

  explicit TConnectionWatch(std::chrono::milliseconds deadline);
  TConnectionWatch(std::chrono::milliseconds deadline, std::chrono::milliseconds sendDeadline,
                   TProgress progress = &AcknowledgedBytes);

  void Opened(const void* connection, int fd, TTime now);
  void RequestArrived(const void* connection);
  // Its answer goes out from now on: it must keep moving.
  void Answering(const void* connection, TTime now);
  void AnswerSent(const void* connection, TTime now);  // it may now send its next request
  // Must come before the socket is closed: the watch shuts sockets down by their number.
  void Closed(const void* connection);
  // Shuts down each connection past either deadline; returns how many.
  std::size_t CutOverdue(TTime now);
  std::size_t Open() const;

  // What TCP says the peer has acknowledged of what was sent on the socket.
  static std::optional<std::uint64_t> AcknowledgedBytes(int fd);

 private:
  struct TWatched {
    int Fd = -1;
    bool Busy = false;
    TTime WaitingSince;
    bool Cut = false;
    bool Answering = false;
    std::optional<std::uint64_t> Acknowledged;
    TTime MovedAt;  // when its answer last made progress
  };
  std::chrono::milliseconds Deadline;
  std::chrono::milliseconds SendDeadline;
  TProgress Progress;
  mutable std::mutex Mutex;
  std::map<const void*, TWatched> Connections;
};
