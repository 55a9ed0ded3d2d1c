// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceModel.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace sim {

// One datagram as the simulator sees it: who sent it and which of our addresses it was sent to
// (the socket has IP_PKTINFO on), so that the answer can come from that address.
struct Received {
  Bytes Frame;
  sockaddr_in From{};
  in_addr To{};
};

// Nothing when the socket had nothing to give (or failed); `flags` as for recvmsg.
std::optional<Received> ReceiveDatagram(int socket, std::uint8_t* buffer, std::size_t size, int flags);

}  // namespace sim
