// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/LimitsTable.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace {

// Orders by MAC bytes first, then sensor, which groups each device's entries together for Find.
auto Key(const TMacBytes& mac, int sensor) { return std::tuple(mac, sensor); }

// An order of limits, so that each distinct set is kept once.
struct TLimitsOrder {
  bool operator()(const TSensorLimits& a, const TSensorLimits& b) const {
    // Compares field by field over all four limits, so rows with equal limits share one Distinct
    // slot.
    return std::tie(a.Low, a.High, a.Delay, a.Deadband) < std::tie(b.Low, b.High, b.Delay, b.Deadband);
  }
};

}  // namespace

TLimitsTable::TLimitsTable(std::vector<TLimitsRow> rows) {
  std::map<TSensorLimits, std::uint32_t, TLimitsOrder> known;
  Entries.reserve(rows.size());
  for (const TLimitsRow& row : rows) {
    // Entries hold an index into Distinct, not a copy of the limits.
    const auto [at, added] = known.emplace(row.Limits, std::uint32_t(Distinct.size()));
    if (added) Distinct.push_back(row.Limits);
    Entries.push_back({row.Mac, std::int16_t(row.Sensor), at->second});
  }
  const auto byKey = [](const TEntry& a, const TEntry& b) { return Key(a.Mac, a.Sensor) < Key(b.Mac, b.Sensor); };
  std::stable_sort(Entries.begin(), Entries.end(), byKey);
  // stable_sort keeps input order among equal keys, so unique keeps the first row given for a
  // (MAC, sensor).
  Entries.erase(std::unique(Entries.begin(), Entries.end(),
                            [](const TEntry& a, const TEntry& b) { return a.Mac == b.Mac && a.Sensor == b.Sensor; }),
                Entries.end());
  Entries.shrink_to_fit();
}

const TSensorLimits* TLimitsTable::Find(const TMacBytes& mac, int sensor) const {
  // The device's rows, all-sensor row first.
  const auto first = std::lower_bound(Entries.begin(), Entries.end(), mac,
                                      [](const TEntry& e, const TMacBytes& m) { return e.Mac < m; });
  const TSensorLimits* any = nullptr;
  // An exact sensor row returns at once, wherever the all-sensor row lies; the all-sensor row is
  // used only when no exact row matches.
  for (auto it = first; it != Entries.end() && it->Mac == mac; ++it) {
    if (it->Sensor == sensor) return &Distinct[it->Limits];
    if (it->Sensor == kAnySensor) any = &Distinct[it->Limits];
  }
  return any;
}

std::vector<TLimitsRow> TLimitsTable::Rows() const {
  std::vector<TLimitsRow> rows;
  rows.reserve(Entries.size());
  // Rows come back in key order with duplicates gone, not in the order they were given.
  for (const TEntry& e : Entries) rows.push_back({e.Mac, e.Sensor, Distinct[e.Limits]});
  return rows;
}
