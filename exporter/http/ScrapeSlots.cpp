// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ScrapeSlots.h"

#include <algorithm>

// Each client gets a quarter of the slots, but never fewer than two. For example, 100 slots give
// 25 each, 10 give max(2, 2) = 2, and 3 give 2.
TScrapeSlots::TScrapeSlots(int limit) : Limit(limit), PerClient(limit > 0 ? std::max(2, limit / 4) : 0) {}

TScrapeSlots::TTake TScrapeSlots::Take(const std::string& client) {
  if (Limit <= 0) return TTake::Taken;
  const std::lock_guard lock(Mutex);
  if (Taken >= Limit) return TTake::Full;
  // A new client gets an entry at 0. PerClient is at least 2, so its first Take always passes the
  // share check.
  int& held = ByClient[client];
  if (held >= PerClient) return TTake::ShareUsed;
  ++held;
  ++Taken;
  return TTake::Taken;
}

void TScrapeSlots::Give(const std::string& client) {
  if (Limit <= 0) return;
  const std::lock_guard lock(Mutex);
  const auto held = ByClient.find(client);
  // Giving back a slot for a client with no entry changes nothing. Entries are erased at zero, so
  // the map holds only clients that hold slots.
  if (held == ByClient.end()) return;
  --Taken;
  if (--held->second == 0) ByClient.erase(held);
}
