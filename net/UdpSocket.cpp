// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/UdpSocket.h"

#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <utility>

TUdpSocket TUdpSocket::Open(TMode mode) {
  const int flags = SOCK_DGRAM | SOCK_CLOEXEC | (mode == TMode::NonBlocking ? SOCK_NONBLOCK : 0);
  return TUdpSocket(::socket(AF_INET, flags, IPPROTO_UDP));
}

TUdpSocket::~TUdpSocket() { Close(); }

TUdpSocket::TUdpSocket(TUdpSocket&& other) noexcept : Fd(std::exchange(other.Fd, -1)) {}

TUdpSocket& TUdpSocket::operator=(TUdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    Fd = std::exchange(other.Fd, -1);
  }
  return *this;
}

void TUdpSocket::Close() {
  if (Fd >= 0) ::close(Fd);
  Fd = -1;
}

void TUdpSocket::AllowBroadcast(bool allowed) {
  const int on = allowed ? 1 : 0;
  ::setsockopt(Fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void TUdpSocket::CountDrops() {
  const int on = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

int TUdpSocket::RequestReceiveBuffer(int bytes) {
  if (bytes > 0) ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  int granted = 0;
  socklen_t length = sizeof granted;
  ::getsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  // Where rmem_max is low, a process with CAP_NET_ADMIN may pass it; others keep what they got.
  if (granted < bytes && ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0)
    ::getsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &granted, &length);
  return granted;
}

bool TUdpSocket::Bind(const TUdpEndpoint& local) {
  const sockaddr_in address = local.SocketAddress();
  return ::bind(Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::int64_t TUdpSocket::Send(const TUdpEndpoint& to, std::span<const std::uint8_t> bytes) const {
  const sockaddr_in address = to.SocketAddress();
  return ::sendto(Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::optional<std::uint32_t> TUdpSocket::DropCount(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
      std::uint32_t drops = 0;
      std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
      return drops;
    }
  return std::nullopt;
}
