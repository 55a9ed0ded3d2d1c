// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/BindFailure.h"

#include "net/LocalInterfaces.h"
#include "net/PortHolder.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstring>

namespace {

// The lowest port an unprivileged process may bind in this network namespace (1024 unless changed).
int UnprivilegedPortStart() {
  QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
  bool ok = false;
  const int start = file.open(QIODevice::ReadOnly) ? file.read(16).trimmed().toInt(&ok) : 0;
  return ok ? start : 1024;
}

QString Taken(TIpv4Address local, std::uint16_t port) {
  QStringList holders;
  const std::vector<TSocketHolder> known = SocketHolders();
  for (const TProcNetUdpRow& socket : SocketsInTheWay(BoundUdpSockets(), local.HostOrder(), port)) {
    const QString holder = HolderText(socket, known);
    if (!holders.contains(holder)) holders << holder;
  }
  const QString who = holders.isEmpty() ? QStringLiteral("another socket") : holders.join(QStringLiteral(", "));
  return QStringLiteral("UDP port %1 on %2 is taken by %3; stop it, or use another host port (--port)")
      .arg(port)
      .arg(local.Text(), who);
}

QString NotOurs(TIpv4Address local) {
  const std::vector<QString> ours = AddressTexts(LocalIpv4Addresses(IsUpAndNotLoopback));
  if (ours.empty())
    return QStringLiteral("%1 is not an address of this host, which has none on an interface that is up")
        .arg(local.Text());
  QStringList list(ours.begin(), ours.end());
  return QStringLiteral("%1 is not an address of this host; its addresses are %2")
      .arg(local.Text(), list.join(QStringLiteral(", ")));
}

QString Denied(TIpv4Address local, std::uint16_t port) {
  const int start = UnprivilegedPortStart();
  if (port < start)
    return QStringLiteral(
               "permission denied for UDP port %1 on %2: a port below %3 needs root or the CAP_NET_BIND_SERVICE "
               "capability; use the devices' host port of 1024 or above (--port)")
        .arg(port)
        .arg(local.Text())
        .arg(start);
  return QStringLiteral("permission denied for UDP port %1 on %2 (a security policy forbids it)")
      .arg(port)
      .arg(local.Text());
}

}  // namespace

QString BindFailureText(TIpv4Address local, std::uint16_t port, int error) {
  switch (error) {
    case EADDRINUSE:
      return Taken(local, port);
    case EADDRNOTAVAIL:
      return NotOurs(local);
    case EACCES:
    case EPERM:
      return Denied(local, port);
    default:
      return QStringLiteral("cannot bind %1:%2: %3")
          .arg(local.Text())
          .arg(port)
          .arg(QString::fromLocal8Bit(std::strerror(error)));
  }
}
