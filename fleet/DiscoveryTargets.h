// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where a discovery request goes besides the local broadcasts: directed broadcasts to segments
// behind a router (--broadcast) and ranges of addresses asked one by one (--scan), which reach
// devices whatever the routers between do with broadcasts.

#include <QString>

#include <cstdint>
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

// What the text cannot be, and why.
struct TTargetError {
  QString Message;
};

// --broadcast ADDRESS: a dotted IPv4 address that can be a directed broadcast (not 0.0.0.0,
// 255.255.255.255, a loopback or a multicast address). Throws TTargetError.
TDiscoveryTarget BroadcastTarget(const QString& text);

// --scan CIDR: ADDRESS/PREFIX with PREFIX from 16 to 32; host bits set in ADDRESS are refused.
// The run covers the host addresses only: without the network and broadcast addresses for
// prefixes up to /30, every address for /31 and /32. Throws TTargetError.
TDiscoveryTarget ScanTarget(const QString& text);
