// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>

// The scrapes being answered at once (--web.max-requests), and each client address's share of
// them: a scrape holds its slot until its page has gone out, so a client that asks and never
// reads would otherwise keep them all. One address may hold a quarter of the slots (at least two).
// Safe from any thread.
class TScrapeSlots {
 public:
  enum class TTake { Taken, Full, ShareUsed };

  explicit TScrapeSlots(int limit);  // 0: no limit, no share

  TTake Take(const std::string& client);
  // Gives back a slot that Take handed out.
  void Give(const std::string& client);
  int Share() const { return PerClient; }

 private:
  const int Limit;
  const int PerClient;
  std::mutex Mutex;
  int Taken = 0;
  std::map<std::string, int> ByClient;
};
