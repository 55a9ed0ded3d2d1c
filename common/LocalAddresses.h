// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <vector>

// The host's IPv4 addresses, interface by interface in the order the system lists them.
std::vector<QString> HostIpv4Addresses();

// The addresses the window and the command line choose from: the 192.168.x.x ones, in the order given.
// Both faces take the same default, so the rule is kept here, where both can reach it.
std::vector<QString> SelectableLocalAddresses(const std::vector<QString>& addresses);
