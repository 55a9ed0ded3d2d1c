// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "fleet/FleetEngine.h"

#include <vector>

// The exporter's view of one device and of the whole fleet, taken from the engine's state on the
// engine's thread. Plain values out, so rendering never touches the engine.
TDeviceSnapshot SnapshotOf(const TFleetDevice& device);
// The devices in listing order (by address, then MAC).
TFleetSnapshot SnapshotOf(const std::vector<const TFleetDevice*>& devices, const TFleetStats& stats);
// The engine's fleet-wide counters into a snapshot's figures.
void TakeStats(TFleetSnapshot& fleet, const TFleetStats& stats);
