// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/RouteSource.h"

#include "net/UdpSocket.h"

std::optional<TIpv4Address> RouteSource(TIpv4Address destination) {
  TUdpSocket probe = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
  if (!probe.Valid()) return std::nullopt;
  // The destination may be the broadcast address of a segment behind a router.
  probe.AllowBroadcast(true);
  const sockaddr_in to = TUdpEndpoint{destination, 9}.SocketAddress();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::connect(probe.Descriptor(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      ::getsockname(probe.Descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return std::nullopt;
  return TIpv4Address::FromNetwork(local.sin_addr);
}
