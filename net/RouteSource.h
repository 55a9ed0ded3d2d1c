// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"

#include <optional>

// The local address that the kernel's routes would send a datagram to `destination` from, or
// none where no route reaches it. Nothing is sent: a UDP socket is connected and asked its name.
std::optional<TIpv4Address> RouteSource(TIpv4Address destination);
