// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/PortHolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

// /proc files are small; this bounds a read that a broken file system could make endless.
constexpr qint64 kMaxProcFile = 16 * 1024 * 1024;

QString ReadText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.read(kMaxProcFile));
}

}  // namespace

std::vector<TProcNetUdpRow> ParseProcNetUdp(const QString& text) {
  std::vector<TProcNetUdpRow> sockets;
  const QStringList lines = text.split('\n');
  for (int l = 1; l < lines.size(); ++l) {  // the first line is the header
    const QStringList fields = lines[l].split(' ', Qt::SkipEmptyParts);
    if (fields.size() < 10) continue;
    const QStringList local = fields[1].split(':');
    bool a = false, p = false, i = false;
    if (local.size() != 2) continue;
    const std::uint32_t raw = local[0].toUInt(&a, 16);
    const uint port = local[1].toUInt(&p, 16);
    const std::uint64_t inode = fields[9].toULongLong(&i);
    if (!a || !p || !i || port > 65535) continue;
    // The kernel prints the address as the number its bytes make in memory, on this host's byte order.
    const std::uint32_t address = (raw & 0xFF) << 24 | (raw >> 8 & 0xFF) << 16 | (raw >> 16 & 0xFF) << 8 | raw >> 24;
    sockets.push_back({address, std::uint16_t(port), inode});
  }
  return sockets;
}

std::vector<TProcNetUdpRow> BoundUdpSockets() { return ParseProcNetUdp(ReadText(QStringLiteral("/proc/net/udp"))); }

std::vector<TSocketHolder> SocketHolders() {
  std::vector<TSocketHolder> holders;
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
  for (const QString& pid : pids) {
    const QString command = ReadText(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
      const QString target = QFile::symLinkTarget(fds.filePath(fd));
      const QString link = target.isEmpty() ? QFileInfo(fds.filePath(fd)).symLinkTarget() : target;
      const int open = int(link.indexOf(QStringLiteral("socket:[")));
      if (open < 0) continue;
      holders.push_back({link.mid(open + 8).chopped(1).toULongLong(), pid.toInt(), command});
    }
  }
  return holders;
}

const TSocketHolder* HolderOf(std::uint64_t inode, const std::vector<TSocketHolder>& holders) {
  for (const TSocketHolder& holder : holders)
    if (holder.Inode == inode) return &holder;
  return nullptr;
}

QString HolderText(const TProcNetUdpRow& socket, const std::vector<TSocketHolder>& holders) {
  if (const TSocketHolder* holder = HolderOf(socket.Inode, holders))
    return QStringLiteral("process %1 (%2)").arg(holder->Pid).arg(holder->Command);
  return QStringLiteral("a process this user cannot see (socket inode %1)").arg(socket.Inode);
}

std::vector<TProcNetUdpRow> SocketsInTheWay(const std::vector<TProcNetUdpRow>& sockets, std::uint32_t local,
                                            std::uint16_t port) {
  std::vector<TProcNetUdpRow> inTheWay;
  for (const TProcNetUdpRow& socket : sockets)
    if (socket.Port == port && (socket.Local == 0 || local == 0 || socket.Local == local)) inTheWay.push_back(socket);
  return inTheWay;
}
