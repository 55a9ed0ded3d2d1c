// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetReach.h"
#include "protocol/WireFormat.h"

#include <cstddef>
#include <string>
#include <vector>

// Read when it exists and no --inventory is given, so that an installed exporter names its devices.
inline constexpr const char* kPackagedInventory = "/etc/velmora/inventory.csv";

// What the exporter watches and how: the fleet's side of its command line. The faces that serve
// what it sees (HTTP, MQTT) keep their own options.
struct TWatchOptions {
  std::vector<std::string> Locals;  // empty: every local IPv4 address of an interface that is up
  int HostPort = kDefaultHostPort;
  double EverySeconds = 10;
  double RediscoverSeconds = 60;     // 0: find the fleet at start only
  std::size_t MaxDevices = 65536;    // new MACs beyond it are refused and counted
  double ForgetAfterSeconds = 3600;  // a device down this long is dropped; 0 never
  TReachOptions Reach;               // --broadcast, --scan, --inventory and the like, as velmora-cli takes them
  std::string LimitsFile;            // --limits; empty: none (main reads kPackagedLimits when it exists)
  bool KeepSettings = false;         // hand each device's settings out (--mqtt-control)
};
