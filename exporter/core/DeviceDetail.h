// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "protocol/DeviceConfig.h"

#include <vector>

// One device as a view hands it over, with the settings its last configuration reply reported:
// what a page about that device shows.
struct TDeviceDetail {
  TDeviceSnapshot Device;
  std::vector<TConfigEntry> Configuration;  // in find --json's order; empty until it has said
};
