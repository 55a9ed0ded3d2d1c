// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Hostile clients of the exporter's HTTP side, for its attack tests and its load benchmark. Each
// runs until `stop`, from loopback addresses of its own (127.0.0.0/8 is all local), against
// 127.0.0.1:port.
#include "HttpExchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// "Authorization: Basic ...\r\n" for "user:password", which may hold any byte.
inline std::string BasicAuthorization(std::string_view userColonPassword) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "Authorization: Basic ";
  for (std::size_t i = 0; i < userColonPassword.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, userColonPassword.size() - i);
    std::uint32_t bits = 0;
    for (std::size_t k = 0; k < 3; ++k)
      bits = bits << 8 | (k < n ? static_cast<unsigned char>(userColonPassword[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
  }
  return out + "\r\n";
}

// GET /metrics with the header lines given (each ending in CRLF), closing after the answer.
inline std::string ScrapeRequest(const std::string& headers = {}, std::string_view path = "/metrics") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Connection: close\r\n\r\n";
}

// A non-blocking connection to 127.0.0.1:port from `source`; -1 when it cannot be made.
inline int ConnectFromSource(const std::string& source, int port, int receiveBuffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  to.sin_port = htons(std::uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  return fd;
}

inline void SleepUntil(std::chrono::steady_clock::time_point due, const std::atomic<bool>& stop) {
  while (!stop && std::chrono::steady_clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

inline void CloseEach(std::vector<int>& fds) {
  for (int& fd : fds)
    if (fd >= 0) ::close(std::exchange(fd, -1));
}

// One wrong password a second from each of `addresses` addresses (127.0.4.x), each waiting for its
// answer.
inline void SendWrongPasswords(int port, int addresses, const std::atomic<bool>& stop) {
  std::vector<std::thread> guessers;
  for (int a = 1; a <= addresses; ++a)
    guessers.emplace_back([port, a, &stop] {
      const std::string source = "127.0.4." + std::to_string(a);
      const std::string request = ScrapeRequest(BasicAuthorization("prometheus:guess"));
      while (!stop) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        HttpExchange(request, port, "127.0.0.1", 5000, source.c_str());
        SleepUntil(next, stop);
      }
    });
  for (std::thread& guesser : guessers) guesser.join();
}

// `count` connections from three addresses (127.0.5.x) that ask for the page and never read it,
// with a receive buffer of 4 KiB, asking again every 9.5 s: just within the idle time-out.
inline void HoldUnreadScrapes(int port, int count, const std::atomic<bool>& stop) {
  const std::string request = ScrapeRequest();
  while (!stop) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(9500);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i)
      fds.push_back(ConnectFromSource("127.0.5." + std::to_string(1 + i % 3), port, 4096));
    for (int fd : fds) {
      pollfd writable{fd, POLLOUT, 0};
      if (fd >= 0 && ::poll(&writable, 1, 1000) == 1) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    SleepUntil(next, stop);
    CloseEach(fds);
  }
}

// `count` connections from count/16 addresses (127.0.8.x), half trickling a request that never
// ends, a byte a second, half silent; one that is cut or refused comes back at once.
inline void CrowdEverySlot(int port, int count, const std::atomic<bool>& stop) {
  const std::string trickle = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  const std::size_t addresses = std::size_t(std::max(1, count / 16));
  std::vector<int> fds(std::size_t(count), -1);
  for (std::size_t second = 0; !stop; ++second) {
    const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    char byte = 0;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i] >= 0) {
        const ssize_t n = ::recv(fds[i], &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN)) ::close(std::exchange(fds[i], -1));
      }
      if (fds[i] < 0)
        fds[i] = ConnectFromSource("127.0.8." + std::to_string(1 + i % addresses), port);
      else if (i % 2 == 0)
        ::send(fds[i], &trickle[second % trickle.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    SleepUntil(next, stop);
  }
  CloseEach(fds);
}
