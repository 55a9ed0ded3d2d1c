// SPDX-License-Identifier: GPL-3.0-or-later
#include "Datagram.h"

#include <sys/socket.h>

namespace sim {

std::optional<Received> ReceiveDatagram(int socket, std::uint8_t* buffer, std::size_t size, int flags) {
  Received got;
  // Room for the ancillary data, where the IP_PKTINFO record arrives.
  char control[256];
  iovec io{buffer, size};
  msghdr msg{};
  msg.msg_name = &got.From;
  msg.msg_namelen = sizeof got.From;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &msg, flags);
  // Any recvmsg failure, a would-block included, gives nothing.
  if (n < 0) return std::nullopt;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
      got.To = reinterpret_cast<in_pktinfo*>(CMSG_DATA(c))->ipi_addr;
  // Keeps the n bytes received, which is at most `size`.
  got.Frame.assign(buffer, buffer + n);
  return got;
}

}  // namespace sim
