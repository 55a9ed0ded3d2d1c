// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/LocalInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace {

TIpv4Address AddressOf(const sockaddr* address) {
  return TIpv4Address::FromNetwork(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

}  // namespace

std::vector<TLocalAddress> LocalIpv4Addresses(const TInterfaceFilter& keep) {
  std::vector<TLocalAddress> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    TLocalAddress found;
    found.Address = AddressOf(entry->ifa_addr);
    found.Interface = QString::fromLocal8Bit(entry->ifa_name);
    if (entry->ifa_netmask) found.Mask = AddressOf(entry->ifa_netmask);
    if ((entry->ifa_flags & IFF_BROADCAST) && entry->ifa_broadaddr) found.Broadcast = AddressOf(entry->ifa_broadaddr);
    found.Up = entry->ifa_flags & IFF_UP;
    found.Loopback = entry->ifa_flags & IFF_LOOPBACK;
    if (!keep || keep(found)) addresses.push_back(found);
  }
  ::freeifaddrs(list);
  return addresses;
}

bool IsUpAndNotLoopback(const TLocalAddress& address) { return address.Up && !address.Loopback; }

std::vector<QString> AddressTexts(const std::vector<TLocalAddress>& addresses) {
  std::vector<QString> texts;
  texts.reserve(addresses.size());
  for (const TLocalAddress& address : addresses) texts.push_back(address.Address.Text());
  return texts;
}
