#include "exporter/FleetSnapshotOf.h"

#include <set>

TDeviceSnapshot SnapshotOf(const TFleetDevice& device) {
  TDeviceSnapshot snapshot;
  snapshot.address = device.Address.toStdString();
  snapshot.mac = device.Mac.toStdString();
  snapshot.firmware = device.Firmware.toStdString();
  snapshot.up = device.Online;
  if (device.LastReplyMs > 0) snapshot.lastReplyUnixSeconds = device.LastReplySeconds();
  snapshot.polls = device.Polls;
  snapshot.misses = device.Misses;
  snapshot.temperatures.reserve(device.Celsius.size());
  for (std::size_t sensor = 0; sensor < device.Celsius.size(); ++sensor)
    snapshot.temperatures.push_back({int(sensor), double(device.Celsius[sensor])});
  return snapshot;
}

TFleetSnapshot SnapshotOf(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TFleetStats& stats) {
  TFleetSnapshot fleet;
  fleet.devices.reserve(devices.size());
  for (const auto& [key, device] : devices) fleet.devices.push_back(SnapshotOf(device));
  fleet.kernelDrops = stats.KernelDrops;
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
