// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ConnectionWatch.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

TConnectionWatch::TConnectionWatch(std::chrono::milliseconds deadline)
    : TConnectionWatch(deadline, deadline, &AcknowledgedBytes) {}

TConnectionWatch::TConnectionWatch(std::chrono::milliseconds deadline, std::chrono::milliseconds sendDeadline,
                                   TProgress progress)
    : Deadline(deadline), SendDeadline(sendDeadline), Progress(std::move(progress)) {}

// A kernel may fill less of tcp_info than this build knows of; without the acknowledged count the
// answer is none.
std::optional<std::uint64_t> TConnectionWatch::AcknowledgedBytes(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  return info.tcpi_bytes_acked;
}

void TConnectionWatch::Opened(const void* connection, int fd, TTime now) {
  const std::lock_guard lock(Mutex);
  // A new connection is idle: its request deadline runs from now, its send deadline not yet.
  Connections[connection] = TWatched{fd, false, now, false, false, std::nullopt, now};
}

void TConnectionWatch::RequestArrived(const void* connection) {
  const std::lock_guard lock(Mutex);
  if (const auto found = Connections.find(connection); found != Connections.end()) found->second.Busy = true;
}

void TConnectionWatch::Answering(const void* connection, TTime now) {
  const std::lock_guard lock(Mutex);
  if (const auto found = Connections.find(connection); found != Connections.end()) {
    TWatched& watched = found->second;
    watched.Answering = true;
    // Progress is measured from what was acknowledged when the answer began, not from zero.
    watched.Acknowledged = Progress(watched.Fd);
    watched.MovedAt = now;
  }
}

void TConnectionWatch::AnswerSent(const void* connection, TTime now) {
  const std::lock_guard lock(Mutex);
  if (const auto found = Connections.find(connection); found != Connections.end()) {
    found->second.Busy = false;
    found->second.Answering = false;
    // The request deadline starts again, so each request on a kept-alive connection gets the whole
    // Deadline.
    found->second.WaitingSince = now;
  }
}

void TConnectionWatch::Closed(const void* connection) {
  const std::lock_guard lock(Mutex);
  Connections.erase(connection);
}

std::size_t TConnectionWatch::CutOverdue(TTime now) {
  const std::lock_guard lock(Mutex);
  std::size_t cut = 0;
  for (auto& [connection, watched] : Connections) {
    // A connection already shut down stays listed until Closed, and is neither shut down nor
    // counted again.
    if (watched.Cut) continue;
    if (watched.Answering) {
      // Any change counts as progress, none to a number included. Where Progress gives none each
      // time, the value never changes and the answer is cut after SendDeadline. Example with a
      // send deadline of 10 s: acknowledged stuck at 4096 from MovedAt t, the first call at t + 10
      // s or later shuts it down.
      if (const std::optional<std::uint64_t> acknowledged = Progress(watched.Fd);
          acknowledged != watched.Acknowledged) {
        watched.Acknowledged = acknowledged;
        watched.MovedAt = now;
        continue;
      }
      if (now - watched.MovedAt < SendDeadline) continue;
    } else if (watched.Busy || now - watched.WaitingSince < Deadline) {
      // Busy and not answering: its request is being worked on (a password check), bounded there.
      continue;
    }
    // Shutting down, not closing: the HTTP library sees the end of the stream, closes the socket
    // on its own thread and reports it closed, which is when the number may be used again.
    ::shutdown(watched.Fd, SHUT_RDWR);
    watched.Cut = true;
    ++cut;
  }
  return cut;
}

std::size_t TConnectionWatch::Open() const {
  const std::lock_guard lock(Mutex);
  return Connections.size();
}
