// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the record notes of the fleet, found by comparing one look at the engine's devices with
// the one before: a device first seen (with its address, then its firmware), an address or
// firmware that changed, an address or MAC conflict that began, a device the engine forgot; a
// device that stopped answering (its silence begins at its last reply, and ends at the reply
// that brings it back); and which devices hold a reading not taken yet. Pure: devices and times
// in, rows out.
//
// Started from what the record already says (KnownDevices), a restart notes no device as new,
// sees an address or firmware changed while it was away, and ends a silence that began before.
// A device forgotten and found again is first seen again.

#include "fleet/FleetEngine.h"
#include "record/RecordHistory.h"
#include "record/RecordRows.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

struct TDeviceNews {
  std::vector<TRecordDeviceEvent> Events;
  std::vector<TRecordSilence> Silences;
};

// Devices forgotten while silent, kept to end their silences should they come back: beyond
// this many, the oldest go (their silences stay open in the record).
inline constexpr std::size_t kMaxAbsentDevices = 131072;

class TDeviceChanges {
 public:
  explicit TDeviceChanges(std::map<TRecordMac, TKnownDevice> known = {});

  // A look at the whole fleet: Begin, See for every device the engine holds, End.
  void Begin();
  // One device as the engine shows it now (Unix seconds). Appends what changed to `news`; true
  // when its latest reading has not been taken before, so that it is to be recorded.
  bool See(const TFleetDevice& device, std::int64_t now, TDeviceNews& news);
  // Every device seen by an earlier look and not by this one was forgotten.
  void End(std::int64_t now, TDeviceNews& news);

  std::size_t Tracked() const { return Seen.size(); }

 private:
  struct TSeen {
    std::uint32_t Address = 0;  // host order; 0 while unknown
    QString Firmware;           // the last one noted; empty while none was
    qint64 ReadingAtMs = 0;     // of the latest reading taken
    std::optional<std::int64_t> SilentSince;
    std::uint32_t Look = 0;
    bool SharedAddress = false, SharedMac = false;
  };
  // Known to the record, or forgotten, and not seen by this run since.
  struct TAbsent {
    TKnownDevice Known;
    std::uint64_t Order = 0;  // when it went, for the bound
  };

  std::unordered_map<std::uint64_t, TSeen> Seen;  // by MAC as a number
  std::map<TRecordMac, TAbsent> Absent;
  std::uint32_t Look = 0;
  std::uint64_t Departures = 0;
};
