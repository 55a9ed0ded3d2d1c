#pragma once

#include "fleet/FleetEngine.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// What find --all prints: one row or object per device, in the listing's order (by address).
using TFleetListing = std::vector<const TFleetDevice*>;

// The keys of find --json, with `address` the sender of its replies, plus configured_address
// (what its settings claim), duplicate_address, duplicate_mac, reply_port and local_address.
QJsonObject FleetDeviceObject(const TFleetDevice& device);
QString FleetJson(const TFleetListing& devices);
QString FleetCsv(const TFleetListing& devices);
QString FleetTable(const TFleetListing& devices);
// One warning per address that more than one MAC answers from, per MAC heard from several
// addresses, and per device whose settings claim another address than it answers from.
QStringList FleetWarnings(const TFleetListing& devices);

// What watch --all prints for one round.
QString FleetWatchCsvHeader();
QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv);
