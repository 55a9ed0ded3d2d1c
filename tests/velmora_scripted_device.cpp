// SPDX-License-Identifier: GPL-3.0-or-later
// A device that answers with whatever bytes a test gives it, for replies the simulator would
// never send: cut-short records, claimed addresses, control bytes in texts. Runs in the test bed only.
// Usage: velmora-scripted-device BIND-ADDRESS FIND-REPLY-HEX POLL-REPLY-HEX SECONDS
// It answers a discovery request (code 8) with the first, a poll (code 9) with the second, to
// whoever asked, and stops after SECONDS. Either may be several datagrams, separated by commas,
// sent in that order.
#include "support/DeviceRequests.h"
#include "support/HexArgument.h"

#include <arpa/inet.h>
#include <netinet/in.h>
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
  AnswerRequests(fd, end, [&](std::uint8_t code, const sockaddr_in& from) {
    const TDatagrams* replies = code == 8 ? &findReply : code == 9 ? &pollReply : nullptr;
    if (replies)
      for (const auto& reply : *replies)
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
  });
  ::close(fd);
  return 0;
}
