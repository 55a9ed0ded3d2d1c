// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "fleet/Inventory.h"

#include <cstddef>
#include <vector>

// The inventory's rows as the faces write them, in the file's order: made once, so that no row is
// converted again each round.
std::vector<TExpectedDevice> ExpectedDevices(const TInventory& inventory);

// The device's name and location, when the inventory lists its MAC: found by the MAC's bytes and
// taken from `rows` (ExpectedDevices of the same inventory), with no text made and read back.
// False when the inventory does not list it.
bool NameDevice(TDeviceSnapshot& device, const TMacBytes& mac, const TInventory& inventory,
                const std::vector<TExpectedDevice>& rows);

// Puts the inventory into a snapshot: each device's name and location, the expected devices,
// and how many answering devices it does not list.
void AddInventory(TFleetSnapshot& fleet, const TInventory& inventory, std::size_t unlisted);
