// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet engine: finds every device that answers a broadcast, polls them all at an interval
// and keeps each one's state. One UDP socket per local address, bound to that address and the
// host port for the engine's whole life; everything runs on the thread of the Qt event loop that
// owns the engine (socket notifiers and timers, no thread per device).
//
// Polls carry no MAC and no sequence number, so a poll reply is matched by its sender only: to
// the one device that holds that address, if it still waits in the current round. Where two MACs
// hold one address, or one MAC answered from two, the reading is attributed to neither and
// counted. A reply that comes after its round has closed is counted as unmatched; one that comes
// so late that the next round has polled the device already counts for that round (the protocol
// cannot tell them apart). A device that missed a poll is asked for its configuration with its
// next poll, and its reading counts only once that answer names it: so a device that moved away
// and another that took its address are told apart.
//
// Only what answers a request of ours becomes a device (a discovery, or a configuration request
// to one address); an unasked configuration reply (an announcement) about a device already known
// makes the engine ask at the claimed address, and only the answer moves the device. The table
// is bounded, and a device down for long is forgotten. A datagram that cuts a record short
// yields nothing from that record on.
//
// Typical use (the event loop must be running for anything to happen):
//
//   TFleetEngine fleet({.LocalAddresses = {}, .HostPort = kDefaultHostPort});
//   if (const QString error = fleet.Open(); !error.isEmpty()) ...;
//   QObject::connect(&fleet, &TFleetEngine::DiscoveryFinished, ...);
//   QObject::connect(&fleet, &TFleetEngine::RoundFinished, ...);
//   fleet.Discover(1000);          // again whenever a new look is wanted (e.g. every 60 s)
//   fleet.StartPolling(10000, 1000);
//   for (const TFleetDevice& d : fleet.Devices()) ... d.Online, d.Celsius, ...

#include "fleet/DiscoveryTargets.h"
#include "fleet/MacList.h"
#include "fleet/ReceiveBuffer.h"
#include "net/LocalInterfaces.h"
#include "protocol/Commands.h"
#include "protocol/Conversions.h"
#include "protocol/ReplyRecords.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <vector>

class QSocketNotifier;
class QTimer;
class TPacedSender;

// Polls missed in a row after which a device counts as offline.
inline constexpr int kMissesUntilOffline = 3;

// The whole records of a configuration reply, kept as the bytes they came in: a tenth of their
// decoded size, which a /16 of devices feels. Decoded again wherever they are read; converts to
// the records, so that it reads like them.
class TStoredRecords {
 public:
  TStoredRecords() = default;
  explicit TStoredRecords(std::span<const std::uint8_t> datagram) : Bytes(datagram.begin(), datagram.end()) {}
  std::vector<TReplyRecord> Records() const;
  operator std::vector<TReplyRecord>() const { return Records(); }
  bool empty() const { return Bytes.empty(); }

 private:
  std::vector<std::uint8_t> Bytes;
};

// A device is its MAC. The address it is reached at is an attribute: the sender of its latest
// configuration reply (a discovery answer or an announcement). One address is held by the MACs
// whose latest configuration came from it; a poll reply, which carries no MAC, is attributed
// only when exactly one MAC holds its sender's address.
struct TFleetDevice {
  TMacBytes MacBytes{};
  std::uint32_t AddressValue = 0;  // host byte order; 0 once another device took its address
  QString Address;                 // dotted, the sender of its replies (kept when the address is lost)
  QString ConfiguredAddress;       // what its network record claims; may differ from Address
  std::uint16_t ReplyPort = 0;     // the port its replies come from; polls go there
  QString LocalAddress;            // the local address whose socket heard it
  QString Firmware;                // empty when its configuration reply held no firmware record
  TStoredRecords Configuration;    // the whole records of its last configuration reply (see KeepConfiguration)
  bool DuplicateAddress = false;   // another MAC holds the same address
  bool DuplicateMac = false;       // the same MAC answered one discovery from several addresses
  QStringList SeenAt;              // while DuplicateMac: the addresses it answered the last discovery from
  bool Online = true;              // false after kMissesUntilOffline missed polls, or without an address
  qint64 LastReplyMs = 0;          // Unix time in milliseconds of its last reply of any kind
  qint64 DownSinceMs = 0;          // when it last went down; 0 while it is up
  std::uint64_t Polls = 0;         // polls sent
  std::uint64_t Replies = 0;       // poll replies taken
  std::uint64_t Misses = 0;        // polls left unanswered
  int MissesInARow = 0;
  std::vector<float> Celsius;  // the latest reading, one per sensor (index = sensor)
  qint64 CelsiusAtMs = 0;      // Unix time in milliseconds of that reading

  // Twelve upper-case hexadecimal digits, made when asked: kept as text it would cost a /16 4 MiB.
  QString Mac() const { return MacBytesToText(MacBytes); }
  double LastReplySeconds() const { return static_cast<double>(LastReplyMs) / 1000.0; }
  bool HoldsAddress() const { return AddressValue != 0; }
  // Whether a poll reply from its address can only be its own.
  bool Attributable() const { return HoldsAddress() && !DuplicateAddress && !DuplicateMac; }

  // The engine's own bookkeeping.
  int Socket = -1;  // index into the engine's sockets
  bool AwaitingPoll = false;
  // After a missed poll the device may have moved and another taken its address: its next
  // reading counts only once a configuration reply from that address names it again.
  bool Verified = true;
  std::optional<std::vector<float>> Pending;  // a reading held until then
  std::uint32_t MoveAskedAt = 0;              // the address of the last unasked claim that it moved,
  qint64 MoveAskedMs = 0;                     // and when that address was asked
  std::uint64_t PolledRound = 0;
  std::uint64_t AnsweredDiscovery = 0;  // the number of the last discovery it answered
};

// One device's part of a poll round.
struct TFleetPollResult {
  TMacBytes Mac{};
  bool Answered = false;
  bool WentOffline = false;  // this miss was the third in a row
  bool CameBack = false;     // this answer followed the device's going offline
  // Its address answered, but another MAC shares it (or its MAC answers from several): alive,
  // with no reading of its own.
  bool Unattributed = false;
};

struct TFleetRound {
  std::uint64_t Number = 0;  // 1 for the first round
  qint64 StartedMs = 0;      // Unix time in milliseconds
  qint64 EndedMs = 0;
  std::vector<TFleetPollResult> Results;  // in address order
};

// Any decoded reply, for callers that run their own exchanges (apply-plan).
struct TFleetReply {
  std::uint32_t Sender = 0;  // host byte order
  std::uint16_t SenderPort = 0;
  int Socket = -1;
  std::vector<TReplyRecord> Records;  // only records the datagram holds in full
  bool CutShort = false;
  std::size_t Size = 0;  // the datagram's length in bytes
};

struct TFleetStats {
  std::size_t Devices = 0;
  std::uint64_t Polls = 0;
  std::uint64_t Replies = 0;  // poll replies taken
  std::uint64_t Misses = 0;
  std::uint64_t KernelDrops = 0;                // datagrams the kernel dropped on our sockets (SO_RXQ_OVFL)
  std::uint64_t UnmatchedReplies = 0;           // temperature replies from no polled device, or too late
  std::uint64_t UnattributedReplies = 0;        // from an address that no single MAC holds, or not confirmed
  std::uint64_t MalformedReplies = 0;           // a record cut short by the datagram's end
  std::uint64_t UnsolicitedConfigurations = 0;  // from an unknown MAC, unasked: no device is made of them
  std::uint64_t RefusedDevices = 0;             // new MACs turned away because the table was full
  std::uint64_t ForgottenDevices = 0;           // dropped after being down too long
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

  // Opens and binds one socket per local address. Empty on success, else what failed.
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
  const TFleetDiscovery& LastDiscovery() const { return Discovery; }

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
  // for a device that holds no address.
  void Send(const TFleetDevice& device, const TCommand& command);
  void SendTo(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command);
  // The same at once, outside the pacing, for a caller that runs one exchange at a time and must
  // know whether the request left: the bytes sent, or -1 (errno says why). Without
  // `allowBroadcast` the kernel refuses a destination that is a broadcast address.
  std::int64_t SendNow(std::uint32_t address, std::uint16_t port, int socket, const TCommand& command,
                       bool allowBroadcast);

  // The devices by MAC.
  const std::map<TMacBytes, TFleetDevice>& Devices() const { return Fleet; }
  // The same, in the order a person reads a listing: by address, then MAC.
  std::vector<const TFleetDevice*> ByAddress() const;
  const TFleetDevice* Find(const TMacBytes& mac) const;
  // The MACs whose latest configuration came from `address`.
  std::vector<TMacBytes> HoldersOf(std::uint32_t address) const;
  void Forget(const TMacBytes& mac);

  TFleetStats Stats() const;
  // The MACs that answered and that the admission check refused, with the address each answered from.
  const std::map<TMacBytes, std::uint32_t>& Refused() const { return RefusedMacs; }

 signals:
  void DiscoveryFinished();
  void RoundFinished(const TFleetRound& round);
  // A configuration reply (network and MAC records) was taken: from discovery or unasked.
  void DeviceAnnounced(const TMacBytes& mac);
  void ReplyReceived(const TFleetReply& reply);
  // A datagram that is no reply (it lacks the reply's first bytes): nothing is taken from it, but a
  // caller that runs its own exchange learns that its request was answered by something.
  void ForeignDatagram(std::uint32_t sender, std::uint16_t port, std::size_t size);

 private:
  struct TSocket;

  void Receive(int socket);
  void Take(int socket, const std::uint8_t* bytes, std::size_t size, std::uint32_t sender, std::uint16_t port);
  void TakeConfiguration(int socket, std::uint32_t sender, std::uint16_t port, const TMacBytes& mac,
                         const std::vector<TReplyRecord>& records, std::span<const std::uint8_t> datagram);
  void NoteAsked(std::uint32_t address, const TCommand& command);
  bool WasAsked(std::uint32_t sender) const;
  TFleetDevice* Admit(const TMacBytes& mac, bool asked);
  void TakePollReply(std::uint32_t sender, const TTemperatureRecord& record);
  void CountAnswer(TFleetDevice& device, std::vector<float> celsius);
  void StartRound(int timeoutMs);
  void PaceRound(std::size_t sends);
  void FinishRound();
  void DiscoveryTimeUp();
  void FinishDiscovery();
  void Hold(TFleetDevice& device, std::uint32_t address);
  void Release(TFleetDevice& device);
  void GoDown(TFleetDevice& device);
  void MarkShared(TFleetDevice& device, bool shared);
  void ForgetLongDown();
  int SocketTowards(std::uint32_t address) const;
  void ShareText(QString& text);

  TOptions Options;
  QStringList Locals;
  std::vector<std::unique_ptr<TSocket>> Sockets;
  std::unique_ptr<TPacedSender> Sender;
  std::map<TMacBytes, TFleetDevice> Fleet;
  std::map<std::uint32_t, TMacList> Holders;  // address -> the MACs that hold it
  int GrantedReceiveBuffer = 0;

  TFleetDiscovery Discovery;
  qint64 DiscoveryStartedMs = 0;
  QTimer* DiscoveryTimer = nullptr;

  QTimer* PollTimer = nullptr;
  QTimer* RoundTimer = nullptr;
  int PollTimeoutMs = 1000;
  int RoundRate = 0;
  qint64 DiscoveryDeadlineMs = 0;  // the time-out asked for
  bool RoundOpen = false;
  std::size_t RoundAwaiting = 0;
  TFleetRound Round;
  std::uint64_t RoundsStarted = 0;
  std::set<TMacBytes> CameBack;      // this round
  std::set<TMacBytes> Unattributed;  // this round: answered at an address they share
  // Addresses asked for their configuration, and when: their answers are believed for a while.
  std::map<std::uint32_t, qint64> Asked;
  static constexpr qint64 kAnswerWindowMs = 5000;

  TFleetStats Counts;                              // the counters only; Stats() adds the rest
  std::map<TMacBytes, std::uint32_t> RefusedMacs;  // turned away by the admission check, with their address
  // The firmware versions seen, each held once; bounded, since anyone may send them.
  std::set<QString> Texts;
  static constexpr std::size_t kSharedTexts = 1024;
};

// The IPv4 addresses of the interfaces that are up, loopback excluded, in the order the system lists them.
QStringList FleetLocalAddresses();
// Those addresses with their masks, each address once.
std::vector<TLocalAddress> FleetLocalSubnets();

// Dotted text of a host-byte-order IPv4 address.
QString FleetAddressText(std::uint32_t address);
