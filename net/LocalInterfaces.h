// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"

#include <functional>
#include <optional>
#include <vector>

// One IPv4 address of one of this host's interfaces.
struct TLocalAddress {
  QString Interface;  // "eth0"
  TIpv4Address Address;
  std::optional<TIpv4Address> Mask;
  std::optional<TIpv4Address> Broadcast;  // none where the interface has no broadcast
  bool Up = false;
  bool Loopback = false;

  // Whether `other` lies in this address's subnet; without a mask, only the address itself does.
  bool Contains(TIpv4Address other) const {
    const std::uint32_t mask = Mask.value_or(TIpv4Address::Broadcast()).HostOrder();
    return (other.HostOrder() & mask) == (Address.HostOrder() & mask);
  }
};

using TInterfaceFilter = std::function<bool(const TLocalAddress&)>;

// The addresses that can reach a device: on an interface that is up, loopback excluded.
bool IsUpAndNotLoopback(const TLocalAddress& address);

// The host's IPv4 addresses that `keep` accepts, interface by interface in the order the system
// lists them; which ones a face offers is its own rule, so the filter is the caller's.
std::vector<TLocalAddress> LocalIpv4Addresses(const TInterfaceFilter& keep);

// The dotted texts of those addresses, in the same order.
std::vector<QString> AddressTexts(const std::vector<TLocalAddress>& addresses);
