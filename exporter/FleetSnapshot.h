// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the exporter knows about the fleet at one moment, as plain values: filled from the fleet
// engine on its thread, then rendered anywhere without touching the engine.
struct TSensorReading {
  int Sensor = 0;
  double Celsius = 0;
};

struct TDeviceSnapshot {
  std::string Address;  // dotted IPv4, as the device answered from
  std::string Mac;      // as the engine keys the device
  std::string Firmware;
  bool Up = false;
  std::optional<double> LastReplyUnixSeconds;  // none until the device has answered once
  std::uint64_t Polls = 0;
  std::uint64_t Misses = 0;
  std::vector<TSensorReading> Temperatures;  // the last reply's readings
};

struct TFleetSnapshot {
  std::vector<TDeviceSnapshot> Devices;  // in the order they are rendered
  std::uint64_t KernelDrops = 0;
};
