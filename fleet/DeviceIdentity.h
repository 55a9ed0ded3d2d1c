// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetEngine.h"
#include "fleet/Inventory.h"

#include <optional>
#include <string>
#include <string_view>

// Who and where a device is, under the keys every listing of the fleet gives it: the objects of
// `velmora-cli find --all --json` and of the exporter's API, which scripts read by name. Both are
// written from here, so that the two cannot drift apart.
struct TDeviceIdentity {
  std::string Mac;                // twelve upper-case hexadecimal digits
  std::string Address;            // where its replies come from (kept as text once another took it)
  int ReplyPort = 0;              // the port they come from
  std::string ConfiguredAddress;  // what its own settings claim; empty until it has said
  std::string Firmware;           // empty until it has said
  std::string Name, Location;     // its row in the inventory; empty when it has none
  bool DuplicateAddress = false;  // another MAC answers from the same address
  bool DuplicateMac = false;      // its MAC answers from several addresses
};

// Twelve upper-case hexadecimal digits, as the fleet spells a MAC.
std::string MacDigits(const TMacBytes& mac);

// The engine's device, named by its inventory row (null: not listed, or no inventory).
TDeviceIdentity IdentityOf(const TFleetDevice& device, const TInventoryRow* listed = nullptr);

// Each key and its value, in the listings' order: take(key, value) with a value that is a
// std::string_view, an int, a bool, or a std::optional<std::string_view> that is empty for a text
// the device has not said yet (a listing leaves it out, or writes null).
template <class TTake>
void ForEachIdentityKey(const TDeviceIdentity& device, TTake&& take) {
  using TSaid = std::optional<std::string_view>;
  const auto said = [](const std::string& text) { return text.empty() ? TSaid() : TSaid(text); };
  take("mac", std::string_view(device.Mac));
  take("address", std::string_view(device.Address));
  take("reply_port", device.ReplyPort);
  take("configured_address", said(device.ConfiguredAddress));
  take("firmware", said(device.Firmware));
  take("name", std::string_view(device.Name));
  take("location", std::string_view(device.Location));
  take("duplicate_address", device.DuplicateAddress);
  take("duplicate_mac", device.DuplicateMac);
}
