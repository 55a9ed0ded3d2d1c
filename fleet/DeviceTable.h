// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet's devices by MAC, and the rules that decide what a reply may change. It takes
// decoded replies, the requests the engine sent and the time, and returns what it decided; it
// sends nothing and keeps no timer (fleet/FleetEngine does both), so that every rule below is
// tried on traces of (time, reply) alone.
//
// Who a device is and where:
// - Only an answer to a request of ours makes a device: a reply while a discovery runs, or the
//   first configuration reply from an address within the time-out of a configuration request
//   sent to it (one answer per request). Anything else is counted as unasked and changes nothing;
//   about a known device it makes the engine ask the sender.
// - A known device answering from the address it holds is confirmed there.
// - A known device named from another address (a claim that it moved) moves only when that
//   address answered a request of ours and the device's own address, asked at the same time,
//   did not confirm it within the time-out. If it did, the claim is counted and the same sender
//   is not asked about that device again for a while. A device told to restart (Save&Reboot) or
//   holding no address has nothing to confirm it: the answer moves it at once.
// - In the discovery that first hears a MAC (or while its MAC is in doubt), two addresses
//   answering for it make it a duplicate MAC: flagged, with neither address's readings its own.
// - At most kMaxMacsPerAddress MACs hold one address and at most MaxDevices are kept; more are
//   refused and counted.
//
// Readings: polls carry no MAC, so a poll reply counts for the one MAC that holds its sender's
// address, if it awaits a poll in the open round. Where several MACs hold the address, or one MAC
// answered from several, the reply is credited to nobody. After a missed poll the device may have
// moved and another taken its address: its next reading is held until an answer to a
// configuration request names it at that address again.
//
// A device down (offline, or without an address) for longer than ForgetAfterMs is forgotten.

#include "fleet/AnswerLedger.h"
#include "fleet/FleetDevice.h"
#include "fleet/MacList.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

// Where a reply came from: its sender and the engine's socket that heard it.
struct TReplyOrigin {
  std::uint32_t Address = 0;  // host byte order
  std::uint16_t Port = 0;
  int Socket = -1;
  QString Local;  // that socket's local address
};

// What became of one configuration reply.
enum class TConfigurationVerdict {
  Added,           // a new device
  Confirmed,       // a known device, at the address it holds
  Moved,           // a known device, now at the sender's address
  DuplicateMac,    // its MAC answered the discovery that found it from a second address
  Checking,        // a claim that a known device moved: believed or not once its own address was asked
  Unasked,         // it answered no request of ours; nothing changed
  Contradicted,    // a claim that the device's own address contradicted; nothing changed
  NotAdmitted,     // the caller's admission check refused the MAC
  TableFull,       // a new MAC beyond MaxDevices
  CrowdedAddress,  // a MAC beyond kMaxMacsPerAddress at its address
};

// A configuration request the engine is to send (already noted as asked).
struct TQuestion {
  std::uint32_t Address = 0;
  std::uint16_t Port = 0;
  int Socket = -1;
};

struct TConfigurationDecision {
  TConfigurationVerdict Verdict = TConfigurationVerdict::Unasked;
  std::vector<TQuestion> Ask;  // to send now
  bool RoundComplete = false;  // a held reading was credited, and the open round awaits nobody more
  // Whether the device's record was taken (added, confirmed or moved).
  bool Taken() const {
    return Verdict == TConfigurationVerdict::Added || Verdict == TConfigurationVerdict::Confirmed ||
           Verdict == TConfigurationVerdict::Moved;
  }
};

enum class TReadingVerdict {
  Credited,      // the reading is the device's
  Held,          // held until its address names it again
  Unattributed,  // its address is shared, or its MAC answers from several: alive, reading nobody's
  Unmatched,     // nobody at that address awaits a poll
};

struct TReadingDecision {
  TReadingVerdict Verdict = TReadingVerdict::Unmatched;
  bool RoundComplete = false;
};

// A round's sends: one poll per address, after a configuration request where a holder's reading
// waits for its address to name it.
struct TRoundSend {
  std::uint32_t Address = 0;
  std::uint16_t Port = 0;
  int Socket = -1;
  bool AskConfiguration = false;
};

class TDeviceTable {
 public:
  struct TLimits {
    std::size_t MaxDevices = 65536;
    qint64 ForgetAfterMs = 3600 * 1000;  // 0: never
    // When set, a device whose MAC it refuses is neither kept nor polled; it is only named (Refused).
    std::function<bool(const TMacBytes&)> Admit = {};
    bool KeepConfiguration = true;
    // How long after a configuration request has left its answer is taken as one.
    qint64 AnswerTimeoutMs = 1000;
  };
  // A flood from one address is this many devices at most, not thousands.
  static constexpr std::size_t kMaxMacsPerAddress = 8;
  // Claims checked at once; more are counted and left unchecked until one ends.
  static constexpr std::size_t kMaxOpenClaims = 64;
  // A sender whose claim a device's address contradicted is not asked about that device for this long.
  static constexpr qint64 kContradictedMs = 30000;
  // A device told to restart is believed at a new address for this long.
  static constexpr qint64 kRestartMs = 60000;

  explicit TDeviceTable(TLimits limits);
  ~TDeviceTable();
  TDeviceTable(const TDeviceTable&) = delete;
  TDeviceTable& operator=(const TDeviceTable&) = delete;

  // The requests the engine sent: a configuration request to one address, which leaves
  // `leavesAfterMs` from now (it waits its turn to be sent) and whose answer is awaited for
  // AnswerTimeoutMs after that; Save&Reboot to one address.
  void Asked(std::uint32_t address, qint64 nowMs, qint64 leavesAfterMs = 0);
  void Restarting(std::uint32_t address, qint64 nowMs);
  // Whether a configuration request to `address` still awaits its answer.
  bool Awaiting(std::uint32_t address, qint64 nowMs) const;

  // A discovery (a broadcast, or requests to a whole range): every reply until Finish answers it.
  void StartDiscovery(qint64 nowMs);
  bool Discovering() const { return DiscoveryOpen; }
  qint64 DiscoveryStartedMs() const { return DiscoveryStarted; }
  const TFleetDiscovery& LastDiscovery() const { return Discovery; }
  void FinishDiscovery(qint64 nowMs);

  // A reply that names `mac` in its configuration records; `datagram` is the whole reply. The
  // configuration requests it decides to send (TConfigurationDecision::Ask) are noted as asked,
  // leaving `sendDelayMs` from now.
  TConfigurationDecision TakeConfiguration(const TReplyOrigin& from, const TMacBytes& mac,
                                           const std::vector<TReplyRecord>& records,
                                           std::span<const std::uint8_t> datagram, qint64 nowMs,
                                           qint64 sendDelayMs = 0);
  // A temperature reply from `sender`, already in degrees.
  TReadingDecision TakeReading(std::uint32_t sender, std::vector<float> celsius, qint64 nowMs);

  // Claims whose time is up are settled: the MACs that moved.
  struct TSettled {
    std::vector<TMacBytes> Moved;
    bool RoundComplete = false;  // a held reading was credited, and the open round awaits nobody more
  };
  TSettled Settle(qint64 nowMs);
  // When Settle has something to do next; none while no claim is open.
  std::optional<qint64> NextSettleMs() const;

  // A round: every device with an address awaits a poll; `send` is given the sends in address order.
  void StartRound(qint64 nowMs, const std::function<void(const TRoundSend&)>& send);
  bool RoundOpen() const { return IsRoundOpen; }
  std::size_t RoundAwaiting() const { return Awaited; }
  // Closes the open round: who answered, who missed.
  TFleetRound FinishRound(qint64 nowMs);

  const std::map<TMacBytes, TFleetDevice>& Devices() const { return Entries; }
  std::size_t Size() const { return Entries.size(); }
  const TFleetDevice* Find(const TMacBytes& mac) const;
  std::vector<const TFleetDevice*> ByAddress() const;
  std::vector<TMacBytes> HoldersOf(std::uint32_t address) const;
  void Forget(const TMacBytes& mac);
  // The counters; Devices, Polls, Replies and Misses are summed over the devices.
  TFleetStats Stats() const;
  // The MACs the admission check refused, with the address each answered from.
  const std::map<TMacBytes, std::uint32_t>& Refused() const { return RefusedMacs; }
  // The addresses that answered for more MACs than kMaxMacsPerAddress, with how many were refused.
  const std::map<std::uint32_t, std::uint64_t>& Crowded() const { return CrowdedAt; }

 private:
  // A device with the table's bookkeeping about it (TFleetDevice::TTrack).
  using TEntry = TFleetDevice;
  // What is known about a few devices only: told to restart, or claimed from elsewhere in vain.
  struct TNote {
    qint64 RestartUntilMs = 0;           // a new address has nothing to confirm it till then
    std::uint32_t ContradictedFrom = 0;  // the sender of the last claim its address contradicted,
    qint64 ContradictedUntilMs = 0;      // and until when that sender is not asked again
  };
  // A claim that a device moved, while its own address is asked.
  struct TClaim {
    TReplyOrigin From;
    std::vector<std::uint8_t> Answer;  // the claimed address's answer; empty until it came
    std::uint32_t Own = 0;             // the device's address when the claim came
    qint64 UntilMs = 0;
  };
  using THolders = TOneOrMany<TEntry*>;

  // One configuration reply, as the private steps pass it on.
  struct TReply {
    const TReplyOrigin& From;
    const std::vector<TReplyRecord>& Records;
    std::span<const std::uint8_t> Datagram;
  };

  bool IsAnswer(std::uint32_t sender, qint64 nowMs);
  TEntry* Admit(const TMacBytes& mac, std::uint32_t sender, TConfigurationDecision& decision);
  void TakeInDoubt(TEntry& entry, const TReply& reply, qint64 nowMs, TConfigurationDecision& decision);
  void TakeAtOwnAddress(TEntry& entry, const TReply& reply, bool answer, qint64 nowMs,
                        TConfigurationDecision& decision);
  void TakeClaim(TEntry& entry, const TReply& reply, bool answer, qint64 nowMs, TConfigurationDecision& decision);
  void Contradict(TEntry& entry, qint64 nowMs);
  // Asks `address` unless a request there awaits its answer already; when that answer is due.
  qint64 Ask(std::uint32_t address, std::uint16_t port, int socket, qint64 nowMs, TConfigurationDecision& decision);
  bool MoveTo(TEntry& entry, std::uint32_t address, TConfigurationDecision& decision);
  bool Crowds(std::uint32_t address, TConfigurationDecision& decision);
  void Take(TEntry& entry, const TReply& reply, qint64 nowMs, TConfigurationDecision& decision);
  void Hold(TEntry& entry, std::uint32_t address);
  void Release(TEntry& entry);
  void GoDown(TEntry& entry, qint64 nowMs);
  bool CountAnswer(TEntry& entry, std::vector<float> celsius, qint64 nowMs);
  void ForgetLongDown(qint64 nowMs);
  bool Restarted(const TEntry& entry, qint64 nowMs) const;
  bool Contradicted(const TEntry& entry, std::uint32_t sender, qint64 nowMs) const;
  TNote* Note(const TMacBytes& mac, qint64 nowMs);
  std::uint32_t DiscoveryNumber() const { return std::uint32_t(Discovery.Number); }
  void ShareText(QString& text);

  TLimits Limits;
  qint64 SendDelayMs = 0;  // of the reply being taken
  std::map<TMacBytes, TEntry> Entries;
  std::map<std::uint32_t, THolders> Holders;  // address -> the devices that hold it, in the order they came

  TAnswerLedger Questions;
  std::map<TMacBytes, TClaim> Claims;
  std::map<TMacBytes, TNote> Notes;  // bounded: see Note

  bool DiscoveryOpen = false;
  qint64 DiscoveryStarted = 0;
  TFleetDiscovery Discovery;

  bool IsRoundOpen = false;
  std::size_t Awaited = 0;
  TFleetRound Round;
  std::uint64_t RoundsStarted = 0;
  std::set<TMacBytes> CameBack;      // this round
  std::set<TMacBytes> Unattributed;  // this round: answered at an address they share

  TFleetStats Counts;                                // the counters only; Stats() adds the rest
  std::map<TMacBytes, std::uint32_t> RefusedMacs;    // turned away by the admission check, with their address
  std::map<std::uint32_t, std::uint64_t> CrowdedAt;  // bounded: the first addresses only
  // The firmware versions seen, each held once; bounded, since anyone may send them.
  std::set<QString> Texts;
  static constexpr std::size_t kSharedTexts = 1024;
};
