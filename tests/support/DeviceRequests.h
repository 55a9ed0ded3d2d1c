// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>

// The request loop of the test bed's small devices: until `end`, each request that reaches the
// device socket `fd` (its first bytes EE BB) goes to `answer` with its code and its sender.
template <typename TAnswer>
void AnswerRequests(int fd, std::chrono::steady_clock::time_point end, TAnswer answer) {
  while (std::chrono::steady_clock::now() < end) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    std::uint8_t frame[256];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto got = ::recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 3 && frame[0] == 0xEE && frame[1] == 0xBB) answer(frame[2], from);
  }
}
