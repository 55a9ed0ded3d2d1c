// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/FleetSnapshotOf.h"

TDeviceSnapshot SnapshotOf(const TFleetDevice& device) {
  TDeviceSnapshot snapshot;
  // The identity is written into the base part of the snapshot.
  static_cast<TDeviceIdentity&>(snapshot) = IdentityOf(device);
  snapshot.Up = device.Online;
  // Either duplicate flag marks a conflict.
  snapshot.AddressConflict = device.DuplicateAddress || device.DuplicateMac;
  // A LastReplyMs of zero means the device never answered, so the time stays empty.
  if (device.LastReplyMs > 0) snapshot.LastReplyUnixSeconds = device.LastReplySeconds();
  snapshot.Polls = device.Polls;
  snapshot.Misses = device.Misses;
  snapshot.Temperatures.reserve(device.Celsius.size());
  // A sensor's number is its position in Celsius: the third value becomes sensor 2.
  for (std::size_t sensor = 0; sensor < device.Celsius.size(); ++sensor)
    snapshot.Temperatures.push_back({int(sensor), double(device.Celsius[sensor])});
  // Milliseconds become seconds, so 1500 becomes 1.5. Zero leaves the reading time empty.
  if (device.CelsiusAtMs > 0) snapshot.ReadingUnixSeconds = double(device.CelsiusAtMs) / 1000.0;
  return snapshot;
}

void TakeStats(TFleetSnapshot& fleet, const TFleetStats& stats) {
  fleet.KernelDrops = stats.KernelDrops;
  fleet.UnattributedReplies = stats.UnattributedReplies;
  fleet.UnaskedReplies = stats.UnaskedReplies;
  fleet.CrowdedReplies = stats.CrowdedReplies;
  fleet.MalformedReplies = stats.MalformedReplies;
  fleet.RefusedDevices = stats.RefusedDevices;
  fleet.ForgottenDevices = stats.ForgottenDevices;
}

// Devices keep the caller's order. Names, alarms and settings are not filled here.
TFleetSnapshot SnapshotOf(const std::vector<const TFleetDevice*>& devices, const TFleetStats& stats) {
  TFleetSnapshot fleet;
  fleet.Devices.reserve(devices.size());
  for (const TFleetDevice* device : devices) fleet.Devices.push_back(SnapshotOf(*device));
  TakeStats(fleet, stats);
  return fleet;
}
