// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A bare HTTP client for the exporter's tests and load benchmark: it sends exactly the bytes it is
// given, so that malformed requests can be sent too, and reads until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

struct THttpAnswer {
  int status = 0;    // 0: no status line came back
  std::string head;  // the status line and the headers
  std::string body;
  bool closed = false;  // the server closed the connection before the time-out

  // The value of the first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const {
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos && at + 2 < head.size()) {
      const std::size_t end = head.find("\r\n", at + 2);
      const std::string_view line(head.data() + at + 2, (end == std::string::npos ? head.size() : end) - at - 2);
      const std::size_t colon = line.find(':');
      if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
      at = end;
    }
    return {};
  }
};

// `source`, if given, is the local address to send from: one of many clients on the loopback's
// 127.0.0.0/8, say.
inline THttpAnswer HttpExchange(const std::string& request, int port, const char* host = "127.0.0.1",
                                int timeoutMs = 3000, const char* source = nullptr) {
  THttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return answer;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host, &address.sin_addr);
  std::string received;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{fd, POLLIN, 0};
      if (::poll(&readable, 1, int(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        answer.closed = true;  // a reset after the answer counts as closed too
        break;
      }
      received.append(buffer, std::size_t(n));
    }
  }
  ::close(fd);
  const std::size_t split = received.find("\r\n\r\n");
  answer.head = received.substr(0, split);
  if (split != std::string::npos) answer.body = received.substr(split + 4);
  if (answer.head.rfind("HTTP/1.", 0) == 0 && answer.head.size() >= 12)
    answer.status = std::atoi(answer.head.c_str() + 9);
  return answer;
}

// HTTP/1.0 for servers that would otherwise chunk a long answer, which this client does not undo.
inline std::string HttpRequest(std::string_view method, std::string_view path, std::string_view version = "HTTP/1.1") {
  return std::string(method) + " " + std::string(path) + " " + std::string(version) +
         "\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
}
