// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetEngine.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// What find --all prints: one row or object per device, in the engine's order (by address).

// The keys of find --json plus duplicate_address, reply_port and local_address.
QJsonObject FleetDeviceObject(const TFleetDevice& device);
QString FleetJson(const std::map<TFleetDeviceKey, TFleetDevice>& devices);
QString FleetCsv(const std::map<TFleetDeviceKey, TFleetDevice>& devices);
QString FleetTable(const std::map<TFleetDeviceKey, TFleetDevice>& devices);
// One warning per address that more than one MAC answers from.
QStringList DuplicateWarnings(const std::map<TFleetDeviceKey, TFleetDevice>& devices);

// What watch --all prints for one round.
QString FleetWatchCsvHeader();
QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv);
