// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The doctor's checks as functions of what they read (the text of /proc files, of a firewall's
// rule listing, the answers of one discovery), so that each is tried on tables of cases without
// a network. Gathering that input and printing the findings is cli/Doctor's job.

#include "fleet/DiscoveryTargets.h"
#include "net/PortHolder.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

struct TDoctorFinding {
  enum class TLevel { Ok, Note, Problem };
  QString Check;  // interfaces, host_port, firewall, rp_filter, receive_buffer, namespace, discovery
  TLevel Level = TLevel::Ok;
  QString Text;
  QString Fix;  // the command(s) that would fix a problem; empty for none
};

// Addresses are IPv4 in host byte order throughout.
struct TInterfaceAddress {
  QString Interface;
  std::uint32_t Address = 0;
  std::uint32_t Mask = 0;
  std::uint32_t Broadcast = 0;  // 0 when the interface has none
};

// One line per address; a problem for each segment that more than one interface sits on.
std::vector<TDoctorFinding> CheckInterfaces(const std::vector<TInterfaceAddress>& addresses);

// Whether the host port is free for the local addresses the fleet sends from (empty: any).
std::vector<TDoctorFinding> CheckHostPort(const std::vector<TProcNetUdpRow>& sockets,
                                          const std::vector<TSocketHolder>& holders, std::uint16_t port,
                                          const std::vector<std::uint32_t>& locals);

// A row of /proc/net/route (the main table).
struct TRoute {
  QString Interface;
  std::uint32_t Destination = 0;
  std::uint32_t Gateway = 0;
  std::uint32_t Mask = 0;
  int Metric = 0;
};
std::vector<TRoute> ParseProcNetRoute(const QString& text);
// The route the kernel's main table takes to `address`: the longest prefix, then the lowest metric.
std::optional<TRoute> RouteTo(const std::vector<TRoute>& routes, std::uint32_t address);

// The rules of `nft list ruleset` and of `iptables -S` that would drop a UDP datagram to `port`
// on its way in: a drop or reject that matches it, or an input policy of drop that no rule before
// it accepts it from. One finding per rule, with the command that removes or passes it.
std::vector<TDoctorFinding> CheckNftRuleset(const QString& ruleset, std::uint16_t port);
std::vector<TDoctorFinding> CheckIptablesRules(const QString& rules, std::uint16_t port);

// rp_filter per interface (its own value and "all", the larger counts): strict filtering hides
// devices that answer from an address routed by another interface.
struct TRpFilter {
  QString Interface;
  int Value = 0;
};
std::vector<TDoctorFinding> CheckRpFilter(const std::vector<TRpFilter>& interfaces, int all);

// What a burst of answers from `devices` needs of the receive queue, against the queue the kernel
// granted the fleet's socket (`granted`, 0 when no socket could be opened) and net.core.rmem_max
// (none where it cannot be read, as in a network namespace of its own: it is the host's alone).
std::vector<TDoctorFinding> CheckReceiveBuffer(long long granted, std::optional<long long> rmemMax,
                                               std::size_t devices);

// Where the program runs: a container, a network namespace of its own, whether a default route leads out.
struct TPlace {
  bool Container = false;
  QString ContainerHint;             // what gave it away
  std::optional<bool> OwnNamespace;  // none when it cannot be told
  bool DefaultRoute = false;
};
std::vector<TDoctorFinding> CheckPlace(const TPlace& place);

// One device's answer to the doctor's discovery.
struct TDoctorAnswer {
  std::uint32_t Address = 0;
  QString Mac;                // twelve hexadecimal digits
  QString Local;              // the local address whose socket heard it
  std::uint32_t LocalIp = 0;  // the same, as a number
  QString Interface;          // that address's interface
  std::uint32_t LocalMask = 0;
};

// Devices that answer from an address no route of this host reaches by the interface that
// heard them, addresses that more than one MAC answers from, MACs that answer from more than one address.
std::vector<TDoctorFinding> CheckAnswers(const std::vector<TDoctorAnswer>& answers, const std::vector<TRoute>& routes);

// Where the doctor's discovery went when no device answered it.
struct TSilentDiscovery {
  std::vector<std::uint32_t> Locals;  // the local addresses it was sent from
  bool LocalBroadcast = true;         // whether their segments were asked
  std::vector<TDiscoveryTarget> Targets;
  std::uint16_t HostPort = 0;
  int TimeoutMs = 0;
};

// "No device answered" as a problem, followed by a note for each likely cause that this host
// shows: a problem found before (a taken host port, a firewall rule), a target that no route
// reaches, a directed broadcast that a router must forward, segments that were not asked, and
// what only the devices' side can tell. `found` holds the findings of the other checks.
std::vector<TDoctorFinding> CheckSilence(const TSilentDiscovery& asked,
                                         const std::vector<TInterfaceAddress>& interfaces,
                                         const std::vector<TRoute>& routes, const std::vector<TDoctorFinding>& found);
