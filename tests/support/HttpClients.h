// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Clients of the exporter's HTTP side for its tests: many of them, from other hosts of the test
// bed or from many loopback addresses, and the wait for an answer.
#include "support/HttpExchange.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

// A non-blocking TCP connection to address:port, begun from the given network namespace (or this
// one for an empty name) and, if given, from a source address of it: how a test stands in for a
// client on another host of the test bed, or for many clients on the loopback's 127.0.0.0/8.
inline int ConnectFrom(const QString& space, const char* address, int port, int receiveBuffer = 0,
                       const QByteArray& source = {}) {
  int fd = -1;
  const auto open = [&] {
    if (!space.isEmpty()) {
      const int ns = ::open(("/run/netns/" + space).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
      // Only this helper thread moves: the socket keeps the namespace it was made in.
      if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
      ::close(ns);
    }
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  };
  std::thread maker(open);
  maker.join();
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  if (!source.isEmpty()) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.constData(), &from.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(std::uint16_t(port));
  inet_pton(AF_INET, address, &target.sin_addr);
  ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target);
  return fd;
}

inline void CloseAll(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  fds.clear();
}

// Until the path answers the status; false after the time-out.
inline bool WaitForStatus(int port, const char* path, int status, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeoutMs) {
    if (HttpExchange(HttpRequest("GET", path), port, "127.0.0.1", 500).status == status) return true;
    QTest::qWait(20);
  }
  return false;
}
