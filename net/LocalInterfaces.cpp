#include "net/LocalInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>

namespace {

TIpv4Address AddressOf(const sockaddr* address) {
  return TIpv4Address::FromNetwork(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
}

}  // namespace

std::vector<TInterfaceAddress> LocalIpv4Addresses(const TInterfaceFilter& keep) {
  std::vector<TInterfaceAddress> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    TInterfaceAddress found;
    found.Address = AddressOf(entry->ifa_addr);
    found.Mask = entry->ifa_netmask ? AddressOf(entry->ifa_netmask) : TIpv4Address::Broadcast();
    found.Up = entry->ifa_flags & IFF_UP;
    found.Loopback = entry->ifa_flags & IFF_LOOPBACK;
    if (!keep || keep(found)) addresses.push_back(found);
  }
  ::freeifaddrs(list);
  return addresses;
}

std::vector<QString> AddressTexts(const std::vector<TInterfaceAddress>& addresses) {
  std::vector<QString> texts;
  texts.reserve(addresses.size());
  for (const TInterfaceAddress& address : addresses) texts.push_back(address.Address.Text());
  return texts;
}
