// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/FleetSnapshotOf.h"

// Copies one engine device into plain values, with Qt strings turned into std::string, so the
// snapshot can be read away from the engine's thread.
TDeviceSnapshot SnapshotOf(const TFleetDevice& device) {
  TDeviceSnapshot snapshot;
  snapshot.Address = device.Address.toStdString();
  snapshot.Mac = device.Mac().toStdString();
  snapshot.Firmware = device.Firmware.toStdString();
  snapshot.Up = device.Online;
  // A duplicate of either the address or the MAC marks the device as in conflict.
  snapshot.AddressConflict = device.DuplicateAddress || device.DuplicateMac;
  // A LastReplyMs of zero means no reply yet, so the optional stays empty rather than reporting
  // the epoch.
  if (device.LastReplyMs > 0) snapshot.LastReplyUnixSeconds = device.LastReplySeconds();
  snapshot.Polls = device.Polls;
  snapshot.Misses = device.Misses;
  snapshot.Temperatures.reserve(device.Celsius.size());
  // Sensors are numbered by their place in the reply, so Celsius[0] becomes sensor 0.
  for (std::size_t sensor = 0; sensor < device.Celsius.size(); ++sensor)
    snapshot.Temperatures.push_back({int(sensor), double(device.Celsius[sensor])});
  // Milliseconds become seconds, so 1500 becomes 1.5; zero leaves the time unset.
  if (device.CelsiusAtMs > 0) snapshot.ReadingUnixSeconds = double(device.CelsiusAtMs) / 1000.0;
  return snapshot;
}

// Devices keep the order of the given list, and rendering uses that order.
TFleetSnapshot SnapshotOf(const std::vector<const TFleetDevice*>& devices, const TFleetStats& stats) {
  TFleetSnapshot fleet;
  fleet.Devices.reserve(devices.size());
  for (const TFleetDevice* device : devices) fleet.Devices.push_back(SnapshotOf(*device));
  fleet.KernelDrops = stats.KernelDrops;
  fleet.UnattributedReplies = stats.UnattributedReplies;
  fleet.UnaskedReplies = stats.UnaskedReplies;
  fleet.MalformedReplies = stats.MalformedReplies;
  fleet.RefusedDevices = stats.RefusedDevices;
  fleet.ForgottenDevices = stats.ForgottenDevices;
  return fleet;
}
