// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <span>

// A UDP socket that owns its descriptor and closes it when it goes. The options that the faces
// set are here once: broadcast, receive buffer, and the kernel's count of dropped datagrams.
class TUdpSocket {
 public:
  enum class TMode { Blocking, NonBlocking };

  TUdpSocket() = default;
  // Opens a socket; Valid() says whether the system gave one.
  static TUdpSocket Open(TMode mode);
  ~TUdpSocket();
  TUdpSocket(TUdpSocket&& other) noexcept;
  TUdpSocket& operator=(TUdpSocket&& other) noexcept;
  TUdpSocket(const TUdpSocket&) = delete;
  TUdpSocket& operator=(const TUdpSocket&) = delete;

  bool Valid() const { return Fd >= 0; }
  int Descriptor() const { return Fd; }
  void Close();

  // Without broadcast allowed, a send to 255.255.255.255 fails: that is how a unicast to an
  // address that did not parse must fail.
  void AllowBroadcast(bool allowed);
  // Each datagram received with recvmsg then carries the kernel's drop count (DropCount).
  void CountDrops();
  // Asks for `bytes` of receive buffer, past rmem_max where the process may; returns what the
  // system granted.
  int RequestReceiveBuffer(int bytes);
  // Bound to an address, never to 0.0.0.0 by default: a broadcast leaves by that address's interface.
  bool Bind(const TUdpEndpoint& local);
  // Sends one datagram; the bytes sent, or -1 with errno saying why.
  std::int64_t Send(const TUdpEndpoint& to, std::span<const std::uint8_t> bytes) const;

  // The drop count that a received message carries, if CountDrops was asked for.
  static std::optional<std::uint32_t> DropCount(msghdr& message);

 private:
  explicit TUdpSocket(int fd) : Fd(fd) {}

  int Fd = -1;
};
