// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/LocalAddresses.h"

#include "net/LocalInterfaces.h"

std::vector<QString> HostIpv4Addresses() { return AddressTexts(LocalIpv4Addresses({})); }

std::vector<QString> SelectableLocalAddresses(const std::vector<QString>& addresses) {
  std::vector<QString> selectable;
  for (const QString& address : addresses)
    if (address.startsWith(QLatin1String("192.168."))) selectable.push_back(address);
  return selectable;
}
