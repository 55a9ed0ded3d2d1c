// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ConnectionAdmission.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace {

// Address and port must both match, so that a number now held by another connection from the same
// address, on another port, is not taken for the one admitted.
bool SamePeer(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  // Any other family never matches, so CutIfStillThere leaves such a socket alone.
  return false;
}

}  // namespace

TConnectionAdmission::TConnectionAdmission(std::size_t limit, std::size_t perClient, TCut cut)
    : Limit(limit), PerClient(perClient), CutConnection(std::move(cut)) {}

void TConnectionAdmission::CutIfStillThere(int fd, const sockaddr_storage& peer) {
  // A number whose connection the HTTP library closed unannounced may name another socket by now.
  sockaddr_storage now{};
  socklen_t length = sizeof now;
  // When getpeername fails, as for a number no longer open, nothing is shut down either.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&now), &length) == 0 && SamePeer(now, peer))
    ::shutdown(fd, SHUT_RDWR);
}

// A cut entry left Total and Holding when it was cut, so only an uncut one is counted down here;
// either way its number is forgotten.
void TConnectionAdmission::Drop(std::map<int, TEntry>::iterator entry) {
  if (!entry->second.Cut) {
    --Total;
    if (--Holding[entry->second.Client] == 0) Holding.erase(entry->second.Client);
  }
  ByFd.erase(entry);
}

TConnectionAdmission::TVerdict TConnectionAdmission::Admit(int fd, const std::string& client,
                                                           const sockaddr_storage& peer, TTime now) {
  const std::lock_guard lock(Mutex);
  // A number seen before belongs to a connection that is gone, whether or not it was announced.
  if (const auto stale = ByFd.find(fd); stale != ByFd.end()) Drop(stale);
  const auto held = Holding.find(client);
  const std::size_t mine = held == Holding.end() ? 0 : held->second;
  // The share is checked before the total, so a client at its share is refused even while slots
  // are free.
  if (mine >= PerClient) return TVerdict::ShareUsed;
  if (Total >= Limit) {
    const auto most = std::max_element(Holding.begin(), Holding.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    // Taking a slot must leave this client holding fewer than the one it takes from.
    if (most == Holding.end() || mine + 1 >= most->second) return TVerdict::AllTaken;
    // Cut entries stay in ByFd until Gone or the number's reuse, so they are skipped: they no
    // longer hold a slot.
    auto oldest = ByFd.end();
    for (auto entry = ByFd.begin(); entry != ByFd.end(); ++entry)
      if (!entry->second.Cut && entry->second.Client == most->first &&
          (oldest == ByFd.end() || entry->second.At < oldest->second.At))
        oldest = entry;
    if (oldest == ByFd.end()) return TVerdict::AllTaken;
    CutConnection(oldest->first, oldest->second.Peer);
    oldest->second.Cut = true;
    --Total;
    if (--most->second == 0) Holding.erase(most);
  }
  ByFd[fd] = TEntry{client, now, peer, false};
  ++Holding[client];
  ++Total;
  return TVerdict::Admitted;
}

void TConnectionAdmission::Gone(int fd) {
  const std::lock_guard lock(Mutex);
  if (const auto entry = ByFd.find(fd); entry != ByFd.end()) Drop(entry);
}

std::size_t TConnectionAdmission::Held() const {
  const std::lock_guard lock(Mutex);
  return Total;
}
