// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet engine: finds every device that answers a broadcast, polls them all at an interval
// and keeps each one's state. One UDP socket per local address (fleet/ReplySocket), bound to that
// address and the host port for the engine's whole life; everything runs on the thread of the Qt
// event loop that owns the engine (socket notifiers and timers, no thread per device).
//
// The engine sends and waits: discovery, poll rounds and every command go out through one paced
// sender (fleet/PacedSender), and each request it sends is noted in the device table
// (fleet/DeviceTable), which decides alone what a reply may change: who a device is, where it
// is, whose reading a poll reply is. The table's header says those rules.
//
// Typical use (the event loop must be running for anything to happen):
//
//   TFleetEngine fleet({.LocalAddresses = {}, .HostPort = kDefaultHostPort});
//   if (const QString error = fleet.Open(); !error.isEmpty()) ...;
//   QObject::connect(&fleet, &TFleetEngine::DiscoveryFinished, ...);
//   QObject::connect(&fleet, &TFleetEngine::RoundFinished, ...);
//   fleet.Discover(1000);          // again whenever a new look is wanted (e.g. every 60 s)
//   fleet.StartPolling(10000, 1000);
//   for (const TFleetDevice* d : fleet.ByAddress()) ... d->Online, d->Celsius, ...

#include "fleet/DeviceTable.h"
#include "fleet/DiscoveryTargets.h"
#include "fleet/FleetDevice.h"
#include "fleet/ReceiveBuffer.h"
#include "net/LocalInterfaces.h"
#include "protocol/Commands.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTimer;
class TPacedSender;
class TReplySocket;

class TFleetEngine : public QObject {
  Q_OBJECT

 public:
  struct TOptions {
    QStringList LocalAddresses;  // empty: every IPv4 address of an interface that is up, loopback excluded
    std::uint16_t HostPort = kDefaultHostPort;
    std::uint16_t DevicePort = DevicePortNumber;
    int SendsPerSecond = 5000;  // pacing of every datagram the engine sends
    // Asked for; the kernel caps it at rmem_max (unless the process holds CAP_NET_ADMIN) and doubles
    // it. 0 leaves the system's default.
    int ReceiveBufferBytes = kFleetReceiveBufferBytes;
    // At most this many devices are kept; a new MAC beyond it is refused and counted. A whole
    // /16 segment fits.
    std::size_t MaxDevices = kDefaultMaxDevices;
    // A device down (offline, or without an address) for longer than this is forgotten; 0 never.
    qint64 ForgetAfterMs = kDefaultForgetAfterMs;
    // Discovery beyond the local segments: each address of each target gets the request by
    // unicast (or as a directed broadcast), from the socket whose address the route to it leaves by.
    std::vector<TDiscoveryTarget> DiscoveryTargets = {};
    bool LocalBroadcast = true;  // false: only the targets above are asked
    // When set, a device whose MAC it refuses is neither kept nor polled; it is only counted.
    std::function<bool(const TMacBytes&)> Admit = {};
    // False: a device's Configuration stays empty (its firmware and claimed address are still
    // read from it), for a caller that never reads the records: a /16 of them is some 6 MiB.
    bool KeepConfiguration = true;
  };
  static constexpr std::size_t kDefaultMaxDevices = 65536;
  static constexpr qint64 kDefaultForgetAfterMs = 3600 * 1000;

  explicit TFleetEngine(TOptions options, QObject* parent = nullptr);
  ~TFleetEngine() override;

  // Opens and binds one socket per local address. Empty on success, else what failed, as a
  // person can act on it (the process that holds the port, the host's addresses, ...).
  QString Open();
  const QStringList& LocalAddresses() const { return Locals; }
  // The receive buffer the kernel granted, per socket.
  int ReceiveBufferBytes() const { return GrantedReceiveBuffer; }

  // Broadcasts the discovery request from every local address; DiscoveryFinished follows after
  // `timeoutMs`, or later while answers still pour in: a burst of tens of thousands that is still
  // arriving is taken whole, until kDiscoveryQuietMs pass with no new device (at most
  // kDiscoveryGraceMs beyond the time-out). Devices already known stay; new ones are added.
  void Discover(int timeoutMs);
  static constexpr int kDiscoveryQuietMs = 200;
  static constexpr int kDiscoveryGraceMs = 10000;
  bool Discovering() const;
  const TFleetDiscovery& LastDiscovery() const { return Table.LastDiscovery(); }

  // Polls every known device now and then every `everyMs`; a poll not answered within
  // `timeoutMs` (at most everyMs) of the round's last send is a miss. RoundFinished follows each round.
  // The polls go out at SendsPerSecond, or faster where a round would not fit its interval so:
  // its last poll leaves early enough for its answer window to close before the next round.
  void StartPolling(int everyMs, int timeoutMs);
  // One round only.
  void PollOnce(int timeoutMs);
  void StopPolling();
  // The pace of the latest round's sends, per second.
  int PollRate() const { return RoundRate; }

  // Sends one command to a device's address through the socket that heard it (paced); nothing
  // for a device that holds no address. A configuration request's answer is awaited there (it may
  // move the device there); Save&Reboot lets the device's answer from a new address move it.
  void Send(const TFleetDevice& device, const TCommand& command);
  void SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command);

  // The devices by MAC.
  const std::map<TMacBytes, TFleetDevice>& Devices() const { return Table.Devices(); }
  // The same, in the order a person reads a listing: by address, then MAC.
  std::vector<const TFleetDevice*> ByAddress() const { return Table.ByAddress(); }
  const TFleetDevice* Find(const TMacBytes& mac) const { return Table.Find(mac); }
  // The MACs whose latest configuration came from `address`.
  std::vector<TMacBytes> HoldersOf(std::uint32_t address) const { return Table.HoldersOf(address); }
  void Forget(const TMacBytes& mac) { Table.Forget(mac); }

  TFleetStats Stats() const;
  // The MACs that answered and that the admission check refused, with the address each answered from.
  const std::map<TMacBytes, std::uint32_t>& Refused() const { return Table.Refused(); }
  // The addresses that answered for more MACs than one address may hold, with how many were refused.
  const std::map<std::uint32_t, std::uint64_t>& Crowded() const { return Table.Crowded(); }

 signals:
  void DiscoveryFinished();
  void RoundFinished(const TFleetRound& round);
  // A device's configuration was taken (found, confirmed where it is, or moved).
  void DeviceAnnounced(const TMacBytes& mac);
  void ReplyReceived(const TFleetReply& reply);

 private:
  void Take(const TFleetReply& reply, std::span<const std::uint8_t> datagram);
  void Queue(std::uint32_t address, std::uint16_t port, int socket, const std::shared_ptr<const TFrame>& frame);
  void NoteSent(std::uint32_t address, const TCommand& command);
  void StartRound(int timeoutMs);
  void PaceRound(std::size_t sends);
  void FinishRound();
  void EndRoundWhenSent();
  void DiscoveryTimeUp();
  void FinishDiscovery();
  void SettleClaims();
  void ArmSettle();
  int SocketTowards(std::uint32_t address) const;

  TOptions Options;
  QStringList Locals;
  std::vector<std::unique_ptr<TReplySocket>> Sockets;
  std::unique_ptr<TPacedSender> Sender;
  TDeviceTable Table;
  int GrantedReceiveBuffer = 0;
  std::uint64_t Malformed = 0;

  QTimer* DiscoveryTimer = nullptr;
  qint64 DiscoveryDeadlineMs = 0;  // the time-out asked for
  QTimer* PollTimer = nullptr;
  QTimer* RoundTimer = nullptr;
  QTimer* SettleTimer = nullptr;
  int PollTimeoutMs = 1000;
  int RoundRate = 0;
  // One copy of each request that a round sends thousands of times.
  std::shared_ptr<const TFrame> PollFrame;
  std::shared_ptr<const TFrame> FindFrame;
};

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the order the system lists them.
QStringList FleetLocalAddresses();
// Those addresses with their masks, each address once.
std::vector<TLocalAddress> FleetLocalSubnets();

// Dotted text of a host-byte-order IPv4 address.
QString FleetAddressText(std::uint32_t address);
