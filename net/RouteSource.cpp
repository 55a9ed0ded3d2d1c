// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/RouteSource.h"

#include "net/UdpSocket.h"

#include <sys/socket.h>

std::optional<TIpv4Address> RouteSource(TIpv4Address destination, std::uint16_t port) {
  // A connected UDP socket sends nothing, but getsockname then names the address its route leaves by.
  TUdpSocket probe = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
  if (!probe.Valid()) return std::nullopt;
  probe.AllowBroadcast(true);
  const sockaddr_in to = TUdpEndpoint{destination, port}.SocketAddress();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::connect(probe.Descriptor(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(probe.Descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return std::nullopt;
  return TUdpEndpoint::FromSocketAddress(local).Address;
}
