// SPDX-License-Identifier: GPL-3.0-or-later
// A device that answers with whatever bytes a test gives it, for replies the simulator would
// never send: cut-short records, claimed addresses, control bytes in texts. Runs in the test bed only.
// Usage: velmora-scripted-device BIND-ADDRESS FIND-REPLY-HEX POLL-REPLY-HEX SECONDS
// It answers a discovery request (code 8) with the first, a poll (code 9) with the second, to
// whoever asked, and stops after SECONDS. Either may be several datagrams, separated by commas,
// sent in that order.
#include "support/HexArgument.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TDatagrams = std::vector<std::vector<std::uint8_t>>;

bool HexDatagrams(const std::string& argument, TDatagrams& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = argument.find(',', start);
    std::vector<std::uint8_t> datagram;
    if (!HexArgumentBytes(argument.substr(start, comma - start), datagram)) return false;
    if (!datagram.empty()) out.push_back(datagram);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  TDatagrams findReply, pollReply;
  if (argc != 5 || !HexDatagrams(argv[2], findReply) || !HexDatagrams(argv[3], pollReply)) {
    std::fprintf(stderr, "usage: velmora-scripted-device BIND-ADDRESS FIND-REPLY-HEX POLL-REPLY-HEX SECONDS\n");
    return 2;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(3333);
  // Bound to any address, so that broadcasts reach it too; it answers from its own.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    std::perror("velmora-scripted-device: bind");
    return 1;
  }
  (void)argv[1];
  std::printf("listening\n");
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
  while (std::chrono::steady_clock::now() < end) {
    pollfd watch{fd, POLLIN, 0};
    if (::poll(&watch, 1, 100) <= 0) continue;
    std::uint8_t frame[256];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const auto got = ::recvfrom(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (got < 3 || frame[0] != 0xEE || frame[1] != 0xBB) continue;
    const TDatagrams* replies = frame[2] == 8 ? &findReply : frame[2] == 9 ? &pollReply : nullptr;
    if (replies)
      for (const auto& reply : *replies)
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  }
  ::close(fd);
  return 0;
}
