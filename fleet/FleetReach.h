// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The options that say which devices a fleet command or the exporter reaches and how it names
// them: --broadcast, --scan, --no-local-broadcast, --inventory and --only-inventory. Both
// command lines take them through here, so that they are spelled, checked and explained alike.

#include "fleet/DiscoveryTargets.h"
#include "fleet/FleetEngine.h"
#include "fleet/FleetError.h"
#include "fleet/Inventory.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

struct TReachOptions {
  std::vector<TDiscoveryTarget> Targets;  // in the order given
  bool LocalBroadcast = true;
  QString InventoryFile;  // empty: no inventory
  bool OnlyInventory = false;
};

// Whether `option` is one of the options above.
bool IsReachOption(const QString& option);

// Takes one of them into `options`, reading its value (if it has one) through `value`; false
// for any other option. Throws TFleetError, naming the option, for a bad value.
bool TakeReachOption(const QString& option, const std::function<QString()>& value, TReachOptions& options);

// Checks the options together once all are taken. Throws TFleetError naming them.
void CheckReachOptions(const TReachOptions& options);

// The lines that --help shows for them, indented as `indent` columns of option names; a program
// that reads an inventory of its own accord names it in `inventoryDefault`; one that takes no
// inventory leaves those lines out.
QString ReachOptionsHelp(int indent, const QString& inventoryDefault = {}, bool inventory = true);

// The inventory the options name, read and checked, or none. Throws TFleetError (ReadInventory).
std::shared_ptr<const TInventory> LoadInventory(const TReachOptions& options);

// What makes the targets pointless on this host: this host's own address, or an address that no
// route of this host reaches (TargetProblems). Looks at the interfaces and routes; sends nothing.
QStringList ReachProblems(const TReachOptions& options);

// Puts the targets, overlaps merged, and the admission check into the engine's options.
void ApplyReach(const TReachOptions& options, std::shared_ptr<const TInventory> inventory,
                TFleetEngine::TOptions& engine);

// One warning naming the devices that answered but are not in the inventory; empty for none.
QString UnlistedWarning(const std::map<TMacBytes, std::uint32_t>& refused);
