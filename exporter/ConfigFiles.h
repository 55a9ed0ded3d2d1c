// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exporter's configuration files, each read whole or refused with every message naming the
// file: the inventory, the limits and the web configuration. The start refuses to run on a bad
// one (exit status 2); a reload keeps the last good one in force (ConfigReload).

#include "alarms/LimitsTable.h"
#include "exporter/http/WebConfig.h"
#include "fleet/FleetReach.h"
#include "fleet/Inventory.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

template <class T>
struct TLoaded {
  std::optional<T> Value;             // none when the file is refused
  std::vector<std::string> Messages;  // why it was refused
};

// The inventory the options name, or null when they name none.
TLoaded<std::shared_ptr<const TInventory>> ReadInventoryFile(const TReachOptions& reach);
// Device names in the limits are looked up in `inventory` (may be null).
TLoaded<TLimitsTable> ReadLimitsFile(const std::string& path, const TInventory* inventory);
TLoaded<TWebConfig> ReadWebConfigFile(const std::string& path);
