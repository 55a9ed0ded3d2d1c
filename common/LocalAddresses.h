// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>
#include <vector>

// The host's IPv4 addresses, interface by interface in the order the system lists them.
std::vector<QString> HostIpv4Addresses();

// The addresses the window and the command line choose from: the 192.168.x.x ones, in the order given.
// Both faces take the same default, so the rule is kept here, where both can reach it.
std::vector<QString> SelectableLocalAddresses(const std::vector<QString>& addresses);

// The command line's default local address: the window's (its last 192.168.x.x address); where
// there is none, the address the kernel sends a broadcast from, or else the only usable address.
// `Reason` says why, for the user, when the window's rule did not choose, and why nothing was
// chosen where `Address` is empty.
struct TLocalChoice {
  QString Address;
  QString Reason;
};
TLocalChoice CommandLineLocalAddress(const std::vector<QString>& hostAddresses, const std::vector<QString>& usable,
                                     const std::optional<QString>& broadcastSource);
// The same from this host's interfaces and routes.
TLocalChoice CommandLineLocalAddress();
