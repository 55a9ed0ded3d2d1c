// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ConnectionWatch.h"

#include <sys/socket.h>

void TConnectionWatch::Opened(const void* connection, int fd, TTime now) {
  const std::lock_guard lock(Mutex);
  Connections[connection] = TWatched{fd, false, now, false};
}

void TConnectionWatch::RequestArrived(const void* connection) {
  const std::lock_guard lock(Mutex);
  if (const auto found = Connections.find(connection); found != Connections.end()) found->second.Busy = true;
}

void TConnectionWatch::AnswerSent(const void* connection, TTime now) {
  const std::lock_guard lock(Mutex);
  if (const auto found = Connections.find(connection); found != Connections.end()) {
    found->second.Busy = false;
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
    if (watched.Busy || watched.Cut || now - watched.WaitingSince < Deadline) continue;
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
