// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which process holds a UDP port: /proc/net/udp lists the bound sockets with their inodes, and
// each /proc/PID/fd link to "socket:[INODE]" names the process that holds one. A process of
// another user stays unnamed where this one may not read its descriptors.

#include <QString>

#include <cstdint>
#include <vector>

// A row of /proc/net/udp: a bound UDP socket.
struct TProcNetUdpRow {
  std::uint32_t Local = 0;  // host byte order; 0 for every address
  std::uint16_t Port = 0;
  std::uint64_t Inode = 0;
};
std::vector<TProcNetUdpRow> ParseProcNetUdp(const QString& text);
std::vector<TProcNetUdpRow> BoundUdpSockets();

// Who holds a socket: a process id and its name.
struct TSocketHolder {
  std::uint64_t Inode = 0;
  int Pid = 0;
  QString Command;
};
std::vector<TSocketHolder> SocketHolders();
const TSocketHolder* HolderOf(std::uint64_t inode, const std::vector<TSocketHolder>& holders);

// "process 4242 (velmora-exporter)", or where it cannot be seen, the socket's inode.
QString HolderText(const TProcNetUdpRow& socket, const std::vector<TSocketHolder>& holders);

// The sockets that keep `port` on `local` from being bound: on that address or on every address.
std::vector<TProcNetUdpRow> SocketsInTheWay(const std::vector<TProcNetUdpRow>& sockets, std::uint32_t local,
                                            std::uint16_t port);
