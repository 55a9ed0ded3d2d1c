// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/FleetSnapshotOf.h"

#include <charconv>

namespace {

// Twelve upper-case hexadecimal digits, as the engine spells a MAC, written straight from its bytes.
std::string MacText(const TMacBytes& mac) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(12, '0');
  for (std::size_t i = 0; i < mac.size(); ++i) {
    text[2 * i] = kDigits[mac[i] >> 4];
    text[2 * i + 1] = kDigits[mac[i] & 0x0F];
  }
  return text;
}

// Dotted decimal straight from the address's value (host byte order).
std::string AddressText(std::uint32_t address) {
  char text[16];
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
    if (shift > 0) *end++ = '.';
  }
  return std::string(text, end);
}

}  // namespace

TDeviceSnapshot SnapshotOf(const TFleetDevice& device) {
  TDeviceSnapshot snapshot;
  // A device whose address another took keeps the address it was last seen at, as text.
  snapshot.Address = device.HoldsAddress() ? AddressText(device.AddressValue) : device.Address.toStdString();
  snapshot.Mac = MacText(device.MacBytes);
  snapshot.Firmware = device.Firmware.toStdString();
  snapshot.Up = device.Online;
  snapshot.AddressConflict = device.DuplicateAddress || device.DuplicateMac;
  if (device.LastReplyMs > 0) snapshot.LastReplyUnixSeconds = device.LastReplySeconds();
  snapshot.Polls = device.Polls;
  snapshot.Misses = device.Misses;
  snapshot.Temperatures.reserve(device.Celsius.size());
  for (std::size_t sensor = 0; sensor < device.Celsius.size(); ++sensor)
    snapshot.Temperatures.push_back({int(sensor), double(device.Celsius[sensor])});
  if (device.CelsiusAtMs > 0) snapshot.ReadingUnixSeconds = double(device.CelsiusAtMs) / 1000.0;
  return snapshot;
}

void TakeStats(TFleetSnapshot& fleet, const TFleetStats& stats) {
  fleet.KernelDrops = stats.KernelDrops;
  fleet.UnattributedReplies = stats.UnattributedReplies;
  fleet.UnaskedReplies = stats.UnaskedReplies;
  fleet.MalformedReplies = stats.MalformedReplies;
  fleet.RefusedDevices = stats.RefusedDevices;
  fleet.ForgottenDevices = stats.ForgottenDevices;
}

TFleetSnapshot SnapshotOf(const std::vector<const TFleetDevice*>& devices, const TFleetStats& stats) {
  TFleetSnapshot fleet;
  fleet.Devices.reserve(devices.size());
  for (const TFleetDevice* device : devices) fleet.Devices.push_back(SnapshotOf(*device));
  TakeStats(fleet, stats);
  return fleet;
}
