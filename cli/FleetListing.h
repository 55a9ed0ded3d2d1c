// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/TerminalText.h"
#include "fleet/FleetEngine.h"
#include "fleet/Inventory.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

class TExcursionFleet;

// What find --all prints: one row or object per device, in the listing's order (by address).
using TFleetListing = std::vector<const TFleetDevice*>;

// The keys of find --json, with `address` the sender of its replies, plus configured_address
// (what its settings claim), duplicate_address, duplicate_mac, reply_port, local_address, server
// (server_name or server_address, whichever it has), and the device's name and location in the
// inventory (empty without one, or when it is not listed).
QJsonObject FleetDeviceObject(const TFleetDevice& device, const TInventory* inventory = nullptr);
// The CSV's columns and the table's headings, in their order: each a key of the object above.
QStringList FleetColumns();
QString FleetJson(const TFleetListing& devices, const TInventory* inventory = nullptr);
QString FleetCsv(const TFleetListing& devices, const TInventory* inventory = nullptr);
QString FleetTable(const TFleetListing& devices, const TInventory* inventory = nullptr);
// Rows of cells (the first row's count of them) as a table: each column as wide as its widest
// cell, two spaces apart, nothing after a line's last cell.
QString AlignedTable(const std::vector<QStringList>& rows);
// One warning per address that more than one MAC answers from, per MAC heard from several
// addresses, and per device whose settings claim another address than it answers from.
QStringList FleetWarnings(const TFleetListing& devices);

// What watch --all prints for one round.
// With an inventory, each line ends in the device's name; with limits (`excursions`), then in
// its state (cli/FleetAlarms.h: SensorState, DeviceState), which the round must have fed first.
QString FleetWatchCsvHeader(const TInventory* inventory = nullptr, bool states = false);
QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv,
                        const TInventory* inventory = nullptr, const TExcursionFleet* excursions = nullptr);
