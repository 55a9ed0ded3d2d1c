// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The receive buffer the fleet engine asks for on each socket: room for the answers of a large
// segment that all come at once. The kernel caps it at net.core.rmem_max (unless the process
// holds CAP_NET_ADMIN) and doubles it; the doctor judges a host against the same figure.
inline constexpr int kFleetReceiveBufferBytes = 32 * 1024 * 1024;
