// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/InventorySnapshot.h"

#include "protocol/Conversions.h"

// Converts the inventory's rows to text once, then names each snapshot device by finding its MAC's
// row and taking the entry at the same index in those text rows. AddInventory uses this to fill a
// snapshot's inventory figures and the names of the devices it already holds.
std::vector<TExpectedDevice> ExpectedDevices(const TInventory& inventory) {
  std::vector<TExpectedDevice> rows;
  rows.reserve(inventory.Rows().size());
  for (const TInventoryRow& row : inventory.Rows())
    rows.push_back({row.MacText.toStdString(), row.Name.toStdString(), row.Location.toStdString()});
  return rows;
}

bool NameDevice(TDeviceSnapshot& device, const TMacBytes& mac, const TInventory& inventory,
                const std::vector<TExpectedDevice>& rows) {
  const TInventoryRow* row = inventory.ByMac(mac);
  if (!row) return false;
  // The row's offset in the inventory's row array is used as its index into `rows`. This holds
  // because ExpectedDevices of the same inventory makes one entry per row, in the same order.
  const TExpectedDevice& names = rows[std::size_t(row - inventory.Rows().data())];
  device.Name = names.Name;
  device.Location = names.Location;
  return true;
}

void AddInventory(TFleetSnapshot& fleet, const TInventory& inventory, std::size_t unlisted) {
  fleet.Inventory = true;
  fleet.Unlisted = unlisted;
  fleet.Expected = ExpectedDevices(inventory);
  // A snapshot made elsewhere holds its MACs as text only.
  for (TDeviceSnapshot& device : fleet.Devices)
    if (const auto mac = MacTextToBytes(QString::fromStdString(device.Mac)))
      NameDevice(device, *mac, inventory, fleet.Expected);
}
