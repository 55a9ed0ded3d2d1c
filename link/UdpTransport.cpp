// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/UdpTransport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

namespace {

constexpr int kStopCheckMs = 20;

}  // namespace

TUdpTransport::TUdpTransport(TLinkExchange& exchange, std::uint16_t hostPort, std::uint16_t devicePort)
    : Exchange(exchange), HostPort(hostPort), DevicePort(devicePort) {}

TUdpTransport::~TUdpTransport() { Release(); }

void TUdpTransport::Release() { KeptSocket.Close(); }

void TUdpTransport::Keep(TUdpSocket socket) {
  KeptSocket = std::move(socket);
  KeptLocalIp = CurrentLocalIp;
}

TUdpSocket TUdpTransport::AcquireSocket(bool& bound) {
  CurrentLocalIp = Exchange.LocalIpText.Get();
  if (KeptSocket.Valid() && KeptLocalIp == CurrentLocalIp) {
    bound = true;
    return std::move(KeptSocket);
  }
  Release();
  TUdpSocket socket = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
  if (socket.Valid()) bound = socket.Bind({TIpv4Address::FromNetwork(ParseInetAddr(CurrentLocalIp)), HostPort});
  return socket;
}

std::int32_t TUdpTransport::SendFrame(const std::uint8_t* bytes, std::uint8_t count, bool broadcast) {
  bool bound = false;
  TUdpSocket socket = AcquireSocket(bound);
  if (!socket.Valid()) return 0;

  socket.AllowBroadcast(broadcast);
  sockaddr_in destination =
      broadcast ? TUdpEndpoint{TIpv4Address::Broadcast(), DevicePort}.SocketAddress() : Exchange.DeviceAddress;
  destination.sin_family = AF_INET;
  const ssize_t sent = ::sendto(socket.Descriptor(), bytes, count, 0, reinterpret_cast<const sockaddr*>(&destination),
                                sizeof destination);
  const std::int32_t result = sent < 0 ? -1 : static_cast<std::int32_t>(sent);

  // Only a socket bound to the host port can take the reply; an unbound one got a port of the OS's choosing.
  if (result > 0 && bound) Keep(std::move(socket));
  return result;
}

std::int32_t TUdpTransport::ReceiveFrame(std::uint8_t* buffer, const std::function<bool()>& stopRequested) {
  bool bound = false;
  TUdpSocket socket = AcquireSocket(bound);
  if (!socket.Valid() || !bound) return -1;

  // Wait in short slices so that a stop request ends the receive at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
  bool readable = false;
  while (!readable) {
    if (stopRequested && stopRequested()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{socket.Descriptor(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), kStopCheckMs)));
    if (ready < 0 && errno != EINTR) break;
    readable = ready > 0;
  }
  if (!readable) {
    Keep(std::move(socket));  // still awaiting: a late reply queues on the host port for the next receive
    return -1;
  }

  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  const ssize_t received = ::recvfrom(socket.Descriptor(), buffer, kReplyBufferSize, MSG_TRUNC | MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received < 0 || received > static_cast<ssize_t>(kReplyBufferSize)) {
    Keep(std::move(socket));
    return -1;
  }
  if (received > 0) {
    Exchange.DeviceAddress = sender;
    Exchange.DeviceKnown = 1;
  }
  return static_cast<std::int32_t>(received);
}
