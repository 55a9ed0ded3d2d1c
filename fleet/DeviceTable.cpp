// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/DeviceTable.h"

#include "net/Ipv4Address.h"
#include "protocol/ReplyDecoder.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace {

QString AddressText(std::uint32_t address) { return TIpv4Address::FromHostOrder(address).Text(); }

// Bounded like any table fed from the wire: past this many, more strangers are not named.
constexpr std::size_t kMaxRefused = 65536;
// Addresses named for one duplicate MAC.
constexpr qsizetype kMaxSeenAt = 8;
// Crowded addresses named; more are only counted.
constexpr std::size_t kMaxCrowdedNamed = 64;
// Devices with a note at once. Past it a restart goes through a claim's check, and a sender whose
// claim was contradicted is asked again: slower, never wrong.
constexpr std::size_t kMaxNotes = 4096;

}  // namespace

TDeviceTable::TDeviceTable(TLimits limits) : Limits(std::move(limits)), Questions(Limits.AnswerTimeoutMs) {}

TDeviceTable::~TDeviceTable() = default;

void TDeviceTable::Asked(std::uint32_t address, qint64 nowMs, qint64 leavesAfterMs) {
  Questions.Asked(address, nowMs, leavesAfterMs);
}

bool TDeviceTable::Awaiting(std::uint32_t address, qint64 nowMs) const { return Questions.Awaiting(address, nowMs); }

bool TDeviceTable::IsAnswer(std::uint32_t sender, qint64 nowMs) {
  return Questions.TakeAnswer(sender, nowMs) || DiscoveryOpen;  // a discovery asks every address
}

void TDeviceTable::Restarting(std::uint32_t address, qint64 nowMs) {
  const auto holders = Holders.find(address);
  if (holders == Holders.end()) return;
  for (TEntry* entry : holders->second)
    if (TNote* note = Note(entry->MacBytes, nowMs)) note->RestartUntilMs = nowMs + kRestartMs;
}

void TDeviceTable::StartDiscovery(qint64 nowMs) {
  DiscoveryOpen = true;
  DiscoveryStarted = nowMs;
  Discovery = {Discovery.Number + 1, 0, -1};
}

void TDeviceTable::FinishDiscovery(qint64 nowMs) {
  DiscoveryOpen = false;
  // A MAC still holding an address that another MAC answered this discovery from, while it did
  // not answer there itself, has left it: it went elsewhere unheard, or is gone.
  std::vector<TEntry*> stale;
  for (const auto& [address, holders] : Holders) {
    if (holders.size() < 2) continue;
    for (TEntry* entry : holders)
      if (entry->Track.AnsweredDiscovery != DiscoveryNumber()) stale.push_back(entry);
  }
  for (TEntry* entry : stale) {
    Release(*entry);
    GoDown(*entry, nowMs);
  }
  ForgetLongDown(nowMs);
}

TConfigurationDecision TDeviceTable::TakeConfiguration(const TReplyOrigin& from, const TMacBytes& mac,
                                                       const std::vector<TReplyRecord>& records,
                                                       std::span<const std::uint8_t> datagram, qint64 nowMs,
                                                       qint64 sendDelayMs) {
  TConfigurationDecision decision;
  SendDelayMs = sendDelayMs;
  if (Limits.Admit && !Limits.Admit(mac)) {
    if (RefusedMacs.size() < kMaxRefused || RefusedMacs.count(mac)) RefusedMacs[mac] = from.Address;
    decision.Verdict = TConfigurationVerdict::NotAdmitted;
    return decision;
  }
  const TReply reply{from, records, datagram};
  const bool answer = IsAnswer(from.Address, nowMs);
  const auto found = Entries.find(mac);
  if (found == Entries.end()) {
    // Only an answer to a request of ours makes a device; anyone can send an unasked datagram.
    if (!answer) {
      ++Counts.UnsolicitedConfigurations;
      ++Counts.UnaskedReplies;
      return decision;
    }
    TEntry* entry = Admit(mac, from.Address, decision);
    if (!entry) return decision;
    entry->Track.DoubtDiscovery = DiscoveryOpen ? DiscoveryNumber() : 0;
    Hold(*entry, from.Address);
    Take(*entry, reply, nowMs, decision);
    decision.Verdict = TConfigurationVerdict::Added;
    return decision;
  }
  TEntry& entry = found->second;
  // A MAC is in doubt in the discovery that first hears it, and while it answers from several
  // addresses: there the discovery's own answers decide, and two addresses make a duplicate.
  const bool doubted = entry.Track.DoubtDiscovery == DiscoveryNumber() ||
                       (entry.DuplicateMac && entry.Track.AnsweredDiscovery != DiscoveryNumber());
  if (DiscoveryOpen && doubted)
    TakeInDoubt(entry, reply, nowMs, decision);
  else if (entry.AddressValue == from.Address)
    TakeAtOwnAddress(entry, reply, answer, nowMs, decision);
  else
    TakeClaim(entry, reply, answer, nowMs, decision);
  return decision;
}

bool TDeviceTable::Crowds(std::uint32_t address, TConfigurationDecision& decision) {
  const auto holders = Holders.find(address);
  if (holders == Holders.end() || holders->second.size() < kMaxMacsPerAddress) return false;
  ++Counts.CrowdedReplies;
  if (CrowdedAt.size() < kMaxCrowdedNamed || CrowdedAt.count(address)) ++CrowdedAt[address];
  decision.Verdict = TConfigurationVerdict::CrowdedAddress;
  return true;
}

TDeviceTable::TEntry* TDeviceTable::Admit(const TMacBytes& mac, std::uint32_t sender,
                                          TConfigurationDecision& decision) {
  if (Crowds(sender, decision)) return nullptr;
  if (Entries.size() >= Limits.MaxDevices) {
    ++Counts.RefusedDevices;
    decision.Verdict = TConfigurationVerdict::TableFull;
    return nullptr;
  }
  TEntry& entry = Entries[mac];
  entry.MacBytes = mac;
  return &entry;
}

void TDeviceTable::TakeInDoubt(TEntry& entry, const TReply& reply, qint64 nowMs, TConfigurationDecision& decision) {
  TFleetDevice& device = entry;
  entry.Track.DoubtDiscovery = DiscoveryNumber();
  const std::uint32_t sender = reply.From.Address;
  if (device.AddressValue != sender && device.HoldsAddress() && entry.Track.AnsweredDiscovery == DiscoveryNumber()) {
    // One discovery, one MAC, two addresses: two devices share a MAC. Neither address is
    // trusted with its readings until a discovery hears the MAC from one address only.
    device.DuplicateMac = true;
    device.Celsius.clear();  // no reading of its address can be known to be its own
    if (device.SeenAt.isEmpty()) device.SeenAt << device.Address;
    const QString text = AddressText(sender);
    if (!device.SeenAt.contains(text) && device.SeenAt.size() < kMaxSeenAt) device.SeenAt << text;
    device.LastReplyMs = nowMs;
    decision.Verdict = TConfigurationVerdict::DuplicateMac;
    return;
  }
  decision.Verdict = TConfigurationVerdict::Confirmed;
  if (device.AddressValue != sender) {
    if (!MoveTo(entry, sender, decision)) return;
    decision.Verdict = TConfigurationVerdict::Moved;
  }
  Take(entry, reply, nowMs, decision);
}

void TDeviceTable::TakeAtOwnAddress(TEntry& entry, const TReply& reply, bool answer, qint64 nowMs,
                                    TConfigurationDecision& decision) {
  if (!answer) {
    // Its announcement after a restart, or anybody's datagram: what it says is asked for.
    ++Counts.UnaskedReplies;
    Ask(reply.From.Address, reply.From.Port, reply.From.Socket, nowMs, decision);
    return;
  }
  // Its own address answered for it: whatever claimed it elsewhere meanwhile is not believed.
  Contradict(entry, nowMs);
  Take(entry, reply, nowMs, decision);
  decision.Verdict = TConfigurationVerdict::Confirmed;
}

void TDeviceTable::TakeClaim(TEntry& entry, const TReply& reply, bool answer, qint64 nowMs,
                             TConfigurationDecision& decision) {
  TFleetDevice& device = entry;
  const TReplyOrigin& from = reply.From;
  const auto open = Claims.find(device.MacBytes);
  // Told to restart, or without an address: where it answers now is where it is.
  if (!device.HoldsAddress() || Restarted(entry, nowMs)) {
    if (!answer) {
      ++Counts.UnaskedReplies;
      Ask(from.Address, from.Port, from.Socket, nowMs, decision);
      return;
    }
    if (open != Claims.end()) Claims.erase(open);
    if (!MoveTo(entry, from.Address, decision)) return;
    Take(entry, reply, nowMs, decision);
    decision.Verdict = TConfigurationVerdict::Moved;
    return;
  }
  if (open != Claims.end()) {
    TClaim& claim = open->second;
    if (answer && claim.From.Address == from.Address && claim.Answer.empty()) {
      claim.From = from;
      claim.Answer.assign(reply.Datagram.begin(), reply.Datagram.end());
      decision.Verdict = TConfigurationVerdict::Checking;
      return;
    }
    // One claim per device at a time; the rest change nothing.
    ++Counts.UnaskedReplies;
    return;
  }
  // Its own address answered this discovery already: that is the contradiction.
  const bool answeredHere = DiscoveryOpen && entry.Track.AnsweredDiscovery == DiscoveryNumber();
  const bool contradicted = answeredHere || Contradicted(entry, from.Address, nowMs);
  if (contradicted || Claims.size() >= kMaxOpenClaims) {
    ++Counts.UnaskedReplies;
    if (TNote* note = answeredHere ? Note(device.MacBytes, nowMs) : nullptr) {
      note->ContradictedFrom = from.Address;
      note->ContradictedUntilMs = nowMs + kContradictedMs;
    }
    decision.Verdict = contradicted ? TConfigurationVerdict::Contradicted : TConfigurationVerdict::Unasked;
    return;
  }
  // Both addresses are asked: the claimed one must answer, the device's own must not confirm it.
  TClaim& claim = Claims[device.MacBytes];
  claim.From = from;
  claim.Own = device.AddressValue;
  if (answer)
    claim.Answer.assign(reply.Datagram.begin(), reply.Datagram.end());
  else {
    ++Counts.UnaskedReplies;
    claim.UntilMs = Ask(from.Address, from.Port, from.Socket, nowMs, decision);
  }
  // Settled when both questions have had their time: the one in flight already, or the one asked now.
  claim.UntilMs = std::max(claim.UntilMs, Ask(device.AddressValue, device.ReplyPort, device.Socket, nowMs, decision));
  decision.Verdict = TConfigurationVerdict::Checking;
}

void TDeviceTable::Contradict(TEntry& entry, qint64 nowMs) {
  const auto open = Claims.find(entry.MacBytes);
  if (open == Claims.end()) return;
  // An unasked claim was counted when it came; an answered one changed nothing either.
  if (!open->second.Answer.empty()) ++Counts.UnaskedReplies;
  if (TNote* note = Note(entry.MacBytes, nowMs)) {
    note->ContradictedFrom = open->second.From.Address;
    note->ContradictedUntilMs = nowMs + kContradictedMs;
  }
  Claims.erase(open);
}

qint64 TDeviceTable::Ask(std::uint32_t address, std::uint16_t port, int socket, qint64 nowMs,
                         TConfigurationDecision& decision) {
  // A request already awaiting its answer there serves: never more questions than claims.
  if (!Awaiting(address, nowMs)) {
    decision.Ask.push_back({address, port, socket});
    Asked(address, nowMs, SendDelayMs);
  }
  return Questions.DeadlineMs(address);
}

TDeviceTable::TSettled TDeviceTable::Settle(qint64 nowMs) {
  TSettled settled;
  for (auto it = Claims.begin(); it != Claims.end();) {
    TClaim& claim = it->second;
    if (nowMs <= claim.UntilMs) {
      ++it;
      continue;
    }
    TEntry& entry = Entries.at(it->first);
    // Its own address kept silent (or it lost that address meanwhile): the claimed one's answer moves it.
    const std::uint32_t held = entry.AddressValue;
    if (!claim.Answer.empty() && (held == claim.Own || held == 0)) {
      const std::vector<TReplyRecord> records = DecodeWholeReply(claim.Answer).Records;
      TConfigurationDecision decision;
      if (MoveTo(entry, claim.From.Address, decision)) {
        Take(entry, {claim.From, records, claim.Answer}, nowMs, decision);
        settled.Moved.push_back(it->first);
        settled.RoundComplete = settled.RoundComplete || decision.RoundComplete;
      }
    }
    it = Claims.erase(it);
  }
  Questions.Expire(nowMs);
  return settled;
}

std::optional<qint64> TDeviceTable::NextSettleMs() const {
  std::optional<qint64> next;
  for (const auto& [mac, claim] : Claims) next = std::min(next.value_or(claim.UntilMs + 1), claim.UntilMs + 1);
  return next;
}

bool TDeviceTable::MoveTo(TEntry& entry, std::uint32_t address, TConfigurationDecision& decision) {
  if (Crowds(address, decision)) return false;
  // Its old address is released at once, whoever else still holds it.
  if (entry.HoldsAddress()) Release(entry);
  Hold(entry, address);
  if (const auto note = Notes.find(entry.MacBytes); note != Notes.end()) note->second.RestartUntilMs = 0;
  return true;
}

void TDeviceTable::Take(TEntry& entry, const TReply& reply, qint64 nowMs, TConfigurationDecision& decision) {
  TFleetDevice& device = entry;
  if (DiscoveryOpen && entry.Track.AnsweredDiscovery != DiscoveryNumber()) {
    entry.Track.AnsweredDiscovery = DiscoveryNumber();
    device.DuplicateMac = false;
    device.SeenAt.clear();  // a list per device would cost a /16 of them 3 MiB for nothing
    ++Discovery.Answered;
    Discovery.LastAnswerAfterMs = nowMs - DiscoveryStarted;
  }
  device.ReplyPort = reply.From.Port;
  device.Socket = reply.From.Socket;
  device.LocalAddress = reply.From.Local;
  if (Limits.KeepConfiguration) device.Configuration = TStoredRecords(reply.Datagram);
  device.Firmware.clear();
  device.ConfiguredAddress.clear();
  for (const TReplyRecord& record : reply.Records) {
    if (const auto* firmware = std::get_if<TFirmwareRecord>(&record)) {
      device.Firmware = firmware->Version;
      ShareText(device.Firmware);
    }
    if (const auto* network = std::get_if<TNetworkRecord>(&record)) {
      device.ConfiguredAddress = DottedText(network->Address);
      // Most devices claim the address they answer from: one text serves both.
      if (device.ConfiguredAddress == device.Address) device.ConfiguredAddress = device.Address;
    }
  }
  device.LastReplyMs = nowMs;
  entry.Track.Verified = true;
  if (entry.Track.Pending)
    decision.RoundComplete = CountAnswer(entry, *std::exchange(entry.Track.Pending, std::nullopt), nowMs);
}

void TDeviceTable::ShareText(QString& text) {
  // Thousands of devices report the same firmware: one copy of each text, shared.
  if (const auto it = Texts.find(text); it != Texts.end())
    text = *it;
  else if (Texts.size() < kSharedTexts)
    Texts.insert(text);
}

void TDeviceTable::Hold(TEntry& entry, std::uint32_t address) {
  THolders& holders = Holders[address];
  holders.push_back(&entry);
  TFleetDevice& device = entry;
  device.AddressValue = address;
  device.Address = AddressText(address);
  // A reading taken before another MAC came to its address stays no longer than the doubt does.
  // At most kMaxMacsPerAddress of them: bounded work.
  if (holders.size() > 1)
    for (TEntry* holder : holders) {
      holder->Celsius.clear();
      holder->DuplicateAddress = true;
    }
  if (!device.Online && device.MissesInARow < kMissesUntilOffline) {
    device.Online = true;  // it lost its address before, and has one again
    device.DownSinceMs = 0;
  }
}

void TDeviceTable::Release(TEntry& entry) {
  TFleetDevice& device = entry;
  const auto at = Holders.find(device.AddressValue);
  if (at != Holders.end()) {
    THolders& holders = at->second;
    holders.remove(&entry);
    if (holders.size() == 1) holders.front()->DuplicateAddress = false;
    if (holders.empty()) Holders.erase(at);
  }
  if (IsRoundOpen && entry.Track.AwaitingPoll) {
    entry.Track.AwaitingPoll = false;
    --Awaited;
  }
  entry.Track.Pending.reset();
  device.AddressValue = 0;
  device.DuplicateAddress = false;
}

void TDeviceTable::GoDown(TEntry& entry, qint64 nowMs) {
  entry.Online = false;
  if (entry.DownSinceMs == 0) entry.DownSinceMs = nowMs;
}

void TDeviceTable::ForgetLongDown(qint64 nowMs) {
  if (Limits.ForgetAfterMs <= 0) return;
  std::vector<TMacBytes> gone;
  for (const auto& [mac, entry] : Entries)
    if (!entry.Online && entry.DownSinceMs > 0 && nowMs - entry.DownSinceMs > Limits.ForgetAfterMs) gone.push_back(mac);
  for (const TMacBytes& mac : gone) Forget(mac);
  Counts.ForgottenDevices += gone.size();
}

TReadingDecision TDeviceTable::TakeReading(std::uint32_t sender, std::vector<float> celsius, qint64 nowMs) {
  TReadingDecision decision;
  // Polls carry no MAC: the reply is the one holder's of that address, or nobody's.
  const auto holders = Holders.find(sender);
  if (holders == Holders.end()) {
    ++Counts.UnmatchedReplies;
    return decision;
  }
  TEntry& entry = *holders->second.front();
  if (!entry.Attributable()) {
    // Someone there answers, so its holders are reachable; whose reading it is cannot be known.
    ++Counts.UnattributedReplies;
    decision.Verdict = TReadingVerdict::Unattributed;
    for (TEntry* holder : holders->second) {
      if (!IsRoundOpen || !holder->Track.AwaitingPoll) continue;
      holder->Track.AwaitingPoll = false;
      holder->MissesInARow = 0;
      Unattributed.insert(holder->MacBytes);
      if (--Awaited == 0) decision.RoundComplete = true;
    }
    return decision;
  }
  if (!IsRoundOpen || !entry.Track.AwaitingPoll || entry.Track.Pending) {
    ++Counts.UnmatchedReplies;
    return decision;
  }
  if (entry.Track.Verified) {
    decision.Verdict = TReadingVerdict::Credited;
    decision.RoundComplete = CountAnswer(entry, std::move(celsius), nowMs);
  } else {
    decision.Verdict = TReadingVerdict::Held;
    entry.Track.Pending = std::move(celsius);
  }
  return decision;
}

bool TDeviceTable::CountAnswer(TEntry& entry, std::vector<float> celsius, qint64 nowMs) {
  if (!IsRoundOpen || !entry.Track.AwaitingPoll) return false;
  TFleetDevice& device = entry;
  entry.Track.AwaitingPoll = false;
  ++device.Replies;
  device.MissesInARow = 0;
  if (!device.Online) {
    device.Online = true;
    device.DownSinceMs = 0;
    CameBack.insert(device.MacBytes);
  }
  device.LastReplyMs = device.CelsiusAtMs = nowMs;
  device.Celsius = std::move(celsius);
  return --Awaited == 0;
}

void TDeviceTable::StartRound(qint64 nowMs, const std::function<void(const TRoundSend&)>& send) {
  Round = TFleetRound{++RoundsStarted, nowMs, 0, {}};
  IsRoundOpen = true;
  Awaited = 0;
  // One poll per address: every device that shares it hears that one.
  for (const auto& [address, holders] : Holders) {
    bool unconfirmed = false;
    for (TEntry* entry : holders) {
      entry->Track.AwaitingPoll = true;
      entry->Track.PolledRound = std::uint32_t(Round.Number);
      entry->Track.Pending.reset();
      ++entry->Polls;
      ++Awaited;
      unconfirmed = unconfirmed || !entry->Track.Verified;
    }
    const TFleetDevice& first = *holders.front();
    send({address, first.ReplyPort, first.Socket, unconfirmed});
  }
}

TFleetRound TDeviceTable::FinishRound(qint64 nowMs) {
  IsRoundOpen = false;
  Round.EndedMs = nowMs;
  Round.Results.reserve(Entries.size());
  for (const auto& [address, holders] : Holders) {
    for (TEntry* entry : holders) {
      TFleetDevice& device = (*entry);
      // A device that first answered while the round ran was not polled in it.
      if (entry->Track.PolledRound != std::uint32_t(Round.Number)) continue;
      TFleetPollResult result{device.MacBytes};
      result.CameBack = CameBack.count(device.MacBytes) > 0;
      result.Unattributed = Unattributed.count(device.MacBytes) > 0;
      if (entry->Track.AwaitingPoll) {
        entry->Track.AwaitingPoll = false;
        entry->Track.Verified = false;
        if (entry->Track.Pending) ++Counts.UnattributedReplies;  // its address never named it again
        entry->Track.Pending.reset();
        ++device.Misses;
        ++device.MissesInARow;
        if (device.Online && device.MissesInARow >= kMissesUntilOffline) {
          GoDown(*entry, nowMs);
          result.WentOffline = true;
        }
      } else {
        result.Answered = !result.Unattributed;
      }
      Round.Results.push_back(result);
    }
  }
  CameBack.clear();
  Unattributed.clear();
  Questions.Expire(nowMs);
  ForgetLongDown(nowMs);
  return std::exchange(Round, TFleetRound{});
}

const TFleetDevice* TDeviceTable::Find(const TMacBytes& mac) const {
  const auto it = Entries.find(mac);
  return it == Entries.end() ? nullptr : &it->second;
}

std::vector<const TFleetDevice*> TDeviceTable::ByAddress() const {
  std::vector<const TFleetDevice*> devices;
  devices.reserve(Entries.size());
  for (const auto& [mac, entry] : Entries) devices.push_back(&entry);
  std::sort(devices.begin(), devices.end(), [](const TFleetDevice* a, const TFleetDevice* b) {
    return std::tie(a->AddressValue, a->MacBytes) < std::tie(b->AddressValue, b->MacBytes);
  });
  return devices;
}

std::vector<TMacBytes> TDeviceTable::HoldersOf(std::uint32_t address) const {
  std::vector<TMacBytes> macs;
  const auto it = Holders.find(address);
  if (it != Holders.end())
    for (const TEntry* entry : it->second) macs.push_back(entry->MacBytes);
  return macs;
}

void TDeviceTable::Forget(const TMacBytes& mac) {
  const auto it = Entries.find(mac);
  if (it == Entries.end()) return;
  Release(it->second);
  CameBack.erase(mac);
  Claims.erase(mac);
  Notes.erase(mac);
  Entries.erase(it);
}

bool TDeviceTable::Restarted(const TEntry& entry, qint64 nowMs) const {
  const auto note = Notes.find(entry.MacBytes);
  return note != Notes.end() && nowMs < note->second.RestartUntilMs;
}

bool TDeviceTable::Contradicted(const TEntry& entry, std::uint32_t sender, qint64 nowMs) const {
  const auto note = Notes.find(entry.MacBytes);
  return note != Notes.end() && note->second.ContradictedFrom == sender && nowMs < note->second.ContradictedUntilMs;
}

TDeviceTable::TNote* TDeviceTable::Note(const TMacBytes& mac, qint64 nowMs) {
  if (const auto note = Notes.find(mac); note != Notes.end()) return &note->second;
  if (Notes.size() >= kMaxNotes)
    std::erase_if(Notes, [nowMs](const auto& note) {
      return note.second.RestartUntilMs <= nowMs && note.second.ContradictedUntilMs <= nowMs;
    });
  return Notes.size() < kMaxNotes ? &Notes[mac] : nullptr;
}

TFleetStats TDeviceTable::Stats() const {
  TFleetStats stats = Counts;
  stats.Devices = Entries.size();
  for (const auto& [mac, entry] : Entries) {
    stats.Polls += entry.Polls;
    stats.Replies += entry.Replies;
    stats.Misses += entry.Misses;
  }
  return stats;
}
