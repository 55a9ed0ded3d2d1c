// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/Inventory.h"
#include "fleet/ProvisioningPlan.h"

#include <vector>

// Gives every plan row that names its device the MAC the inventory lists for that name, and
// checks a row that has both against the inventory. Throws TFleetError naming each row whose name
// is unknown or disagrees, or every named row when there is no inventory; then nothing is sent.
void ResolvePlanNames(std::vector<TPlanRow>& plan, const TInventory* inventory);
