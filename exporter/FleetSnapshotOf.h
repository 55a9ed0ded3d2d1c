// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/FleetSnapshot.h"
#include "fleet/FleetEngine.h"

#include <map>
#include <vector>

// The exporter's view of one device and of the whole fleet, taken from the engine's state on the
// engine's thread. Plain values out, so rendering never touches the engine.
TDeviceSnapshot SnapshotOf(const TFleetDevice& device);
TFleetSnapshot SnapshotOf(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TFleetStats& stats);

// Offline devices whose MAC now answers, online, from another address: the device moved, and
// its old address would otherwise report down for ever.
std::vector<TFleetDeviceKey> MovedAway(const std::map<TFleetDeviceKey, TFleetDevice>& devices);
