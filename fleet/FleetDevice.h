// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the fleet's callers read: a device as the engine knows it, a poll round's results, a
// decoded reply, the counters. A device also carries the device table's bookkeeping about it,
// private to fleet/DeviceTable: callers cannot read it, and a /16 of devices needs no second table.

#include "protocol/Conversions.h"
#include "protocol/ReplyRecords.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// A device is its MAC. The address it is reached at is an attribute: the sender of the latest
// configuration reply that answered a request of ours. One address is held by the MACs whose
// latest configuration came from it; a poll reply, which carries no MAC, is attributed only when
// exactly one MAC holds its sender's address.
struct TFleetDevice {
  TMacBytes MacBytes{};
  std::uint32_t AddressValue = 0;  // host byte order; 0 once another device took its address
  QString Address;                 // dotted, the sender of its replies (kept when the address is lost)
  QString ConfiguredAddress;       // what its network record claims; may differ from Address
  std::uint16_t ReplyPort = 0;     // the port its replies come from; polls go there
  int Socket = -1;                 // which of the engine's sockets heard it (its local address)
  QString LocalAddress;            // the local address whose socket heard it
  QString Firmware;                // empty when its configuration reply held no firmware record
  TStoredRecords Configuration;    // the whole records of its last configuration reply (see KeepConfiguration)
  bool DuplicateAddress = false;   // another MAC holds the same address
  bool DuplicateMac = false;       // the same MAC answered the discovery that found it from several addresses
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

 private:
  friend class TDeviceTable;
  // The device table's bookkeeping, packed: round and discovery numbers are kept as their low
  // 32 bits, which only ever meet the current number.
  struct TTrack {
    std::optional<std::vector<float>> Pending;  // a reading held until its address names it again
    std::uint32_t PolledRound = 0;
    std::uint32_t AnsweredDiscovery = 0;  // the last discovery it answered
    std::uint32_t DoubtDiscovery = 0;     // the discovery in which its MAC is in doubt (new, or duplicate)
    bool AwaitingPoll = false;
    // After a missed poll the device may have moved and another taken its address: its next
    // reading counts only once an answer from that address names it again.
    bool Verified = true;
  };
  TTrack Track;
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
  // Configuration replies that changed nothing: they answered no request of ours (the unsolicited
  // ones above among them), or claimed a device that its own address still confirmed.
  std::uint64_t UnaskedReplies = 0;
  std::uint64_t RefusedDevices = 0;  // new MACs turned away because the table was full
  // MACs turned away because their address already holds TDeviceTable::kMaxMacsPerAddress of them.
  std::uint64_t CrowdedReplies = 0;
  std::uint64_t ForgottenDevices = 0;  // dropped after being down too long
  std::uint64_t SendErrors = 0;
  std::uint64_t Datagrams = 0;  // every datagram received
};

struct TFleetDiscovery {
  std::uint64_t Number = 0;
  std::size_t Answered = 0;       // devices that answered this discovery
  qint64 LastAnswerAfterMs = -1;  // from the broadcast to the last new answer; -1 for none
};
