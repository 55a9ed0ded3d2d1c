// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/LocalAddresses.h"

#include "net/LocalInterfaces.h"
#include "net/RouteSource.h"

#include <QStringList>

#include <algorithm>

std::vector<QString> HostIpv4Addresses() { return AddressTexts(LocalIpv4Addresses({})); }

std::vector<QString> SelectableLocalAddresses(const std::vector<QString>& addresses) {
  std::vector<QString> selectable;
  for (const QString& address : addresses)
    if (address.startsWith(QLatin1String("192.168."))) selectable.push_back(address);
  return selectable;
}

TLocalChoice CommandLineLocalAddress(const std::vector<QString>& hostAddresses, const std::vector<QString>& usable,
                                     const std::optional<QString>& broadcastSource) {
  if (const auto selectable = SelectableLocalAddresses(hostAddresses); !selectable.empty())
    return {selectable.back(), {}};
  // The broadcast route's source is taken only when it is among `usable`; a source outside that
  // list falls through to the later cases.
  if (broadcastSource && std::find(usable.begin(), usable.end(), *broadcastSource) != usable.end())
    return {*broadcastSource,
            QStringLiteral("this host has no 192.168.x.x address; sending from %1, the address a broadcast leaves "
                           "by (give --local to choose another)")
                .arg(*broadcastSource)};
  if (usable.size() == 1)
    return {usable.front(), QStringLiteral("this host has no 192.168.x.x address; sending from %1, its only address "
                                           "(give --local to choose another)")
                                .arg(usable.front())};
  if (usable.empty()) return {{}, QStringLiteral("this host has no IPv4 address on an interface that is up")};
  QStringList list(usable.begin(), usable.end());
  // With several usable addresses and no route, nothing is guessed: the address is empty and the
  // reason lists every candidate, separated by commas.
  return {{},
          QStringLiteral("this host has no 192.168.x.x address and no route for a broadcast; give --local with one of "
                         "%1")
              .arg(list.join(QStringLiteral(", ")))};
}

TLocalChoice CommandLineLocalAddress() {
  const std::optional<TIpv4Address> source = RouteSource(TIpv4Address::Broadcast());
  // The host's full list feeds the 192.168 rule, while the broadcast and single-address fallbacks
  // see only the addresses of interfaces that are up and not loopback.
  return CommandLineLocalAddress(HostIpv4Addresses(), AddressTexts(LocalIpv4Addresses(IsUpAndNotLoopback)),
                                 source ? std::optional<QString>(source->Text()) : std::nullopt);
}
