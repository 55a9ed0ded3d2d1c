#pragma once

#include "fleet/FleetEngine.h"
#include "fleet/Inventory.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// What find --all prints: one row or object per device, in the engine's order (by address).

// The keys of find --json plus duplicate_address, reply_port, local_address, and the device's
// name and location in the inventory (empty without one, or when it is not listed).
QJsonObject FleetDeviceObject(const TFleetDevice& device, const TInventory* inventory = nullptr);
QString FleetJson(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TInventory* inventory = nullptr);
QString FleetCsv(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TInventory* inventory = nullptr);
QString FleetTable(const std::map<TFleetDeviceKey, TFleetDevice>& devices, const TInventory* inventory = nullptr);
// One warning per address that more than one MAC answers from.
QStringList DuplicateWarnings(const std::map<TFleetDeviceKey, TFleetDevice>& devices);

// What watch --all prints for one round.
// With an inventory, each line ends in the device's name.
QString FleetWatchCsvHeader(const TInventory* inventory = nullptr);
QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv,
                        const TInventory* inventory = nullptr);
