// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"

#include <cstdint>
#include <optional>

// The local address the kernel would send from towards `destination`: the source of the route
// it takes (a broadcast address included). None where no route leads there.
std::optional<TIpv4Address> RouteSource(TIpv4Address destination, std::uint16_t port);
