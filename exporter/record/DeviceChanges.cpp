// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/record/DeviceChanges.h"

#include "net/Ipv4Address.h"

#include <algorithm>

namespace {

// The low 8 bits of SensorKey's value are dropped; End shifts the number back by 8 and passes it
// to KeyMac to rebuild the MAC.
std::uint64_t MacNumber(const TRecordMac& mac) { return SensorKey(mac, 0) >> 8; }

// This is floor division for negative times: -1500 ms gives -1 - 1 = -2 s, and -1000 ms gives -1.
std::int64_t Seconds(qint64 ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

// When a device was last heard, or `now` for one never heard.
std::int64_t LastHeard(const TFleetDevice& device, std::int64_t now) {
  // A LastReplyMs of 0 or less means the device was never heard.
  return device.LastReplyMs > 0 ? Seconds(device.LastReplyMs) : now;
}

}  // namespace

TDeviceChanges::TDeviceChanges(std::map<TRecordMac, TKnownDevice> known) {
  // Devices from the record start as absent, with order 0, until See meets them.
  for (auto& [mac, device] : known) Absent[mac] = {std::move(device), 0};
}

// Each look runs Begin, then See for every device, then End. End forgets the devices whose Look is
// older.
void TDeviceChanges::Begin() { ++Look; }

bool TDeviceChanges::See(const TFleetDevice& device, std::int64_t now, TDeviceNews& news) {
  const TRecordMac& mac = device.MacBytes;
  auto [at, added] = Seen.try_emplace(MacNumber(mac));
  TSeen& seen = at->second;
  seen.Look = Look;
  const auto event = [&](TDeviceEventKind kind, const QString& old, const QString& fresh) {
    news.Events.push_back({now, mac, kind, old, fresh});
  };
  if (added) {
    const auto absent = Absent.find(mac);
    // For a device the record knew and had not marked forgotten, its old address and firmware
    // become the baseline, so changes since then become events. Any other device is FirstSeen.
    if (absent != Absent.end() && !absent->second.Known.Forgotten) {
      // Seen by an earlier run: compared with what the record said of it then.
      const TKnownDevice& known = absent->second.Known;
      if (const auto address = ParseDottedAddress(known.Address)) seen.Address = address->HostOrder();
      seen.Firmware = known.Firmware;
    } else {
      event(TDeviceEventKind::FirstSeen, {}, device.Address);
      seen.Address = device.AddressValue;
    }
    // Either way, its silence carries over and it leaves Absent.
    if (absent != Absent.end()) {
      seen.SilentSince = absent->second.Known.SilentSince;
      Absent.erase(absent);
    }
  }

  // An address of 0 changes nothing; a change is reported only between two known, nonzero
  // addresses.
  if (device.AddressValue != 0) {
    if (seen.Address != 0 && seen.Address != device.AddressValue)
      event(TDeviceEventKind::AddressChanged, FleetAddressText(seen.Address), device.Address);
    seen.Address = device.AddressValue;
  }
  if (!device.Firmware.isEmpty() && device.Firmware != seen.Firmware) {
    event(TDeviceEventKind::FirmwareChanged, seen.Firmware, device.Firmware);
    seen.Firmware = device.Firmware;
  }
  // Each conflict is reported once, when it begins, and can be reported again once it has cleared.
  if (device.DuplicateAddress && !seen.SharedAddress) event(TDeviceEventKind::AddressConflict, {}, device.Address);
  seen.SharedAddress = device.DuplicateAddress;
  if (device.DuplicateMac && !seen.SharedMac)
    event(TDeviceEventKind::MacConflict, {}, device.SeenAt.join(QStringLiteral(", ")));
  seen.SharedMac = device.DuplicateMac;

  // A silence opens at the time the device was last heard. It closes when the device answers
  // again, with its end never before its start.
  if (!device.Online && !seen.SilentSince) {
    seen.SilentSince = LastHeard(device, now);
    news.Silences.push_back({mac, *seen.SilentSince, std::nullopt});
  } else if (device.Online && seen.SilentSince) {
    news.Silences.push_back({mac, *seen.SilentSince, std::max(*seen.SilentSince, LastHeard(device, now))});
    seen.SilentSince.reset();
  }

  // Returns true only when the reading is later than the last accepted one and has values.
  if (device.CelsiusAtMs <= seen.ReadingAtMs || device.Celsius.empty()) return false;
  seen.ReadingAtMs = device.CelsiusAtMs;
  return true;
}

void TDeviceChanges::End(std::int64_t now, TDeviceNews& news) {
  for (auto at = Seen.begin(); at != Seen.end();) {
    // Devices seen in this look stay; the others are forgotten, with an event naming their last
    // address.
    if (at->second.Look == Look) {
      ++at;
      continue;
    }
    const TRecordMac mac = KeyMac(at->first << 8);
    const TSeen& seen = at->second;
    news.Events.push_back(
        {now, mac, TDeviceEventKind::Forgotten, seen.Address ? FleetAddressText(seen.Address) : QString(), {}});
    // Only a silent device is kept in Absent, marked forgotten and given a fresh departure order.
    // A device that answered until it left is dropped, and it is FirstSeen again if it returns.
    if (seen.SilentSince) {
      TAbsent& absent = Absent[mac];
      absent.Known.Forgotten = true;
      absent.Known.SilentSince = seen.SilentSince;
      absent.Order = ++Departures;
    }
    at = Seen.erase(at);
  }
  // Past kMaxAbsentDevices, nth_element moves the `excess` lowest orders to the front and those
  // are erased. Erasing from the map leaves the other stored iterators valid.
  if (Absent.size() <= kMaxAbsentDevices) return;
  // Those gone longest go; those the record named at start (order 0) first.
  std::vector<std::map<TRecordMac, TAbsent>::iterator> byAge;
  for (auto at = Absent.begin(); at != Absent.end(); ++at) byAge.push_back(at);
  const auto excess = static_cast<std::ptrdiff_t>(Absent.size() - kMaxAbsentDevices);
  std::nth_element(byAge.begin(), byAge.begin() + excess, byAge.end(),
                   [](const auto& a, const auto& b) { return a->second.Order < b->second.Order; });
  for (auto at = byAge.begin(); at != byAge.begin() + excess; ++at) Absent.erase(*at);
}
