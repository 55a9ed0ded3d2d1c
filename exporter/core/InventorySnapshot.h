// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "fleet/Inventory.h"

#include <cstddef>

// Puts the inventory into a snapshot: each device's name and location, the expected devices,
// and how many answering devices it does not list.
void AddInventory(TFleetSnapshot& fleet, const TInventory& inventory, std::size_t unlisted);
// One device's name and location, when the inventory lists it.
void NameDevice(TDeviceSnapshot& device, const TInventory& inventory);
