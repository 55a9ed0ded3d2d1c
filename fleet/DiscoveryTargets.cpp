// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/DiscoveryTargets.h"

#include "net/Ipv4Address.h"

#include <QStringList>

#include <optional>

namespace {

std::optional<std::uint32_t> Dotted(const QString& text) {
  const QStringList parts = text.split('.');
  if (parts.size() != 4) return std::nullopt;
  std::uint32_t address = 0;
  for (const QString& part : parts) {
    // Digits only, no sign or blank, and no leading zero that some readers take for octal.
    if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith('0'))) return std::nullopt;
    for (const QChar c : part)
      if (c < '0' || c > '9') return std::nullopt;
    const uint octet = part.toUInt();
    if (octet > 255) return std::nullopt;
    address = address << 8 | octet;
  }
  return address;
}

bool Unusable(std::uint32_t address) {
  const std::uint32_t top = address >> 24;
  return address == 0 || address == 0xFFFFFFFFu || top == 127 || (top >= 224 && top <= 239);
}

}  // namespace

TDiscoveryTarget BroadcastTarget(const QString& text) {
  const auto address = Dotted(text);
  if (!address)
    throw TTargetError{QStringLiteral("--broadcast needs an IPv4 address such as 10.20.0.255, not '%1'").arg(text)};
  if (Unusable(*address))
    throw TTargetError{QStringLiteral("--broadcast %1: not a directed broadcast address (the local broadcast is sent "
                                      "anyway; loopback and multicast addresses reach no device)")
                           .arg(text)};
  return {*address, *address, text};
}

TDiscoveryTarget ScanTarget(const QString& text) {
  const QStringList parts = text.split('/');
  const auto address = parts.size() == 2 ? Dotted(parts[0]) : std::nullopt;
  bool numeric = false;
  const int prefix = parts.size() == 2 ? parts[1].toInt(&numeric) : -1;
  if (!address || !numeric || parts[1].isEmpty() || !parts[1].front().isDigit() || prefix < 0 || prefix > 32)
    throw TTargetError{QStringLiteral("--scan needs a range such as 10.20.0.0/24, not '%1'").arg(text)};
  if (prefix < kWidestScanPrefix)
    throw TTargetError{QStringLiteral("--scan %1: at most a /%2 (65,534 addresses) may be scanned; give several "
                                      "smaller ranges, or a directed broadcast with --broadcast")
                           .arg(text)
                           .arg(kWidestScanPrefix)};
  const std::uint32_t hostBits = prefix == 32 ? 0 : (0xFFFFFFFFu >> prefix);
  if (*address & hostBits)
    throw TTargetError{QStringLiteral("--scan %1: the address has host bits set; the range starts at %2/%3")
                           .arg(text)
                           .arg(TIpv4Address::FromHostOrder(*address & ~hostBits).Text())
                           .arg(prefix)};
  if (Unusable(*address) && prefix == 32)
    throw TTargetError{QStringLiteral("--scan %1: this address reaches no device").arg(text)};
  if (*address >> 24 == 127 || (*address >> 24 >= 224))
    throw TTargetError{QStringLiteral("--scan %1: loopback, multicast and reserved ranges reach no device").arg(text)};
  const std::uint32_t last = *address | hostBits;
  if (prefix >= 31) return {*address, last, text};
  return {*address + 1, last - 1, text};
}
