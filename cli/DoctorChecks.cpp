// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DoctorChecks.h"

#include "fleet/FleetEngine.h"
#include "fleet/ReceiveBuffer.h"
#include "protocol/WireFormat.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <set>

namespace {

using TLevel = TDoctorFinding::TLevel;

// Measured truesize of one small reply in a receive queue (an skb and its buffer), rounded up.
constexpr long long kQueueBytesPerReply = 1280;

// Counts the one bits from the top of the mask and stops at the first zero. For example,
// 0xFFFFFF00 gives 24, and 0 gives 0. A mask with a gap, such as 0xFF00FF00, gives 8, because only
// the leading run is counted.
int PrefixLength(std::uint32_t mask) {
  int bits = 0;
  while (mask & 0x80000000u) ++bits, mask <<= 1;
  return bits;
}

QString Cidr(std::uint32_t address, std::uint32_t mask) {
  return QStringLiteral("%1/%2").arg(FleetAddressText(address & mask)).arg(PrefixLength(mask));
}

// Reads a base-16 number, the way /proc/net/route writes its addresses and masks; `ok` reports
// whether the text parsed.
std::uint32_t Hex32(const QString& text, bool* ok) { return text.toUInt(ok, 16); }

// Whether `port` is among ports and ranges written LOW<mark>HIGH; none when one cannot be read.
std::optional<bool> InPortList(const QStringList& items, QChar rangeMark, std::uint16_t port) {
  // An empty list, or a list holding only empty items, gives false. If any item cannot be read,
  // the whole answer is none, even when an earlier item already matched. An item with more than
  // one range mark also gives none. For example, items {"53", "2000-3000"} with port 2222 give
  // true through the second item. A range written high before low never matches.
  bool inside = false;
  for (const QString& item : items) {
    if (item.isEmpty()) continue;
    const QStringList ends = item.split(rangeMark);
    bool ok1 = false, ok2 = true;
    const uint low = ends[0].toUInt(&ok1);
    const uint high = ends.size() == 2 ? ends[1].toUInt(&ok2) : low;
    if (!ok1 || !ok2 || ends.size() > 2) return std::nullopt;
    inside = inside || (port >= low && port <= high);
  }
  return inside;
}

// A port list as nft prints it after "dport": 2222, 2000-3000 or { 53, 2000-3000 }, maybe after "!=".
// Returns whether `port` passes the match, or none when the words cannot be read.
std::optional<bool> NftPortMatch(const QStringList& words, int at, std::uint16_t port) {
  // Collects the items inside braces up to "}", dropping their commas, or else takes the single
  // next word. A leading "!=" flips the result. For example, "dport != { 53, 2000-3000 }" with
  // port 2222 is inside the set, so it gives false. When no word follows, the list is empty and
  // the match is reported as not passing.
  bool negated = false;
  if (at < words.size() && words[at] == "!=") negated = true, ++at;
  QStringList items;
  if (at < words.size() && words[at] == "{") {
    for (++at; at < words.size() && words[at] != "}"; ++at) items << QString(words[at]).remove(',');
  } else if (at < words.size()) {
    items << words[at];
  }
  const auto inside = InPortList(items, '-', port);
  return inside ? std::optional(*inside != negated) : std::nullopt;
}

// Whether an nft rule's matches let a new UDP datagram from a device to the host port through to its verdict.
bool NftRuleMatches(const QString& rule, std::uint16_t port) {
  // Returns false at the first word that rules out such a datagram. Words it does not know are
  // treated as matching, so an unclear rule counts as one that applies. A protocol followed by a
  // "{" set is not checked. Any other protocol name anywhere in the text rules the rule out, and
  // so does input from lo.
  const QStringList words = rule.split(' ', Qt::SkipEmptyParts);
  static const QStringList kOtherProtocols{"tcp", "icmp", "icmpv6", "sctp", "dccp", "igmp", "esp", "ah"};
  for (int i = 0; i < words.size(); ++i) {
    const QString& w = words[i];
    if ((w == "l4proto" || w == "protocol") && words.value(i + 1) != "udp" && words.value(i + 1) != "{") return false;
    if (kOtherProtocols.contains(w)) return false;
    if (w == "iif" || w == "iifname") {
      const QString name = QString(words.value(i + 1)).remove('"');
      if (name == "lo") return false;
    }
    // Ruled out by a "ct state" test on a rule whose text nowhere contains "new", unless the state
    // is negated. Such a rule only sees established or related traffic, not the first datagram
    // from a device.
    if (w == "state" && i > 0 && words[i - 1] == "ct" && !rule.contains("new") && !words.value(i + 1).startsWith("!="))
      return false;
    // A source port is compared with DevicePortNumber, since the device sends from that port. A
    // port list that cannot be read leaves the rule counted as matching.
    if (w == "dport" || w == "sport") {
      const auto passes = NftPortMatch(words, i + 1, w == "dport" ? port : DevicePortNumber);
      if (passes.has_value() && !*passes) return false;
    }
  }
  return true;
}

// Holds what is known about the chain being read. Family and Table are copied from the last table
// line seen. Inbound and Policy stay at their defaults until a hook line is read, so a chain with
// no hook is never inspected.
struct TNftChain {
  QString Family, Table, Name;
  bool Inbound = false;  // hooked on input, prerouting or ingress
  QString Policy;
  bool Accepted = false;  // a rule before the end accepts the datagram
};

// Returns the last of the whole words drop, reject or accept in the rule, or an empty string when
// there is none. Rules that only jump or count therefore have no verdict. For example, "udp dport
// 2222 accept" gives "accept".
QString Verdict(const QString& rule) {
  static const QRegularExpression verdict(QStringLiteral("\\b(drop|reject|accept)\\b"));
  QString last;
  for (auto it = verdict.globalMatch(rule); it.hasNext();) last = it.next().captured(1);
  return last;
}

// iptables -S: "--dport 2222", "--dport 2000:3000", "--dports 53,2000:3000", each maybe after "!".
std::optional<bool> IptablesPortMatch(const QStringList& words, int at, std::uint16_t port, bool negated) {
  if (at >= words.size()) return std::nullopt;
  const auto inside = InPortList(words[at].split(','), ':', port);
  return inside ? std::optional(*inside != negated) : std::nullopt;
}

// Works like NftRuleMatches on iptables -S words. It stops at the first option that rules the
// datagram out and otherwise reports a match. Negated -p, -i and state options are not examined.
// Protocols "udp", "17" and "all" all let the rule apply.
bool IptablesRuleMatches(const QStringList& words, std::uint16_t port) {
  for (int i = 0; i < words.size(); ++i) {
    const QString& w = words[i];
    const bool negated = i > 0 && words[i - 1] == "!";
    if (w == "-p" && !negated) {
      const QString protocol = words.value(i + 1).toLower();
      if (protocol != "udp" && protocol != "17" && protocol != "all") return false;
    }
    if (w == "-i" && !negated && words.value(i + 1) == "lo") return false;
    if ((w == "--ctstate" || w == "--state") && !negated && !words.value(i + 1).contains("NEW")) return false;
    if (w == "--dport" || w == "--dports" || w == "--sport" || w == "--sports") {
      const bool destination = w.startsWith("--d");
      const auto passes = IptablesPortMatch(words, i + 1, destination ? port : DevicePortNumber, negated);
      if (passes.has_value() && !*passes) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<TDoctorFinding> CheckInterfaces(const std::vector<TInterfaceAddress>& addresses) {
  std::vector<TDoctorFinding> findings;
  if (addresses.empty())
    findings.push_back({"interfaces", TLevel::Problem, "no interface that is up has an IPv4 address",
                        "ip link set IFACE up; ip address add ADDRESS/PREFIX dev IFACE"});
  std::map<std::pair<std::uint32_t, std::uint32_t>, QStringList> segments;
  for (const TInterfaceAddress& a : addresses) {
    findings.push_back({"interfaces",
                        TLevel::Ok,
                        QStringLiteral("%1: %2 mask %3, broadcast %4")
                            .arg(a.Interface, FleetAddressText(a.Address), FleetAddressText(a.Mask),
                                 a.Broadcast ? FleetAddressText(a.Broadcast) : QStringLiteral("none")),
                        {}});
    // operator[] creates the list on first use. An interface with two addresses on one segment is
    // listed once, so it alone never counts as two interfaces.
    QStringList& on = segments[{a.Address & a.Mask, a.Mask}];
    if (!on.contains(a.Interface)) on << a.Interface;
  }
  for (const auto& [segment, interfaces] : segments) {
    if (interfaces.size() < 2) continue;
    findings.push_back(
        {"interfaces", TLevel::Problem,
         QStringLiteral("%1 interfaces are on %2 (%3): a device's answer may come in by another interface than the "
                        "one its request left by, and be dropped or counted twice")
             .arg(interfaces.size())
             .arg(Cidr(segment.first, segment.second), interfaces.join(", ")),
         QStringLiteral("send from one of them only: --local ADDRESS of %1; or take the address off the others: "
                        "ip address del ADDRESS/PREFIX dev %2")
             .arg(interfaces.first(), interfaces.mid(1).join(QStringLiteral(" / ")))});
  }
  return findings;
}

// Each socket row on the port becomes a Problem. A row is skipped only when it is bound to a
// specific address that is not among `locals`. With `locals` empty, every row on the port counts.
// An Ok finding is added only when no row was reported.
std::vector<TDoctorFinding> CheckHostPort(const std::vector<TProcNetUdpRow>& sockets,
                                          const std::vector<TSocketHolder>& holders, std::uint16_t port,
                                          const std::vector<std::uint32_t>& locals) {
  std::vector<TDoctorFinding> findings;
  for (const TProcNetUdpRow& socket : sockets) {
    if (socket.Port != port) continue;
    // A socket on another local address leaves ours free; one on 0.0.0.0 takes the port everywhere.
    if (socket.Local != 0 && !locals.empty() && std::find(locals.begin(), locals.end(), socket.Local) == locals.end())
      continue;
    const QString who = HolderText(socket, holders);
    QString fix = QStringLiteral(
                      "find it: ss -uapn 'sport = :%1'; stop it, or give the devices and the tools "
                      "another host port: velmora-cli set host-port PORT --device ADDRESS, then --port PORT")
                      .arg(port);
    // When HolderOf finds a process for the socket's inode, the fix names its PID. Otherwise the
    // fix tells the user how to find the process.
    if (const TSocketHolder* holder = HolderOf(socket.Inode, holders))
      fix = QStringLiteral(
                "stop it: kill %1; or give the devices and the tools another host port: velmora-cli "
                "set host-port PORT --device ADDRESS, then --port PORT")
                .arg(holder->Pid);
    findings.push_back({"host_port", TLevel::Problem,
                        QStringLiteral("UDP port %1 on %2 is held by %3: the devices' answers go to it, not to us")
                            .arg(port)
                            .arg(FleetAddressText(socket.Local), who),
                        fix});
  }
  if (findings.empty())
    findings.push_back({"host_port", TLevel::Ok, QStringLiteral("UDP port %1 is free").arg(port), {}});
  return findings;
}

std::vector<TRoute> ParseProcNetRoute(const QString& text) {
  std::vector<TRoute> routes;
  const QStringList lines = text.split('\n');
  for (int l = 1; l < lines.size(); ++l) {
    const QStringList f = lines[l].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (f.size() < 8) continue;
    bool ok[5] = {};
    const std::uint32_t destination = Hex32(f[1], &ok[0]);
    const std::uint32_t gateway = Hex32(f[2], &ok[1]);
    const uint flags = f[3].toUInt(&ok[2], 16);
    const int metric = f[6].toInt(&ok[3]);
    const std::uint32_t mask = Hex32(f[7], &ok[4]);
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; })) continue;
    if (!(flags & 0x1)) continue;  // RTF_UP
    const auto host = [](std::uint32_t raw) {
      return (raw & 0xFF) << 24 | (raw >> 8 & 0xFF) << 16 | (raw >> 16 & 0xFF) << 8 | raw >> 24;
    };
    routes.push_back({f[0], host(destination), host(gateway), host(mask), metric});
  }
  return routes;
}

// Keeps the route with the longest prefix that covers the address. For contiguous masks, a
// numerically larger mask has more leading ones, so comparing the numbers is enough. Equal masks
// fall back to the lower metric, and on a full tie the first route read wins. The default route,
// with mask 0, covers everything. An empty list gives none.
std::optional<TRoute> RouteTo(const std::vector<TRoute>& routes, std::uint32_t address) {
  std::optional<TRoute> best;
  for (const TRoute& r : routes) {
    if ((address & r.Mask) != (r.Destination & r.Mask)) continue;
    if (!best || r.Mask > best->Mask || (r.Mask == best->Mask && r.Metric < best->Metric)) best = r;
  }
  return best;
}

// Reads `nft list ruleset` text line by line, trimmed, and tracks the current table and chain. In
// each inbound base chain, every rule that applies to the datagram is checked in order. An accept
// marks the chain, and a drop or reject met before any accept is reported. closeChain then reports
// a drop policy when the chain had no accepting rule.
std::vector<TDoctorFinding> CheckNftRuleset(const QString& ruleset, std::uint16_t port) {
  std::vector<TDoctorFinding> findings;
  std::optional<TNftChain> chain;
  QString family, table;
  static const QRegularExpression tableLine(QStringLiteral("^table (\\S+) (\\S+) \\{"));
  static const QRegularExpression chainLine(QStringLiteral("^chain (\\S+) \\{"));
  static const QRegularExpression hookLine(QStringLiteral("type \\S+ hook (\\S+) .*policy (\\S+);"));
  static const QRegularExpression handle(QStringLiteral("\\s*# handle (\\d+)\\s*$"));
  const auto closeChain = [&] {
    // Accepted is set even by an accept that comes after a reported drop rule. In that case only
    // the rule is reported, not the policy.
    if (chain && chain->Inbound && chain->Policy == "drop" && !chain->Accepted)
      findings.push_back(
          {"firewall", TLevel::Problem,
           QStringLiteral("nftables chain %1 %2 %3 drops by policy, and no rule in it accepts UDP to port %4")
               .arg(chain->Family, chain->Table, chain->Name)
               .arg(port),
           QStringLiteral("nft insert rule %1 %2 %3 udp dport %4 accept")
               .arg(chain->Family, chain->Table, chain->Name)
               .arg(port)});
    chain.reset();
  };
  for (const QString& raw : ruleset.split('\n')) {
    const QString line = raw.trimmed();
    // Chains read later take their family and table from this line. The table's own closing "}"
    // reaches the check below with no chain open and is ignored.
    if (const auto m = tableLine.match(line); m.hasMatch()) {
      family = m.captured(1), table = m.captured(2);
      continue;
    }
    if (const auto m = chainLine.match(line); m.hasMatch()) {
      closeChain();
      // Opening a chain first closes any chain still open, so a missing "}" cannot make two chains
      // share state.
      chain = TNftChain{family, table, m.captured(1), false, {}, false};
      continue;
    }
    if (!chain) continue;
    if (line == "}") {
      closeChain();
      continue;
    }
    // Only base chains print a hook line with a policy. For example, "type filter hook input
    // priority filter; policy drop;" gives hook "input" and policy "drop".
    if (const auto m = hookLine.match(line); m.hasMatch()) {
      const QString hook = m.captured(1);
      // IPv6-only tables never see these datagrams.
      chain->Inbound = family != "ip6" && family != "arp" && family != "bridge" &&
                       (hook == "input" || hook == "prerouting" || hook == "ingress");
      // Any other family, such as ip, inet or netdev, can see IPv4 datagrams.
      chain->Policy = m.captured(2);
      continue;
    }
    // A "type" line that did not match the hook pattern carries no policy and is skipped. So is
    // every rule of a chain that is not inbound.
    if (!chain->Inbound || line.isEmpty() || line.startsWith("type ")) continue;
    const auto handleMatch = handle.match(line);
    // The "# handle N" suffix is cut off, so that it is neither matched nor shown. The number is
    // kept for the delete fix.
    const QString rule = handleMatch.hasMatch() ? line.left(handleMatch.capturedStart()) : line;
    const QString verdict = Verdict(rule);
    // The words after the verdict (reject with icmp ...) are no match.
    const QString matches = rule.left(rule.lastIndexOf(verdict));
    if (verdict.isEmpty() || !NftRuleMatches(matches, port)) continue;
    if (verdict == "accept") {
      chain->Accepted = true;
      continue;
    }
    if (chain->Accepted) continue;  // an earlier rule let it through
    // With a handle, the fix deletes the rule exactly. Without one, it inserts an accept at the
    // top of the chain.
    const QString where = QStringLiteral("%1 %2 %3").arg(chain->Family, chain->Table, chain->Name);
    findings.push_back(
        {"firewall", TLevel::Problem,
         QStringLiteral("nftables rule \"%1\" in chain %2 drops UDP datagrams to port %3").arg(rule, where).arg(port),
         handleMatch.hasMatch() ? QStringLiteral("nft delete rule %1 handle %2").arg(where, handleMatch.captured(1))
                                : QStringLiteral("nft insert rule %1 udp dport %2 accept").arg(where).arg(port)});
  }
  // Closes a chain left open when the text ends without its "}".
  closeChain();
  return findings;
}

// Reads iptables -S lines. A "-P INPUT" line sets whether INPUT drops by policy, and the last such
// line wins. The -A rules of input-side chains are walked in order. An ACCEPT that applies marks
// its chain, and a DROP or REJECT that applies in a chain not yet marked is reported. Other
// targets, including jumps to user chains, are passed over without being followed.
std::vector<TDoctorFinding> CheckIptablesRules(const QString& rules, std::uint16_t port) {
  std::vector<TDoctorFinding> findings;
  bool policyDrop = false;
  std::set<QString> accepted;  // chains in which a rule accepts the datagram before any drop
  for (const QString& raw : rules.split('\n')) {
    const QStringList words = raw.trimmed().split(' ', Qt::SkipEmptyParts);
    if (words.size() >= 3 && words[0] == "-P" && words[1] == "INPUT") policyDrop = words[2] == "DROP";
    if (words.size() < 2 || words[0] != "-A") continue;
    const QString chain = words[1];
    if (chain == "OUTPUT" || chain == "FORWARD" || chain == "POSTROUTING") continue;
    const int jump = int(words.indexOf("-j"));
    const QString target = jump >= 0 ? words.value(jump + 1) : QString();
    if (target.isEmpty() || !IptablesRuleMatches(words, port)) continue;
    if (target == "ACCEPT") {
      accepted.insert(chain);
      continue;
    }
    if ((target != "DROP" && target != "REJECT") || accepted.count(chain)) continue;
    // iptables deletes a rule when given the same specification with -D in place of -A, so the fix
    // is the rule's own words with that first word swapped.
    QStringList removal = words;
    removal[0] = "-D";
    findings.push_back(
        {"firewall", TLevel::Problem,
         QStringLiteral("iptables rule \"%1\" drops UDP datagrams to port %2").arg(raw.trimmed()).arg(port),
         QStringLiteral("iptables %1").arg(removal.join(' '))});
  }
  // Only an ACCEPT written in INPUT itself answers INPUT's drop policy. An ACCEPT in a user chain
  // does not.
  if (policyDrop && !accepted.count("INPUT"))
    findings.push_back({"firewall", TLevel::Problem,
                        QStringLiteral("iptables INPUT drops by policy, and no rule accepts UDP to port %1").arg(port),
                        QStringLiteral("iptables -I INPUT -p udp --dport %1 -j ACCEPT").arg(port)});
  return findings;
}

std::vector<TDoctorFinding> CheckRpFilter(const std::vector<TRpFilter>& interfaces, int all) {
  std::vector<TDoctorFinding> findings;
  for (const TRpFilter& i : interfaces) {
    // The strictest of the interface's value and the "all" value applies. For example, all=0 with
    // eth0=1 gives 1, which adds a Note. All=2 with eth0=1 gives 2, which is loose filtering and
    // adds nothing.
    const int effective = std::max(i.Value, all);
    if (effective != 1) continue;
    findings.push_back(
        {"rp_filter", TLevel::Note,
         QStringLiteral("%1 filters reverse paths strictly (rp_filter 1): a device that answers from "
                        "an address this host routes by another interface is dropped unseen")
             .arg(i.Interface),
         QStringLiteral("sysctl -w net.ipv4.conf.all.rp_filter=2 net.ipv4.conf.%1.rp_filter=2").arg(i.Interface)});
  }
  if (findings.empty())
    findings.push_back({"rp_filter", TLevel::Ok, "no interface filters reverse paths strictly", {}});
  return findings;
}

std::vector<TDoctorFinding> CheckReceiveBuffer(long long granted, std::optional<long long> rmemMax,
                                               std::size_t devices) {
  // Without a socket, what one would get: the kernel doubles what is asked, up to twice rmem_max.
  if (granted <= 0 && rmemMax) granted = 2 * std::min<long long>(*rmemMax, kFleetReceiveBufferBytes);
  // The limit text is put at the front of every message, whether or not rmem_max could be read.
  const QString limit = rmemMax ? QStringLiteral("net.core.rmem_max %1 bytes").arg(*rmemMax)
                                : QStringLiteral("net.core.rmem_max cannot be read here");
  if (granted <= 0) return {{"receive_buffer", TLevel::Note, limit + QStringLiteral(", and no socket was opened"), {}}};
  // Worked example: granted 425984 holds 425984 / 1280 = 332 answers. With 400 devices, needed is
  // 512000, which is more than granted, so a Problem results. Its fix asks for rmem_max (512000 +
  // 1) / 2 = 256000, because the kernel doubles the size that is asked for. Zero devices need 0
  // bytes and always give Ok.
  const long long holds = granted / kQueueBytesPerReply;
  const long long needed = (long long)(devices)*kQueueBytesPerReply;
  if (needed <= granted)
    return {{"receive_buffer",
             TLevel::Ok,
             QStringLiteral("%1: the receive queue of %2 bytes holds the answers of %3 devices, %4 answered")
                 .arg(limit)
                 .arg(granted)
                 .arg(holds)
                 .arg(devices),
             {}}};
  return {{"receive_buffer", TLevel::Problem,
           QStringLiteral("%1: the receive queue of %2 bytes holds the answers of about %3 devices, and %4 answered; "
                          "the rest of a burst is dropped")
               .arg(limit)
               .arg(granted)
               .arg(holds)
               .arg(devices),
           QStringLiteral("on the host (the limit is not per namespace): sysctl -w net.core.rmem_max=%1")
               .arg((needed + 1) / 2)}};
}

// A container, or a known namespace of its own, counts as apart. If neither is true and the
// namespace is unknown, only the "cannot tell" Note is given. If neither is true and the namespace
// is known, it is the host's own namespace and gives Ok. Apart gives one Note, worded by whether a
// default route exists.
std::vector<TDoctorFinding> CheckPlace(const TPlace& place) {
  std::vector<TDoctorFinding> findings;
  const bool apart = place.Container || place.OwnNamespace.value_or(false);
  if (!apart && !place.OwnNamespace) {
    findings.push_back({"namespace", TLevel::Note,
                        "cannot tell whether it runs in the host's own network namespace (PID 1's cannot be read)",
                        "run the doctor as root, or compare: readlink /proc/self/ns/net /proc/1/ns/net"});
    return findings;
  }
  if (!apart) {
    findings.push_back({"namespace", TLevel::Ok, "runs in the host's own network namespace", {}});
    return findings;
  }
  const QString where = place.Container ? QStringLiteral("inside a container (%1)").arg(place.ContainerHint)
                                        : QStringLiteral("in a network namespace of its own");
  if (place.DefaultRoute) {
    findings.push_back(
        {"namespace", TLevel::Note,
         where + QStringLiteral(": it sees only the segments its own interfaces are on; a device on the "
                                "host's network needs a bridged or host network"),
         QStringLiteral("docker run --network host ..., or a macvlan/bridge interface on the devices' segment")});
  } else {
    findings.push_back({"namespace", TLevel::Note,
                        where + QStringLiteral(" with no default route: only its connected segments and the routes it "
                                               "lists are reached"),
                        QStringLiteral("ip route add default via GATEWAY, or a route per segment: ip route add "
                                       "CIDR via ROUTER")});
  }
  return findings;
}

// For each answer, checks that the route this host would use back to the sender leaves by the
// interface the answer came in on. No route, or a different interface, is a Problem. Answers are
// also collected by address and by MAC to find duplicates. Routing Problems come in answer order,
// then shared addresses in address order, then shared MACs in MAC text order. Ok is given only
// when nothing was found.
std::vector<TDoctorFinding> CheckAnswers(const std::vector<TDoctorAnswer>& answers, const std::vector<TRoute>& routes) {
  std::vector<TDoctorFinding> findings;
  std::map<std::uint32_t, QStringList> macsAt;
  std::map<QString, QStringList> addressesOf;
  for (const TDoctorAnswer& a : answers) {
    const QString address = FleetAddressText(a.Address);
    // Each address and each MAC gets an entry, even for answers that are routed correctly. Only
    // distinct values are appended, so a repeated identical answer is not counted as a duplicate.
    if (!macsAt[a.Address].contains(a.Mac)) macsAt[a.Address] << a.Mac;
    if (!addressesOf[a.Mac].contains(address)) addressesOf[a.Mac] << address;
    const auto route = RouteTo(routes, a.Address);
    if (route && route->Interface == a.Interface) continue;
    const QString why = route ? QStringLiteral("this host routes %1 by %2, but it answered on %3")
                                    .arg(address, route->Interface, a.Interface)
                              : QStringLiteral("no route of this host reaches %1").arg(address);
    // Falls back to the interface name when the local mask is zero and no CIDR can be formed.
    const QString segment = a.LocalMask ? Cidr(a.LocalIp, a.LocalMask) : a.Interface;
    // The fix adds a /32 host route by the interface the answer came in on, so that the
    // set-network command can reach the device. It then removes that route again.
    findings.push_back(
        {"discovery", TLevel::Problem,
         QStringLiteral("device %1 answers from %2 on %3 (%4): %5; polls and settings sent to it go astray (a wrong "
                        "mask or subnet on the device)")
             .arg(a.Mac, address, a.Interface, a.Local, why),
         QStringLiteral("ip route add %1/32 dev %2; then velmora-cli set network FREE-ADDRESS-IN-%3 GATEWAY MASK "
                        "--device %1 --local %4; then ip route del %1/32 dev %2")
             .arg(address, a.Interface, segment, a.Local)});
  }
  for (const auto& [address, macs] : macsAt)
    if (macs.size() > 1)
      findings.push_back({"discovery", TLevel::Problem,
                          QStringLiteral("%1 devices answer from %2: %3")
                              .arg(macs.size())
                              .arg(FleetAddressText(address), macs.join(", ")),
                          QStringLiteral("with only one of them powered, give each its own address: velmora-cli set "
                                         "network FREE-ADDRESS GATEWAY MASK --device %1")
                              .arg(FleetAddressText(address))});
  // The fix names the last distinct address recorded for that MAC.
  for (const auto& [mac, addresses] : addressesOf)
    if (addresses.size() > 1)
      findings.push_back({"discovery", TLevel::Problem,
                          QStringLiteral("MAC %1 answers from %2 addresses: %3")
                              .arg(mac)
                              .arg(addresses.size())
                              .arg(addresses.join(", ")),
                          QStringLiteral("give all but one a MAC of its own: velmora-cli set mac NEW-MAC --device %1")
                              .arg(addresses.last())});
  if (findings.empty())
    findings.push_back(
        {"discovery",
         TLevel::Ok,
         QStringLiteral("%1 device(s) answered, each reachable where it answered from").arg(answers.size()),
         {}});
  return findings;
}

// The headline Problem always comes first and the off-or-unplugged Note always comes last, so at
// least two findings are returned. The causes in between are Notes. Three of them are read from
// `found`, so this must run after the other checks have produced their findings. The rest come
// from the routes to each target and from which local segments were asked.
std::vector<TDoctorFinding> CheckSilence(const TSilentDiscovery& asked,
                                         const std::vector<TInterfaceAddress>& interfaces,
                                         const std::vector<TRoute>& routes, const std::vector<TDoctorFinding>& found) {
  QStringList locals;
  for (const std::uint32_t local : asked.Locals) locals << FleetAddressText(local);
  std::vector<TDoctorFinding> findings{
      {"discovery",
       TLevel::Problem,
       QStringLiteral("no device answered the discovery from %1 within %2 ms; the likely causes follow")
           .arg(locals.isEmpty() ? QStringLiteral("no local address") : locals.join(QStringLiteral(", ")))
           .arg(asked.TimeoutMs),
       {}}};
  const auto cause = [&](const QString& text, const QString& fix) {
    findings.push_back({"discovery", TLevel::Note, text, fix});
  };
  // Matches both the check name and the level exactly. For example, an rp_filter Ok finding does
  // not count.
  const auto foundIn = [&](const char* check, TLevel level) {
    return std::any_of(found.begin(), found.end(),
                       [&](const TDoctorFinding& f) { return f.Check == QLatin1String(check) && f.Level == level; });
  };
  if (foundIn("host_port", TLevel::Problem))
    cause("another process holds the host port (see host_port above): the answers go to it", {});
  if (foundIn("firewall", TLevel::Problem))
    cause("a firewall rule of this host drops the answers (see firewall above)", {});
  // Strict filtering only matters here when there is more than one interface for an answer to come
  // in by.
  if (foundIn("rp_filter", TLevel::Note) && interfaces.size() > 1)
    cause(
        "strict reverse-path filtering (see rp_filter above) drops an answer that comes in by another interface "
        "than the route back to its sender",
        {});

  for (const TDiscoveryTarget& target : asked.Targets) {
    // Only the first address of a target is routed. For a scan, that is the start of its range.
    const auto route = RouteTo(routes, target.First);
    if (!route) {
      cause(QStringLiteral("no route of this host reaches %1: the request could not leave").arg(target.Text),
            QStringLiteral("ip route add NETWORK/PREFIX via ROUTER (the router towards %1)").arg(target.Text));
      continue;
    }
    // A zero gateway means the route is a connected segment, so no router cause is added for it.
    if (!route->Gateway) continue;  // on a segment of this host: the devices' side is all that is left
    const QString router =
        QStringLiteral("the router %1 (route %2 by %3)")
            .arg(FleetAddressText(route->Gateway), Cidr(route->Destination, route->Mask), route->Interface);
    // --broadcast takes one address; --scan a range, always written with its prefix.
    if (target.Text.contains('/')) {
      cause(QStringLiteral("%1 is reached through %2: a router or firewall on the way may drop the requests or "
                           "the answers")
                .arg(target.Text, router),
            QStringLiteral("on %1: allow UDP from this host to port %2 and from port %2 back")
                .arg(FleetAddressText(route->Gateway))
                .arg(DevicePortNumber));
      continue;
    }
    // The route's own network, when the broadcast is its broadcast address, is what a scan must cover.
    const bool whole = route->Mask && PrefixLength(route->Mask) >= kWidestScanPrefix &&
                       target.First == (route->Destination | ~route->Mask);
    cause(QStringLiteral("%1 lies behind %2: a router drops directed broadcasts unless it is told to forward them")
              .arg(target.Text, router),
          QStringLiteral("on each router on the way: sysctl -w net.ipv4.conf.all.bc_forwarding=1 "
                         "net.ipv4.conf.IFACE.bc_forwarding=1 (IFACE: its interface on the devices' segment); or ask "
                         "every address instead: --scan %1")
              .arg(whole ? Cidr(route->Destination, route->Mask) : QStringLiteral("CIDR")));
  }

  if (!asked.LocalBroadcast) {
    cause("the local segments were not asked (--no-local-broadcast)",
          "leave out --no-local-broadcast to broadcast on them too");
  } else {
    QStringList unasked;
    // An interface counts as asked only when its exact address is in asked.Locals.
    for (const TInterfaceAddress& i : interfaces)
      if (std::find(asked.Locals.begin(), asked.Locals.end(), i.Address) == asked.Locals.end())
        unasked << QStringLiteral("%1 (%2)").arg(i.Interface, Cidr(i.Address, i.Mask));
    if (!unasked.isEmpty())
      cause(QStringLiteral("only the segments of %1 were asked; %2 not: the devices may be on another interface")
                .arg(locals.join(QStringLiteral(", ")), unasked.join(QStringLiteral(", "))),
            "leave out --local, or add --local ADDRESS of that interface");
    // With no scan or broadcast targets, only connected segments were asked.
    if (asked.Targets.empty())
      cause("a broadcast does not cross a router: devices on a segment behind one were not asked",
            "--scan CIDR of their segment, or --broadcast ADDRESS where the routers forward directed broadcasts");
  }
  cause(QStringLiteral("what this host cannot see: the devices are off or unplugged, or report to another host "
                       "port than %1")
            .arg(asked.HostPort),
        "check their power and cabling; --port PORT for the port they report to");
  return findings;
}
