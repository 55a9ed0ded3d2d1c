#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the exporter knows about the fleet at one moment, as plain values: filled from the fleet
// engine on its thread, then rendered anywhere without touching the engine.
struct TSensorReading {
  int sensor = 0;
  double celsius = 0;
};

struct TDeviceSnapshot {
  std::string address;  // dotted IPv4, as the device answered from
  std::string mac;      // as the engine keys the device
  std::string firmware;
  bool up = false;
  std::optional<double> lastReplyUnixSeconds;  // none until the device has answered once
  std::uint64_t polls = 0;
  std::uint64_t misses = 0;
  std::vector<TSensorReading> temperatures;  // the last reply's readings
};

struct TFleetSnapshot {
  std::vector<TDeviceSnapshot> devices;  // in the order they are rendered
  std::uint64_t kernelDrops = 0;
};
