// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a discovery request goes besides the local broadcasts: directed broadcasts to segments
// behind a router (--broadcast) and ranges of addresses asked one by one (--scan), which reach
// devices whatever the routers between do with broadcasts.

#include "fleet/FleetError.h"
#include "net/LocalInterfaces.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The largest range a scan may cover: a /16 is 65,534 requests, some 13 s at the engine's pace.
inline constexpr int kWidestScanPrefix = 16;

// A run of addresses in host byte order, both ends included; a directed broadcast is a run of one.
struct TDiscoveryTarget {
  std::uint32_t First = 0;
  std::uint32_t Last = 0;
  QString Text;  // as the user gave it, for messages

  std::uint64_t Size() const { return std::uint64_t(Last) - First + 1; }
  bool operator==(const TDiscoveryTarget&) const = default;
};

// --broadcast ADDRESS: a dotted IPv4 address that can be a directed broadcast (not in 0.0.0.0/8,
// not 255.255.255.255, a loopback or a multicast address). Throws TFleetError saying why.
TDiscoveryTarget BroadcastTarget(const QString& text);

// --scan CIDR: ADDRESS/PREFIX with PREFIX from 16 to 32; host bits set in ADDRESS are refused, and
// so are the unspecified network 0.0.0.0/8, loopback, multicast and reserved ranges.
// The run covers the host addresses only: without the network and broadcast addresses for
// prefixes up to /30, every address for /31 and /32. Throws TFleetError saying why.
TDiscoveryTarget ScanTarget(const QString& text);

// The targets with every overlap asked once: overlapping runs become one, in address order, its
// text naming each target it holds.
std::vector<TDiscoveryTarget> MergedTargets(std::vector<TDiscoveryTarget> targets);

// The local address whose route a datagram to an address would leave by; none where no route
// of this host reaches it.
using TRouteSource = std::function<std::optional<TIpv4Address>(TIpv4Address)>;

// What makes targets pointless on this host, one message each: a target that is an address of
// this host (`host`), or one whose first or last address no route reaches. Empty when every
// target can be asked.
QStringList TargetProblems(const std::vector<TDiscoveryTarget>& targets, const std::vector<TLocalAddress>& host,
                           const TRouteSource& route);
