// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetDevice.h"
#include "net/UdpSocket.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QSocketNotifier;

// One UDP socket bound to a local address and the host port, read on the Qt event loop of the
// thread that opens it: every datagram is decoded and handed on, as a reply or, without the
// reply's first bytes, as a foreign datagram. One turn of the loop takes at most
// kDatagramsPerTurn; the rest waits for the next turn, so that a flood never keeps the loop (a
// stop signal, a timer) waiting.
class TReplySocket {
 public:
  struct THandlers {
    std::function<void(const TFleetReply& reply, std::span<const std::uint8_t> datagram)> Reply;
    std::function<void(std::uint32_t sender, std::uint16_t port, std::size_t size)> Foreign = {};
  };
  static constexpr int kDatagramsPerTurn = 1024;

  // Opens and binds; `error` says why not (the port's holder, the host's addresses, the privilege).
  // `index` is what the replies carry as their Socket. `receiveBufferBytes` 0 keeps the system's
  // default.
  static std::unique_ptr<TReplySocket> Open(TIpv4Address local, std::uint16_t port, int receiveBufferBytes, int index,
                                            THandlers handlers, QString& error);
  ~TReplySocket();
  TReplySocket(const TReplySocket&) = delete;
  TReplySocket& operator=(const TReplySocket&) = delete;

  const QString& Local() const { return LocalText; }
  int ReceiveBufferBytes() const { return Granted; }
  TUdpSocket& Udp() { return Socket; }
  // Datagrams taken, and those the kernel dropped for want of buffer space.
  std::uint64_t Datagrams() const { return Taken; }
  std::uint32_t KernelDrops() const;

 private:
  TReplySocket() = default;
  void Receive();

  TUdpSocket Socket;
  QString LocalText;
  int Index = 0;
  int Granted = 0;
  THandlers Handlers;
  std::unique_ptr<QSocketNotifier> Notifier;
  std::uint32_t Drops = 0;  // the kernel's count, as the last datagram reported it
  std::uint64_t Taken = 0;
};
