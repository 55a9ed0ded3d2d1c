// SPDX-License-Identifier: GPL-3.0-or-later
// The doctor's checks on tables of what they read: /proc/net/udp and /proc/net/route, firewall
// rule listings, rp_filter, rmem_max, where the program runs, and the answers of one discovery.
#include "cli/DoctorChecks.h"
#include "fleet/DiscoveryTargets.h"
#include "fleet/FleetEngine.h"

#include <QtTest>

// Registers the answer vector with Qt's meta-type system, which QTest::addColumn and QFETCH
// require for a column of that type.
Q_DECLARE_METATYPE(std::vector<TDoctorAnswer>)

namespace {

using TLevel = TDoctorFinding::TLevel;

// Packs four octets into a host-order address with the first octet highest, so Ip(192, 168, 77, 2)
// is 0xC0A84D02.
constexpr std::uint32_t Ip(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

// Whether `text` holds each part of `said` (parts joined by " … "), in that order.
bool Says(const QString& text, const QString& said) {
  // Each part is searched for from where the previous match ended, so the parts must appear in
  // order and must not overlap. "a … b" holds in "xa, yb" but not in "b, a".
  qsizetype at = 0;
  for (const QString& part : said.split(QStringLiteral(" … "))) {
    at = text.indexOf(part, at);
    if (at < 0) return false;
    at += part.size();
  }
  return true;
}

// Keeps only Problem-level findings and joins each one's text and fix with " => ", so one
// expectation can cover both a problem and its remedy.
QStringList Problems(const std::vector<TDoctorFinding>& findings) {
  QStringList texts;
  for (const TDoctorFinding& f : findings)
    if (f.Level == TLevel::Problem) texts << f.Text + QStringLiteral(" => ") + f.Fix;
  return texts;
}

// As the kernel prints them: a pc at 192.168.77.2 with a route to a segment behind a router.
const QString kRoutes = QStringLiteral(
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
    "eth0\t004DA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth0\t0000140A\t014DA8C0\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
    "eth1\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n");

const QString kUdp = QStringLiteral(
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer "
    "drops\n"
    "  101: 00000000:08AE 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4242 2 "
    "0000000000000000 0\n"
    "  102: 024DA8C0:0D05 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4343 2 "
    "0000000000000000 0\n"
    "  103: 0A4DA8C0:08AE 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 4444 2 "
    "0000000000000000 0\n");

// Wraps a chain body in an nft listing: table FAMILY filter, chain "in", at HOOK. A body starting
// with the marker POLICY-DROP gets policy drop and loses the marker; any other body gets policy
// accept. These names are what the expected fixes quote, as in "inet filter in handle 4".
QString Nft(const QString& chainBody, const QString& hook = "input", const QString& family = "inet") {
  return QStringLiteral(
             "table %1 filter { # handle 1\n\tchain in { # handle 1\n\t\ttype filter hook %2 priority "
             "filter; policy %3;\n%4\t}\n}\n")
      .arg(family, hook, chainBody.startsWith("POLICY-DROP") ? "drop" : "accept",
           QString(chainBody).remove("POLICY-DROP"));
}

}  // namespace

class TDoctorChecksTest : public QObject {
  Q_OBJECT

 private slots:
  // Ports come back in decimal from the hex fields of the listing: 08AE is 2222 and 0D05 is 3333.
  void procNetUdp_givesAddressesPortsAndInodes() {
    const auto sockets = ParseProcNetUdp(kUdp);
    QCOMPARE(sockets.size(), std::size_t(3));
    QCOMPARE(FleetAddressText(sockets[0].Local), QStringLiteral("0.0.0.0"));
    QCOMPARE(sockets[0].Port, std::uint16_t(2222));
    QCOMPARE(sockets[0].Inode, std::uint64_t(4242));
    QCOMPARE(FleetAddressText(sockets[1].Local), QStringLiteral("192.168.77.2"));
    QCOMPARE(sockets[1].Port, std::uint16_t(3333));
    QCOMPARE(FleetAddressText(sockets[2].Local), QStringLiteral("192.168.77.10"));
  }

  void hostPort_namesWhoHoldsIt_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("local");  // the fleet's local address, empty for all
    QTest::addColumn<QStringList>("said");
    QTest::newRow("held on 0.0.0.0") << 2222 << "192.168.77.2"
                                     << QStringList{
                                            "UDP port 2222 on 0.0.0.0 is held by process 77 (velmora-device)"
                                            " … => stop it: kill 77"};
    QTest::newRow("held on another local address")
        << 2222 << "192.168.77.2" << QStringList{"UDP port 2222 on 0.0.0.0 is held by process 77"};
    // With no local address given, every socket on the port clashes. Inode 4444 matches no known
    // process, so that holder is reported as unseen.
    QTest::newRow("held on the address, every local") << 2222 << ""
                                                      << QStringList{"on 0.0.0.0",
                                                                     "on 192.168.77.10 is held by a process "
                                                                     "this user cannot see (socket inode 4444)"};
    // No socket holds 2223, so there is no problem.
    QTest::newRow("free") << 2223 << "" << QStringList{};
  }
  void hostPort_namesWhoHoldsIt() {
    QFETCH(int, port);
    QFETCH(QString, local);
    QFETCH(QStringList, said);
    std::vector<std::uint32_t> locals;
    if (!local.isEmpty()) locals.push_back(Ip(192, 168, 77, 2));
    const QStringList problems =
        Problems(CheckHostPort(ParseProcNetUdp(kUdp), {{4242, 77, "velmora-device"}}, std::uint16_t(port), locals));
    QCOMPARE(problems.size(), said.size());
    for (int i = 0; i < said.size(); ++i) QVERIFY2(Says(problems[i], said[i]), qPrintable(problems[i]));
  }

  void routes_takeTheLongestPrefix_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("interface");  // empty: no route
    QTest::newRow("on the segment") << "192.168.77.10"
                                    << "eth0";
    QTest::newRow("behind the router") << "10.20.0.129"
                                       << "eth0";
    QTest::newRow("the wider route") << "10.30.0.5"
                                     << "eth1";
    QTest::newRow("no route") << "172.16.0.1"
                              << "";
  }
  // A missing route compares as an empty interface name.
  void routes_takeTheLongestPrefix() {
    QFETCH(QString, address);
    QFETCH(QString, interface);
    const QStringList octets = address.split('.');
    const auto route = RouteTo(ParseProcNetRoute(kRoutes),
                               Ip(octets[0].toInt(), octets[1].toInt(), octets[2].toInt(), octets[3].toInt()));
    QCOMPARE(route ? route->Interface : QString(), interface);
  }

  // A dropping rule that has a handle is fixed by deleting that handle. The handle-less range
  // reject and a drop policy are fixed by inserting an accept for 2222. Rows with an empty fix
  // expect no problem: another port, a negated port, tcp, icmp, invalid-only, loopback-only, an
  // earlier accept, the output hook, an ip6 table.
  void nftRules_thatDropTheHostPortAreFound_data() {
    QTest::addColumn<QString>("ruleset");
    QTest::addColumn<QString>("fix");  // empty: nothing is dropped
    QTest::newRow("udp dport drop") << Nft("\t\tudp dport 2222 drop # handle 4\n")
                                    << "nft delete rule inet filter in handle 4";
    QTest::newRow("counted, in a set") << Nft("\t\tudp dport { 53, 2222 } counter packets 3 bytes 99 drop # handle 5\n")
                                       << "handle 5";
    QTest::newRow("a range, rejected") << Nft("\t\tudp dport 2000-3000 reject with icmp port-unreachable\n")
                                       << "nft insert rule inet filter in udp dport 2222 accept";
    QTest::newRow("all udp") << Nft("\t\tmeta l4proto udp drop # handle 7\n") << "handle 7";
    QTest::newRow("from the devices' port") << Nft("\t\tudp sport 3333 drop # handle 8\n") << "handle 8";
    // A bare drop in a prerouting chain of an ip table counts as well, since it drops the port
    // along with everything else.
    QTest::newRow("everything, in prerouting") << Nft("\t\tdrop # handle 9\n", "prerouting", "ip") << "handle 9";
    QTest::newRow("policy drop") << Nft("POLICY-DROP\t\tct state established,related accept\n")
                                 << "nft insert rule inet filter in udp dport 2222 accept";
    QTest::newRow("another port") << Nft("\t\tudp dport 3333 drop\n") << "";
    QTest::newRow("not this port") << Nft("\t\tudp dport != 2222 drop\n") << "";
    QTest::newRow("tcp") << Nft("\t\ttcp dport 2222 drop\n") << "";
    QTest::newRow("icmp") << Nft("\t\ticmp type echo-request drop\n") << "";
    // The layout iptables-nft writes, with an extra meta l4proto match, is still recognised, and
    // the fix keeps family ip.
    QTest::newRow("as iptables-nft writes it")
        << Nft("\t\tmeta l4proto udp udp dport 2222 counter packets 0 bytes 0 drop # handle 3\n", "input", "ip")
        << "nft delete rule ip filter in handle 3";
    QTest::newRow("invalid only") << Nft("\t\tct state invalid drop\n") << "";
    QTest::newRow("loopback only") << Nft("\t\tiifname \"lo\" drop\n") << "";
    QTest::newRow("accepted first") << Nft("\t\tudp dport 2222 accept\n\t\tudp dport 2222 drop\n") << "";
    QTest::newRow("policy drop, accepted") << Nft("POLICY-DROP\t\tudp dport 2222 accept\n") << "";
    QTest::newRow("output chain") << Nft("\t\tudp dport 2222 drop\n", "output") << "";
    QTest::newRow("ip6 table") << Nft("\t\tudp dport 2222 drop\n", "input", "ip6") << "";
  }
  // At most one problem is expected, and its text must contain the fix.
  void nftRules_thatDropTheHostPortAreFound() {
    QFETCH(QString, ruleset);
    QFETCH(QString, fix);
    const QStringList problems = Problems(CheckNftRuleset(ruleset, 2222));
    QCOMPARE(problems.size(), fix.isEmpty() ? 0 : 1);
    if (!fix.isEmpty()) QVERIFY2(problems[0].contains(fix), qPrintable(problems[0]));
  }

  // Rules in iptables -S form. A found rule's fix is the same line with -A turned into -D. A DROP
  // policy with no accept for 2222 gets an insert. The empty rows are an accept under a drop
  // policy, tcp, a negated port and the FORWARD chain.
  void iptablesRules_thatDropTheHostPortAreFound_data() {
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("fix");
    QTest::newRow("dport drop") << "-P INPUT ACCEPT\n-A INPUT -p udp -m udp --dport 2222 -j DROP\n"
                                << "iptables -D INPUT -p udp -m udp --dport 2222 -j DROP";
    QTest::newRow("range reject") << "-A INPUT -p udp -m udp --dport 2000:3000 -j REJECT\n"
                                  << "-D INPUT";
    QTest::newRow("multiport") << "-A INPUT -p udp -m multiport --dports 53,2222 -j DROP\n"
                               << "--dports 53,2222";
    QTest::newRow("all of it") << "-A INPUT -j DROP\n"
                               << "iptables -D INPUT -j DROP";
    QTest::newRow("policy drop") << "-P INPUT DROP\n-A INPUT -i lo -j ACCEPT\n"
                                 << "iptables -I INPUT -p udp --dport 2222 -j ACCEPT";
    QTest::newRow("policy drop, accepted") << "-P INPUT DROP\n-A INPUT -p udp --dport 2222 -j ACCEPT\n"
                                           << "";
    QTest::newRow("tcp") << "-A INPUT -p tcp --dport 2222 -j DROP\n"
                         << "";
    QTest::newRow("negated port") << "-A INPUT -p udp ! --dport 2222 -j DROP\n"
                                  << "";
    QTest::newRow("forward") << "-A FORWARD -p udp --dport 2222 -j DROP\n"
                             << "";
  }
  void iptablesRules_thatDropTheHostPortAreFound() {
    QFETCH(QString, rules);
    QFETCH(QString, fix);
    const QStringList problems = Problems(CheckIptablesRules(rules, 2222));
    QCOMPARE(problems.size(), fix.isEmpty() ? 0 : 1);
    if (!fix.isEmpty()) QVERIFY2(problems[0].contains(fix), qPrintable(problems[0]));
  }

  // Each variant copies `good` and changes its address and MAC. routed lies behind the router
  // route, stray has no route, otherWay is routed by eth1 though it answered on eth0, twin shares
  // good's address with another MAC, and clone shares routed's MAC at another address.
  void answers_fromUnroutedAddressesAndDuplicates_data() {
    QTest::addColumn<std::vector<TDoctorAnswer>>("answers");
    QTest::addColumn<QStringList>("said");
    const TDoctorAnswer good{Ip(192, 168, 77, 10), "0A1B2C3D4E5F", "192.168.77.2",
                             Ip(192, 168, 77, 2),  "eth0",         Ip(255, 255, 255, 0)};
    TDoctorAnswer routed = good;
    routed.Address = Ip(10, 20, 0, 129);
    routed.Mac = "027720000001";
    TDoctorAnswer stray = good;
    stray.Address = Ip(172, 16, 9, 5);
    stray.Mac = "027799000001";
    TDoctorAnswer otherWay = good;
    otherWay.Address = Ip(10, 30, 0, 5);
    otherWay.Mac = "027799000002";
    TDoctorAnswer twin = good;
    twin.Mac = "0A1B2C3D4E60";
    TDoctorAnswer clone = routed;
    clone.Address = Ip(192, 168, 77, 11);
    QTest::newRow("all reachable") << std::vector{good, routed} << QStringList{};
    // The fix adds a host route to the stray address on the interface it answered on, then moves
    // the device to a free address in that interface's /24.
    QTest::newRow("no route") << std::vector{good, stray}
                              << QStringList{
                                     "device 027799000001 answers from 172.16.9.5 on eth0 (192.168.77.2): no "
                                     "route of this host reaches 172.16.9.5 … => ip route add 172.16.9.5/32 dev eth0; "
                                     "then velmora-cli set network FREE-ADDRESS-IN-192.168.77.0/24 GATEWAY MASK "
                                     "--device 172.16.9.5 --local 192.168.77.2"};
    QTest::newRow("routed by another interface")
        << std::vector{otherWay} << QStringList{"this host routes 10.30.0.5 by eth1, but it answered on eth0"};
    QTest::newRow("one address, two MACs")
        << std::vector{good, twin} << QStringList{"2 devices answer from 192.168.77.10: 0A1B2C3D4E5F, 0A1B2C3D4E60"};
    QTest::newRow("one MAC, two addresses")
        << std::vector{routed, clone}
        << QStringList{
               "MAC 027720000001 answers from 2 addresses: 10.20.0.129, 192.168.77.11 => give all but one a MAC "
               "of its own: velmora-cli set mac NEW-MAC --device 192.168.77.11"};
  }
  void answers_fromUnroutedAddressesAndDuplicates() {
    QFETCH(std::vector<TDoctorAnswer>, answers);
    QFETCH(QStringList, said);
    const QStringList problems = Problems(CheckAnswers(answers, ParseProcNetRoute(kRoutes)));
    QCOMPARE(problems.size(), said.size());
    for (int i = 0; i < said.size(); ++i) QVERIFY2(Says(problems[i], said[i]), qPrintable(problems[i]));
  }

  // eth0 and eth1 on different segments raise no problem, and the first finding describes eth0.
  // Adding wlan0 on eth0's /24 makes one problem naming both. An empty list is a problem too.
  void interfaces_onOneSegmentAreAProblem() {
    const std::vector<TInterfaceAddress> one{{"eth0", Ip(192, 168, 77, 2), Ip(255, 255, 255, 0), Ip(192, 168, 77, 255)},
                                             {"eth1", Ip(10, 20, 0, 2), Ip(255, 255, 255, 0), Ip(10, 20, 0, 255)}};
    QCOMPARE(Problems(CheckInterfaces(one)).size(), 0);
    QCOMPARE(CheckInterfaces(one)[0].Text,
             QStringLiteral("eth0: 192.168.77.2 mask 255.255.255.0, broadcast 192.168.77.255"));
    auto two = one;
    two.push_back({"wlan0", Ip(192, 168, 77, 30), Ip(255, 255, 255, 0), Ip(192, 168, 77, 255)});
    const QStringList problems = Problems(CheckInterfaces(two));
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].contains("2 interfaces are on 192.168.77.0/24 (eth0, wlan0)"), qPrintable(problems[0]));
    QCOMPARE(Problems(CheckInterfaces({})).size(), 1);
  }

  // With the limit readable and granted 0, 212992 is enough for 50 devices but not for 1000, and 4
  // MiB is enough for 1000. With the limit unknown, the granted size decides: 425984 is too little
  // for 1000, and 8 MiB is enough. The fix raises net.core.rmem_max.
  void receiveBuffer_againstTheFleetsSize_data() {
    QTest::addColumn<qlonglong>("granted");
    QTest::addColumn<qlonglong>("rmemMax");  // -1: cannot be read
    QTest::addColumn<int>("devices");
    QTest::addColumn<bool>("problem");
    QTest::newRow("default, small fleet") << 0LL << 212992LL << 50 << false;
    QTest::newRow("default, a thousand") << 0LL << 212992LL << 1000 << true;
    QTest::newRow("4 MiB, a thousand") << 0LL << 4194304LL << 1000 << false;
    QTest::newRow("granted small, limit unknown") << 425984LL << -1LL << 1000 << true;
    QTest::newRow("granted 8 MiB, limit unknown") << 8388608LL << -1LL << 1000 << false;
  }
  void receiveBuffer_againstTheFleetsSize() {
    QFETCH(qlonglong, granted);
    QFETCH(qlonglong, rmemMax);
    QFETCH(int, devices);
    QFETCH(bool, problem);
    // A limit of -1 becomes nullopt, which stands for a limit that could not be read.
    const QStringList problems = Problems(CheckReceiveBuffer(
        granted, rmemMax < 0 ? std::nullopt : std::optional<long long>(rmemMax), std::size_t(devices)));
    QCOMPARE(problems.size(), problem ? 1 : 0);
    if (problem) QVERIFY2(problems[0].contains("sysctl -w net.core.rmem_max="), qPrintable(problems[0]));
  }

  // No answer at all is a problem, and what this host shows of its causes follows it.
  void silence_isAProblemWithTheCausesInSight_data() {
    QTest::addColumn<QStringList>("targets");  // --broadcast ADDRESS or --scan CIDR
    QTest::addColumn<bool>("localBroadcast");
    QTest::addColumn<bool>("everyInterface");  // asked from eth0 and eth1, not from eth0 alone
    QTest::addColumn<QStringList>("found");    // the other checks' findings: "CHECK LEVEL"
    QTest::addColumn<QStringList>("said");     // each finding after the problem, in order
    // Every row ends with this note: the causes still possible once nothing the host shows
    // explains the silence.
    const QString unseen = "the devices are off or unplugged, or report to another host port than 2222";
    QTest::newRow("directed broadcast behind a router")
        << QStringList{"10.20.0.255"} << false << false << QStringList{}
        << QStringList{
               "10.20.0.255 lies behind the router 192.168.77.1 (route 10.20.0.0/24 by eth0): a router "
               "drops directed broadcasts … => … bc_forwarding=1 … --scan 10.20.0.0/24",
               "the local segments were not asked (--no-local-broadcast)", unseen};
    // Each unroutable target gets its own note, in the order the targets were given.
    QTest::newRow("no route to the target")
        << QStringList{"172.16.0.255", "172.17.0.0/24"} << false << true << QStringList{}
        << QStringList{"no route of this host reaches 172.16.0.255", "no route of this host reaches 172.17.0.0/24",
                       "the local segments were not asked", unseen};
    // A scan through the router gets one note on the router. Since the local segments were asked
    // from every interface, no other note comes before the closing one.
    QTest::newRow("scan through a router")
        << QStringList{"10.20.0.0/24"} << true << true << QStringList{}
        << QStringList{"10.20.0.0/24 is reached through the router 192.168.77.1 … => on 192.168.77.1: allow UDP",
                       unseen};
    QTest::newRow("scan of a connected segment")
        << QStringList{"10.0.0.0/24"} << true << true << QStringList{} << QStringList{unseen};
    QTest::newRow("another interface not asked")
        << QStringList{} << true << false << QStringList{}
        << QStringList{"only the segments of 192.168.77.2 were asked; eth1 (10.0.0.0/8) not",
                       "a broadcast does not cross a router", unseen};
    // Each earlier problem or note becomes a note pointing at it, in the order given. An ok
    // finding adds nothing.
    QTest::newRow("a taken port, a firewall rule, strict rp_filter")
        << QStringList{} << true << true
        << QStringList{"host_port problem", "firewall problem", "rp_filter note", "firewall ok"}
        << QStringList{"another process holds the host port (see host_port above)",
                       "a firewall rule of this host drops the answers", "strict reverse-path filtering",
                       "a broadcast does not cross a router", unseen};
    QTest::newRow("firewall fine") << QStringList{} << true << true << QStringList{"firewall ok", "host_port ok"}
                                   << QStringList{"a broadcast does not cross a router", unseen};
  }
  void silence_isAProblemWithTheCausesInSight() {
    QFETCH(QStringList, targets);
    QFETCH(bool, localBroadcast);
    QFETCH(bool, everyInterface);
    QFETCH(QStringList, found);
    QFETCH(QStringList, said);
    const std::vector<TInterfaceAddress> interfaces{
        {"eth0", Ip(192, 168, 77, 2), Ip(255, 255, 255, 0), Ip(192, 168, 77, 255)},
        {"eth1", Ip(10, 0, 0, 5), Ip(255, 0, 0, 0), Ip(10, 255, 255, 255)}};
    TSilentDiscovery asked{{Ip(192, 168, 77, 2)}, localBroadcast, {}, 2222, 500};
    if (everyInterface) asked.Locals.push_back(Ip(10, 0, 0, 5));
    for (const QString& target : targets)
      asked.Targets.push_back(target.contains('/') ? ScanTarget(target) : BroadcastTarget(target));
    std::vector<TDoctorFinding> before;
    // Each "CHECK LEVEL" string becomes an earlier finding named CHECK, with its level taken from
    // the last word. Any word other than problem or note counts as ok.
    for (const QString& f : found)
      before.push_back({f.section(' ', 0, 0),
                        f.endsWith("problem") ? TLevel::Problem
                        : f.endsWith("note")  ? TLevel::Note
                                              : TLevel::Ok,
                        "before",
                        {}});
    const auto findings = CheckSilence(asked, interfaces, ParseProcNetRoute(kRoutes), before);
    // Exactly one problem is expected and it comes first. Everything after it must be a note,
    // compared one by one in order.
    QCOMPARE(Problems(findings).size(), 1);
    QCOMPARE(int(findings[0].Level), int(TLevel::Problem));
    QVERIFY2(findings[0].Text.startsWith(QStringLiteral("no device answered the discovery from 192.168.77.2%1 within "
                                                        "500 ms")
                                             .arg(everyInterface ? ", 10.0.0.5" : "")),
             qPrintable(findings[0].Text));
    QStringList notes;
    for (std::size_t i = 1; i < findings.size(); ++i) {
      QCOMPARE(int(findings[i].Level), int(TLevel::Note));
      notes << findings[i].Text + QStringLiteral(" => ") + findings[i].Fix;
    }
    QVERIFY2(notes.size() == said.size(), qPrintable(notes.join('\n')));
    for (int i = 0; i < said.size(); ++i) QVERIFY2(Says(notes[i], said[i]), qPrintable(notes[i]));
  }

  void rpFilterAndPlace_areNotesNotProblems() {
    // eth1's own value of 2 keeps it out of the finding, so only eth0 is named, and its fix sets
    // that interface alone to 2.
    const auto strict = CheckRpFilter({{"eth0", 0}, {"eth1", 2}}, 1);
    QCOMPARE(strict.size(), std::size_t(1));  // "all" 1 makes eth0 strict; eth1's own 2 is the larger
    QCOMPARE(int(strict[0].Level), int(TLevel::Note));
    QVERIFY(strict[0].Fix.contains("net.ipv4.conf.eth0.rp_filter=2"));
    // An interface set to 2 under an "all" of 0 is ok.
    QCOMPARE(int(CheckRpFilter({{"eth0", 2}}, 0)[0].Level), int(TLevel::Ok));
    const auto alone = CheckPlace({false, {}, true, false});
    QCOMPARE(int(alone[0].Level), int(TLevel::Note));
    QVERIFY(alone[0].Text.contains("no default route"));
    QCOMPARE(int(CheckPlace({false, {}, false, true})[0].Level), int(TLevel::Ok));
    // Not knowing is said as such, never as the host's own namespace.
    const auto unknown = CheckPlace({false, {}, std::nullopt, true});
    QCOMPARE(int(unknown[0].Level), int(TLevel::Note));
    QVERIFY(unknown[0].Text.startsWith("cannot tell"));
    // When the first field is true, the path given in the second is named as the container's mark.
    QVERIFY(CheckPlace({true, "/.dockerenv", std::nullopt, true})[0].Text.contains("container (/.dockerenv)"));
  }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication without a GUI before running the tests.
QTEST_GUILESS_MAIN(TDoctorChecksTest)
#include "tst_doctor_checks.moc"
