// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/InventorySnapshot.h"

#include "protocol/Conversions.h"

void AddInventory(TFleetSnapshot& fleet, const TInventory& inventory, std::size_t unlisted) {
  fleet.Inventory = true;
  fleet.Unlisted = unlisted;
  for (TDeviceSnapshot& device : fleet.Devices) NameDevice(device, inventory);
  fleet.Expected.reserve(inventory.Rows().size());
  for (const TInventoryRow& row : inventory.Rows())
    fleet.Expected.push_back({row.MacText.toStdString(), row.Name.toStdString(), row.Location.toStdString()});
}

void NameDevice(TDeviceSnapshot& device, const TInventory& inventory) {
  const auto mac = MacTextToBytes(QString::fromStdString(device.Mac));
  if (const TInventoryRow* row = mac ? inventory.ByMac(*mac) : nullptr) {
    device.Name = row->Name.toStdString();
    device.Location = row->Location.toStdString();
  }
}
