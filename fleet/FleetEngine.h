// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet engine: finds every device that answers a broadcast, polls them all at an interval
// and keeps each one's state. One UDP socket per local address, bound to that address and the
// host port for the engine's whole life; everything runs on the thread of the Qt event loop that
// owns the engine (socket notifiers and timers, no thread per device).
//
// Polls carry no MAC and no sequence number, so a poll reply is matched by its sender only: to
// the first device at that address still waiting in the current round. A reply that comes after
// its round has closed is counted as unmatched; one that comes so late that the next round has
// polled the device already counts for that round (the protocol cannot tell them apart).
//
// Typical use (the event loop must be running for anything to happen):
//
//   TFleetEngine fleet({.LocalAddresses = {}, .HostPort = 2222});
//   if (const QString error = fleet.Open(); !error.isEmpty()) ...;
//   QObject::connect(&fleet, &TFleetEngine::DiscoveryFinished, ...);
//   QObject::connect(&fleet, &TFleetEngine::RoundFinished, ...);
//   fleet.Discover(1000);          // again whenever a new look is wanted (e.g. every 60 s)
//   fleet.StartPolling(10000, 1000);
//   for (const TFleetDevice& d : fleet.Devices()) ... d.Online, d.Celsius, ...

#include "protocol/Commands.h"
#include "protocol/ReplyRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;
class QTimer;
class TPacedSender;

// A device is known by the address it answers from and the MAC its configuration reports.
struct TFleetDeviceKey {
  std::uint32_t Address = 0;  // IPv4 in host byte order, so that keys sort as addresses do
  TMacBytes Mac{};
  auto operator<=>(const TFleetDeviceKey&) const = default;
};

// Polls missed in a row after which a device counts as offline.
inline constexpr int kMissesUntilOffline = 3;

struct TFleetDevice {
  TFleetDeviceKey Key;
  QString Address;                          // dotted, the sender of its replies
  std::uint16_t ReplyPort = 0;              // the port its replies come from; polls go there
  QString Mac;                              // twelve upper-case hexadecimal digits
  QString LocalAddress;                     // the local address whose socket heard it
  QString Firmware;                         // empty when its configuration reply held no firmware record
  std::vector<TReplyRecord> Configuration;  // the records of its last configuration reply
  bool DuplicateAddress = false;            // another MAC answers from the same address
  bool Online = true;                       // false after kMissesUntilOffline missed polls in a row
  qint64 LastReplyMs = 0;                   // Unix time in milliseconds of its last reply of any kind
  std::uint64_t Polls = 0;                  // polls sent
  std::uint64_t Replies = 0;                // poll replies taken
  std::uint64_t Misses = 0;                 // polls left unanswered
  int MissesInARow = 0;
  std::vector<float> Celsius;  // the latest reading, one per sensor (index = sensor)
  qint64 CelsiusAtMs = 0;      // Unix time in milliseconds of that reading

  double LastReplySeconds() const { return static_cast<double>(LastReplyMs) / 1000.0; }

  // The engine's own bookkeeping.
  int Socket = -1;  // index into the engine's sockets
  bool AwaitingPoll = false;
  std::uint64_t PolledRound = 0;
  std::uint64_t AnsweredDiscovery = 0;  // the number of the last discovery it answered
};

// One device's part of a poll round.
struct TFleetPollResult {
  TFleetDeviceKey Key;
  bool Answered = false;
  bool WentOffline = false;  // this miss was the third in a row
  bool CameBack = false;     // this answer followed the device's going offline
};

struct TFleetRound {
  std::uint64_t Number = 0;  // 1 for the first round
  qint64 StartedMs = 0;      // Unix time in milliseconds
  qint64 EndedMs = 0;
  std::vector<TFleetPollResult> Results;  // in device order (by address, then MAC)
};

// Any decoded reply, for callers that run their own exchanges (apply-plan).
struct TFleetReply {
  std::uint32_t Sender = 0;  // host byte order
  std::uint16_t SenderPort = 0;
  int Socket = -1;
  std::vector<TReplyRecord> Records;
};

struct TFleetStats {
  std::size_t Devices = 0;
  std::uint64_t Polls = 0;
  std::uint64_t Replies = 0;  // poll replies taken
  std::uint64_t Misses = 0;
  std::uint64_t KernelDrops = 0;       // datagrams the kernel dropped on our sockets (SO_RXQ_OVFL)
  std::uint64_t UnmatchedReplies = 0;  // temperature replies from no polled device, or too late
  std::uint64_t SendErrors = 0;
  std::uint64_t Datagrams = 0;  // every datagram received
};

struct TFleetDiscovery {
  std::uint64_t Number = 0;
  std::size_t Answered = 0;       // devices that answered this discovery
  qint64 LastAnswerAfterMs = -1;  // from the broadcast to the last new answer; -1 for none
};

class TFleetEngine : public QObject {
  Q_OBJECT

 public:
  struct TOptions {
    QStringList LocalAddresses;  // empty: every IPv4 address of an interface that is up, loopback excluded
    std::uint16_t HostPort = 2222;
    std::uint16_t DevicePort = DevicePortNumber;
    int SendsPerSecond = 5000;  // pacing of every datagram the engine sends
    // Asked for; the kernel caps it at rmem_max (unless the process holds CAP_NET_ADMIN) and doubles
    // it. 0 leaves the system's default.
    int ReceiveBufferBytes = 4 * 1024 * 1024;
  };

  explicit TFleetEngine(TOptions options, QObject* parent = nullptr);
  ~TFleetEngine() override;

  // Opens and binds one socket per local address. Empty on success, else what failed.
  QString Open();
  const QStringList& LocalAddresses() const { return Locals; }
  // The receive buffer the kernel granted, per socket.
  int ReceiveBufferBytes() const { return GrantedReceiveBuffer; }

  // Broadcasts the discovery request from every local address; DiscoveryFinished follows after
  // `timeoutMs`. Devices already known stay; new ones are added.
  void Discover(int timeoutMs);
  bool Discovering() const;
  const TFleetDiscovery& LastDiscovery() const { return Discovery; }

  // Polls every known device now and then every `everyMs`; a poll not answered within
  // `timeoutMs` (at most everyMs) of the round's last send is a miss. RoundFinished follows each round.
  void StartPolling(int everyMs, int timeoutMs);
  // One round only.
  void PollOnce(int timeoutMs);
  void StopPolling();

  // Sends one command to a device's reply address through the socket that heard it (paced).
  void Send(const TFleetDevice& device, const TCommand& command);
  void SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command);

  // The devices, sorted by address, then MAC.
  const std::map<TFleetDeviceKey, TFleetDevice>& Devices() const { return Fleet; }
  const TFleetDevice* Find(const TFleetDeviceKey& key) const;
  const TFleetDevice* FindByMac(const TMacBytes& mac) const;
  // Drops a device (one that moved to another address, for instance).
  void Forget(const TFleetDeviceKey& key);

  TFleetStats Stats() const;

 signals:
  void DiscoveryFinished();
  void RoundFinished(const TFleetRound& round);
  // A configuration reply (network and MAC records) was taken: from discovery or unasked.
  void DeviceAnnounced(const TFleetDeviceKey& key);
  void ReplyReceived(const TFleetReply& reply);

 private:
  struct TSocket;

  void Receive(int socket);
  void Take(int socket, const std::uint8_t* bytes, std::size_t size, std::uint32_t sender, std::uint16_t port);
  void TakeConfiguration(int socket, std::uint32_t sender, std::uint16_t port, const TMacBytes& mac,
                         const std::vector<TReplyRecord>& records);
  void TakePollReply(std::uint32_t sender, const TTemperatureRecord& record);
  void StartRound(int timeoutMs);
  void FinishRound();
  void MarkDuplicates(std::uint32_t address);

  TOptions Options;
  QStringList Locals;
  std::vector<std::unique_ptr<TSocket>> Sockets;
  std::unique_ptr<TPacedSender> Sender;
  std::map<TFleetDeviceKey, TFleetDevice> Fleet;
  int GrantedReceiveBuffer = 0;

  TFleetDiscovery Discovery;
  qint64 DiscoveryStartedMs = 0;
  QTimer* DiscoveryTimer = nullptr;

  QTimer* PollTimer = nullptr;
  QTimer* RoundTimer = nullptr;
  int PollTimeoutMs = 1000;
  bool RoundOpen = false;
  std::size_t RoundAwaiting = 0;
  TFleetRound Round;
  std::uint64_t RoundsStarted = 0;
  std::set<TFleetDeviceKey> CameBack;  // this round

  std::uint64_t Unmatched = 0;
  std::uint64_t Datagrams = 0;
};

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the order the system lists them.
QStringList FleetLocalAddresses();

// Dotted text of a host-byte-order IPv4 address.
QString FleetAddressText(std::uint32_t address);
