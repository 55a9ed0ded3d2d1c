// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Doctor.h"

#include "cli/DoctorChecks.h"
#include "common/ExitStatus.h"
#include "fleet/FleetEngine.h"
#include "fleet/FleetReach.h"
#include "net/LocalInterfaces.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

using TLevel = TDoctorFinding::TLevel;

// /proc files are small; this bounds a read that a broken file system could make endless.
constexpr qint64 kMaxProcFile = 16 * 1024 * 1024;

// An unopenable file gives an empty string. Callers then parse "", so toInt yields 0 for an
// rp_filter and the route and UDP tables parse empty.
QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(kMaxProcFile));
}

// An address the interface lacks (no mask, no broadcast) becomes 0 in the interface list.
std::uint32_t HostOrder(const std::optional<TIpv4Address>& address) { return address ? address->HostOrder() : 0; }

// Only interfaces that are up and not loopback are listed. There is one entry per address, so an
// interface with two addresses appears twice.
std::vector<TInterfaceAddress> Interfaces() {
  std::vector<TInterfaceAddress> addresses;
  for (const TLocalAddress& a : LocalIpv4Addresses(IsUpAndNotLoopback))
    addresses.push_back({a.Interface, a.Address.HostOrder(), HostOrder(a.Mask), HostOrder(a.Broadcast)});
  return addresses;
}

// The output of a program, or none when it is not installed or fails.
std::optional<QString> Output(const QString& program, const QStringList& arguments) {
  // The PATH is searched first, then /usr/sbin and /sbin, which a PATH may leave out. That matters
  // for nft and iptables.
  QString path = QStandardPaths::findExecutable(program);
  if (path.isEmpty()) path = QStandardPaths::findExecutable(program, {"/usr/sbin", "/sbin"});
  if (path.isEmpty()) return std::nullopt;
  QProcess process;
  process.start(path, arguments);
  // A program that cannot start, that runs past five seconds, that crashes or that exits nonzero
  // yields no output. It is killed and waited for briefly, so that it is not left running behind
  // the QProcess.
  if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    process.kill();
    process.waitForFinished(1000);
    return std::nullopt;
  }
  return QString::fromUtf8(process.readAllStandardOutput());
}

std::vector<TDoctorFinding> Firewall(std::uint16_t port) {
  std::vector<TDoctorFinding> findings;
  bool read = false;
  // When nft's ruleset can be read, it is checked first, and `read` records that some rules were
  // seen.
  if (const auto ruleset = Output(QStringLiteral("nft"), {"-a", "list", "ruleset"})) {
    read = true;
    const auto found = CheckNftRuleset(*ruleset, port);
    findings.insert(findings.end(), found.begin(), found.end());
  }
  // iptables on nftables shows its rules in the ruleset above already, when that could be read.
  const auto version = Output(QStringLiteral("iptables"), {"-V"});
  // iptables is consulted when nft could not be read, or when `iptables -V` does not name
  // nf_tables. Those are the legacy rules that nft's ruleset does not hold.
  if (version && (!read || !version->contains("nf_tables"))) {
    if (const auto rules = Output(QStringLiteral("iptables"), {"-S"})) {
      read = true;
      const auto found = CheckIptablesRules(*rules, port);
      findings.insert(findings.end(), found.begin(), found.end());
    }
  }
  // There are three outcomes: no rules readable gives a note, rules read with nothing found gives
  // one Ok finding, and otherwise the findings of the checks stand alone.
  if (!read)
    findings.push_back({"firewall", TLevel::Note,
                        "could not read the firewall's rules (nft and iptables missing, or not allowed)",
                        "run the doctor as root, or: sudo nft list ruleset"});
  else if (findings.empty())
    findings.push_back(
        {"firewall", TLevel::Ok, QStringLiteral("no firewall rule drops UDP datagrams to port %1").arg(port), {}});
  return findings;
}

// Whether this process's network namespace is one that `ip netns add` bound under /run/netns.
bool IsNamedNetworkNamespace() {
  // `ip netns add` bind-mounts the namespace under /run/netns. An entry with the same device and
  // inode as /proc/self/ns/net is therefore this process's namespace.
  struct stat self {};
  if (stat("/proc/self/ns/net", &self) != 0) return false;
  const QDir named(QStringLiteral("/run/netns"));
  for (const QString& name : named.entryList(QDir::Files | QDir::System)) {
    struct stat bound {};
    if (stat(QFile::encodeName(named.filePath(name)).constData(), &bound) == 0 && bound.st_ino == self.st_ino &&
        bound.st_dev == self.st_dev)
      return true;
  }
  return false;
}

TPlace Place(const std::vector<TRoute>& routes) {
  TPlace place;
  // The marker files are tried before PID 1's cgroup, and the first match wins. ContainerHint
  // records which evidence was found, so the finding can name it.
  if (QFile::exists(QStringLiteral("/.dockerenv")))
    place.Container = true, place.ContainerHint = QStringLiteral("/.dockerenv");
  else if (QFile::exists(QStringLiteral("/run/.containerenv")))
    place.Container = true, place.ContainerHint = QStringLiteral("/run/.containerenv");
  else
    for (const char* word : {"docker", "lxc", "kubepods", "containerd", "libpod"})
      if (ReadText(QStringLiteral("/proc/1/cgroup")).contains(QLatin1String(word))) {
        place.Container = true;
        place.ContainerHint = QStringLiteral("/proc/1/cgroup names %1").arg(QLatin1String(word));
        break;
      }
  const QString own = QFile::symLinkTarget(QStringLiteral("/proc/self/ns/net"));
  const QString first = QFile::symLinkTarget(QStringLiteral("/proc/1/ns/net"));
  // The link targets name the namespaces. A target different from PID 1's means this process has a
  // namespace of its own. If either link cannot be read, OwnNamespace keeps its default.
  if (!own.isEmpty() && !first.isEmpty()) place.OwnNamespace = own != first;
  // Where PID 1 is hidden (a sandbox, another PID namespace), a namespace `ip netns` named is still
  // known to be one of its own.
  if (!place.OwnNamespace && IsNamedNetworkNamespace()) place.OwnNamespace = true;
  // A default route is any route whose mask is 0.
  for (const TRoute& route : routes) place.DefaultRoute = place.DefaultRoute || route.Mask == 0;
  return place;
}

// One discovery with the engine, as the fleet commands would run it.
std::vector<TDoctorFinding> Discovery(const TFleetCommand& command, const std::vector<TInterfaceAddress>& interfaces,
                                      const std::vector<TRoute>& routes, const std::vector<TDoctorFinding>& found,
                                      std::size_t& answered, int& granted) {
  TFleetEngine::TOptions options{.LocalAddresses = command.Locals, .HostPort = command.HostPort};
  ApplyReach(command.Reach, nullptr, options);
  TFleetEngine engine(std::move(options));
  // When the engine cannot open, this is the only finding. `answered` and `granted` then keep the
  // caller's zeros, which CheckReceiveBuffer gets.
  if (const QString error = engine.Open(); !error.isEmpty())
    return {{"discovery", TLevel::Problem, QStringLiteral("no discovery could be sent: %1").arg(error),
             "fix the host port or --local first (see above)"}};
  // The granted buffer size is known only once Open has bound the socket.
  granted = engine.ReceiveBufferBytes();
  QEventLoop loop;
  // The loop runs until the engine reports that the discovery's time is over.
  QObject::connect(&engine, &TFleetEngine::DiscoveryFinished, &loop, &QEventLoop::quit);
  engine.Discover(command.TimeoutMs);
  loop.exec();
  std::vector<TDoctorAnswer> answers;
  for (const auto& [mac, device] : engine.Devices()) {
    // One answer per address it answered from: a MAC heard from several is several answers.
    std::vector<std::uint32_t> heardAt{device.AddressValue};
    // A MAC answered from several addresses is replaced by each address in SeenAt that parses.
    // Addresses that do not parse are dropped.
    if (device.DuplicateMac) {
      heardAt.clear();
      for (const QString& seen : device.SeenAt) {
        if (const auto a = ParseDottedAddress(seen)) heardAt.push_back(a->HostOrder());
      }
    }
    for (const std::uint32_t address : heardAt) {
      TDoctorAnswer answer{address, device.Mac(), device.LocalAddress, 0, {}, 0};
      // The interface is matched by the text of the local address the device was heard on. If
      // several match, the last one wins; if none does, the answer keeps its initial local fields.
      for (const TInterfaceAddress& i : interfaces)
        if (FleetAddressText(i.Address) == device.LocalAddress) {
          answer.LocalIp = i.Address;
          answer.Interface = i.Interface;
          answer.LocalMask = i.Mask;
        }
      answers.push_back(answer);
    }
  }
  // Sorting by address makes the order of findings independent of the order in which the engine
  // lists its devices.
  std::sort(answers.begin(), answers.end(),
            [](const TDoctorAnswer& a, const TDoctorAnswer& b) { return a.Address < b.Address; });
  answered = answers.size();
  // If anything answered, the answers are checked. If nothing did, CheckSilence gets what was
  // asked, where it was asked, and the findings made so far.
  if (!answers.empty()) return CheckAnswers(answers, routes);
  TSilentDiscovery asked{{}, command.Reach.LocalBroadcast, command.Reach.Targets, command.HostPort, command.TimeoutMs};
  for (const QString& local : engine.LocalAddresses())
    if (const auto a = ParseDottedAddress(local)) asked.Locals.push_back(a->HostOrder());
  return CheckSilence(asked, interfaces, routes, found);
}

// Any level that is neither Problem nor Note is named "ok".
const char* LevelName(TLevel level) {
  return level == TLevel::Problem ? "problem" : level == TLevel::Note ? "note" : "ok";
}

}  // namespace

// The checks run in a fixed order. Discovery comes after the host, firewall, rp_filter and place
// checks, because it is handed their findings. The receive buffer comes last, because it needs the
// granted size and the answer count from the discovery.
int RunDoctor(const TFleetCommand& command) {
  std::vector<TDoctorFinding> findings;
  const auto add = [&](const std::vector<TDoctorFinding>& more) {
    findings.insert(findings.end(), more.begin(), more.end());
  };

  const std::vector<TInterfaceAddress> interfaces = Interfaces();
  add(CheckInterfaces(interfaces));

  std::vector<std::uint32_t> locals;
  // --local addresses that do not parse are left out of the host port check.
  for (const QString& local : command.Locals) {
    if (const auto a = ParseDottedAddress(local)) locals.push_back(a->HostOrder());
  }
  add(CheckHostPort(ParseProcNetUdp(ReadText(QStringLiteral("/proc/net/udp"))), SocketHolders(), command.HostPort,
                    locals));
  add(Firewall(command.HostPort));

  std::vector<TRpFilter> filters;
  // Interfaces() lists each address, so an interface name may repeat. Only its first appearance is
  // read, giving one rp_filter per interface.
  for (const TInterfaceAddress& i : interfaces)
    if (std::none_of(filters.begin(), filters.end(), [&](const TRpFilter& f) { return f.Interface == i.Interface; }))
      filters.push_back(
          {i.Interface,
           ReadText(QStringLiteral("/proc/sys/net/ipv4/conf/%1/rp_filter").arg(i.Interface)).trimmed().toInt()});
  // The "all" value is passed beside the per-interface ones. The kernel applies the larger of the
  // two.
  add(CheckRpFilter(filters, ReadText(QStringLiteral("/proc/sys/net/ipv4/conf/all/rp_filter")).trimmed().toInt()));

  const std::vector<TRoute> routes = ParseProcNetRoute(ReadText(QStringLiteral("/proc/net/route")));
  add(CheckPlace(Place(routes)));

  std::size_t answered = 0;
  int granted = 0;
  add(Discovery(command, interfaces, routes, findings, answered, granted));
  bool known = false;
  // An unreadable or non-numeric rmem_max leaves `known` false and becomes nullopt, not 0.
  const long long rmemMax = ReadText(QStringLiteral("/proc/sys/net/core/rmem_max")).trimmed().toLongLong(&known);
  add(CheckReceiveBuffer(granted, known ? std::optional(rmemMax) : std::nullopt, answered));

  // Only Problem findings count: notes alone still give the Ok exit status.
  const auto problems = std::count_if(findings.begin(), findings.end(),
                                      [](const TDoctorFinding& f) { return f.Level == TLevel::Problem; });
  QString text;
  // JSON is one compact object on one line, holding the problem count and every finding with its
  // level in lowercase.
  if (command.Json) {
    QJsonArray array;
    for (const TDoctorFinding& f : findings)
      array.append(QJsonObject{{"check", f.Check}, {"level", LevelName(f.Level)}, {"text", f.Text}, {"fix", f.Fix}});
    text = QString::fromUtf8(QJsonDocument(QJsonObject{{"problems", qint64(problems)}, {"findings", array}})
                                 .toJson(QJsonDocument::Compact)) +
           '\n';
  } else {
    for (const TDoctorFinding& f : findings) {
      // The level in brackets is padded to nine characters, the width of "[PROBLEM]", so the check
      // names line up. A fix is printed only for findings that are not Ok.
      const QString level = f.Level == TLevel::Problem ? QStringLiteral("PROBLEM") : QLatin1String(LevelName(f.Level));
      text += QStringLiteral("%1 %2: %3\n").arg(QStringLiteral("[%1]").arg(level).leftJustified(9), f.Check, f.Text);
      if (!f.Fix.isEmpty() && f.Level != TLevel::Ok) text += QStringLiteral("          fix: %1\n").arg(f.Fix);
    }
    text += problems ? QStringLiteral("%1 problem(s) found\n").arg(problems) : QStringLiteral("nothing is wrong\n");
  }
  std::fputs(text.toUtf8().constData(), stdout);
  std::fflush(stdout);
  // The exit status is nonzero exactly when at least one problem was found.
  return problems ? kExitFailed : kExitOk;
}
