// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

// Which connections a listening address takes, as they are accepted: at most a few from one client
// address, and a bounded number in all. When all are taken, a newcomer from an address that holds
// fewer than the most takes the slot of the oldest connection of the address that holds the most,
// which is shut down: clients that fill every slot from many addresses cannot keep a scraper out
// for longer than it takes to connect. Safe from any thread.
class TConnectionAdmission {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  // Shuts the connection down if the number still names it (its peer is still `peer`).
  using TCut = std::function<void(int fd, const sockaddr_storage& peer)>;

  TConnectionAdmission(std::size_t limit, std::size_t perClient, TCut cut = &CutIfStillThere);

  // Whether the accepted connection may stay, or why not; `client` is its address without the port.
  enum class TVerdict { Admitted, ShareUsed, AllTaken };
  TVerdict Admit(int fd, const std::string& client, const sockaddr_storage& peer, TTime now);
  // The connection is closed, or about to be: must come before its number can be used again.
  void Gone(int fd);
  // Connections that hold a slot (those shut down to make room no longer do).
  std::size_t Held() const;

  static void CutIfStillThere(int fd, const sockaddr_storage& peer);

 private:
  struct TEntry {
    std::string Client;
    TTime At;
    sockaddr_storage Peer{};
    bool Cut = false;
  };
  void Drop(std::map<int, TEntry>::iterator entry);

  const std::size_t Limit;
  const std::size_t PerClient;
  TCut CutConnection;
  mutable std::mutex Mutex;
  std::map<int, TEntry> ByFd;
  std::map<std::string, std::size_t> Holding;  // slots by client address
  std::size_t Total = 0;
};
