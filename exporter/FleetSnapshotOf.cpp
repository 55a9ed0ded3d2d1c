// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/FleetSnapshotOf.h"

#include <set>

TDeviceSnapshot SnapshotOf(const TFleetDevice& device) {
  TDeviceSnapshot snapshot;
  snapshot.Address = device.Address.toStdString();
  snapshot.Mac = device.Mac.toStdString();
  snapshot.Firmware = device.Firmware.toStdString();
  snapshot.Up = device.Online;
  if (device.LastReplyMs > 0) snapshot.LastReplyUnixSeconds = device.LastReplySeconds();
  snapshot.Polls = device.Polls;
  snapshot.Misses = device.Misses;
  snapshot.Temperatures.reserve(device.Celsius.size());
  for (std::size_t sensor = 0; sensor < device.Celsius.size(); ++sensor)
    snapshot.Temperatures.push_back({int(sensor), double(device.Celsius[sensor])});
  return snapshot;
}

TFleetSnapshot SnapshotOf(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TFleetStats& stats) {
  TFleetSnapshot fleet;
  fleet.Devices.reserve(devices.size());
  for (const auto& [key, device] : devices) fleet.Devices.push_back(SnapshotOf(device));
  fleet.KernelDrops = stats.KernelDrops;
  return fleet;
}

std::vector<TFleetDeviceKey> MovedAway(const std::map<TFleetDeviceKey, TFleetDevice>& devices) {
  std::set<TMacBytes> online;
  for (const auto& [key, device] : devices)
    if (device.Online) online.insert(key.Mac);
  std::vector<TFleetDeviceKey> moved;
  for (const auto& [key, device] : devices)
    if (!device.Online && online.count(key.Mac)) moved.push_back(key);
  return moved;
}
