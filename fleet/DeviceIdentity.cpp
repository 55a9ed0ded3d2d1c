// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/DeviceIdentity.h"

#include <charconv>

namespace {

// Dotted decimal straight from the address's value (host byte order).
std::string AddressText(std::uint32_t address) {
  char text[16];
  char* end = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    end = std::to_chars(end, text + sizeof text, (address >> shift) & 0xFF).ptr;
    if (shift > 0) *end++ = '.';
  }
  return std::string(text, end);
}

}  // namespace

// Written straight from the bytes, without a QString on the way.
std::string MacDigits(const TMacBytes& mac) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(12, '0');
  for (std::size_t i = 0; i < mac.size(); ++i) {
    text[2 * i] = kDigits[mac[i] >> 4];
    text[2 * i + 1] = kDigits[mac[i] & 0x0F];
  }
  return text;
}

TDeviceIdentity IdentityOf(const TFleetDevice& device, const TInventoryRow* listed) {
  TDeviceIdentity identity;
  identity.Mac = MacDigits(device.MacBytes);
  // A device whose address another took keeps the address it was last seen at, as text.
  identity.Address = device.HoldsAddress() ? AddressText(device.AddressValue) : device.Address.toStdString();
  identity.ReplyPort = device.ReplyPort;
  identity.ConfiguredAddress = device.ConfiguredAddress.toStdString();
  identity.Firmware = device.Firmware.toStdString();
  if (listed) {
    identity.Name = listed->Name.toStdString();
    identity.Location = listed->Location.toStdString();
  }
  identity.DuplicateAddress = device.DuplicateAddress;
  identity.DuplicateMac = device.DuplicateMac;
  return identity;
}
