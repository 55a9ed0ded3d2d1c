#pragma once

#include "net/Ipv4Address.h"

#include <functional>
#include <vector>

// One IPv4 address of one of this host's interfaces.
struct TInterfaceAddress {
  TIpv4Address Address;
  TIpv4Address Mask;  // all ones where the system gives none
  bool Up = false;
  bool Loopback = false;

  bool Contains(TIpv4Address other) const {
    return (other.HostOrder() & Mask.HostOrder()) == (Address.HostOrder() & Mask.HostOrder());
  }
};

using TInterfaceFilter = std::function<bool(const TInterfaceAddress&)>;

// The host's IPv4 addresses that `keep` accepts, interface by interface in the order the system
// lists them; which ones a face offers is its own rule, so the filter is the caller's.
std::vector<TInterfaceAddress> LocalIpv4Addresses(const TInterfaceFilter& keep);

// The dotted texts of those addresses, in the same order.
std::vector<QString> AddressTexts(const std::vector<TInterfaceAddress>& addresses);
