#pragma once

#include "exporter/FleetSnapshot.h"
#include "fleet/FleetEngine.h"

#include <map>

// The exporter's view of one device and of the whole fleet, taken from the engine's state on the
// engine's thread. Plain values out, so rendering never touches the engine.
TDeviceSnapshot SnapshotOf(const TFleetDevice& device);
TFleetSnapshot SnapshotOf(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TFleetStats& stats);
