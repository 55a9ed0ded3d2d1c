// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/record/AlarmRecordRows.h"

#include <chrono>
#include <map>
#include <tuple>

namespace {

// floor rounds toward the past, so an instant before the epoch gives the earlier second.
std::int64_t Seconds(TInstant at) { return std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count(); }

TRecordExcursion Row(const TSensorTransition& said, const TExcursion& excursion, const TSensorLimits* inForce) {
  TRecordExcursion row;
  row.Mac = said.Mac;
  // The sensor number is narrowed to a byte.
  row.Sensor = static_cast<std::uint8_t>(said.Sensor);
  row.Bound = excursion.Bound == EBound::Low ? TExcursionBound::Low : TExcursionBound::High;
  // Both bounds come from the limits in force when these are known; then the excursion's own limit
  // overwrites the crossed bound. Limits of low 2 and high 8, with a high excursion at limit 9,
  // give low 2 and high 9.
  if (inForce) {
    row.Low = inForce->Low;
    row.High = inForce->High;
  }
  (excursion.Bound == EBound::Low ? row.Low : row.High) = excursion.Limit;
  row.Start = Seconds(excursion.Start);
  row.Peak = excursion.Peak;
  return row;
}

// A device and sensor (-1 for all of them), the key of a limits row.
using TLimitsKey = std::pair<TRecordMac, int>;
// A row for all sensors (no Sensor) is keyed as -1, apart from every numbered sensor.
TLimitsKey KeyOf(const TRecordLimits& limits) { return {limits.Mac, limits.Sensor ? int(*limits.Sensor) : -1}; }

bool SameLimits(const TRecordLimits& a, const TRecordLimits& b) {
  // Only the bounds, delay and deadband count; Mac, Sensor and At are not compared.
  return std::tie(a.Low, a.High, a.DelaySeconds, a.Deadband) == std::tie(b.Low, b.High, b.DelaySeconds, b.Deadband);
}

}  // namespace

std::optional<TRecordExcursion> ExcursionRow(const TSensorTransition& transition, const TSensorLimits* inForce) {
  if (const auto* began = std::get_if<TExcursionBegan>(&transition.What))
    return Row(transition, began->Excursion, inForce);
  if (const auto* ended = std::get_if<TExcursionEnded>(&transition.What)) {
    TRecordExcursion row = Row(transition, ended->Excursion, inForce);
    // The end is clamped to at least the start, so a row never ends before it began.
    row.End = std::max(row.Start, Seconds(ended->End));
    return row;
  }
  return std::nullopt;
}

std::vector<TRecordExcursion> ExcursionRows(std::span<const TSensorTransition> said, const TLimitsTable& before,
                                            const TLimitsTable& now) {
  std::vector<TRecordExcursion> rows;
  for (const TSensorTransition& transition : said) {
    const auto* ended = std::get_if<TExcursionEnded>(&transition.What);
    // An excursion ended by a change of limits is looked up in the old table, since the new one
    // may no longer hold the limits it was judged by.
    const TLimitsTable& judged = ended && ended->Why == EExcursionEnd::LimitsChanged ? before : now;
    if (auto row = ExcursionRow(transition, judged.Find(transition.Mac, transition.Sensor))) rows.push_back(*row);
  }
  return rows;
}

std::vector<TRecordLimits> LimitsRows(const TLimitsTable& table, std::int64_t at) {
  std::vector<TRecordLimits> rows;
  for (const TLimitsRow& row : table.Rows())
    rows.push_back({at, row.Mac,
                    row.Sensor == kAnySensor ? std::nullopt : std::optional<std::uint8_t>(std::uint8_t(row.Sensor)),
                    row.Limits.Low, row.Limits.High, row.Limits.Delay.count(), row.Limits.Deadband});
  return rows;
}

std::vector<TRecordLimits> LimitsChanges(std::span<const TRecordLimits> before, std::span<const TRecordLimits> after,
                                         std::int64_t at) {
  std::map<TLimitsKey, const TRecordLimits*> old;
  // When `before` has two rows with one key, the later one is kept.
  for (const TRecordLimits& limits : before) old[KeyOf(limits)] = &limits;
  std::vector<TRecordLimits> changes;
  for (const TRecordLimits& limits : after) {
    const auto found = old.find(KeyOf(limits));
    // New or differing rows are copied with At set to `at`. Matched keys are crossed off, so
    // whatever stays in `old` has no row after the change.
    if (found == old.end() || !SameLimits(*found->second, limits)) {
      changes.push_back(limits);
      changes.back().At = at;
    }
    if (found != old.end()) old.erase(found);
  }
  // Each leftover key gets a row with only At, Mac and Sensor set, which lifts its limits. These
  // rows follow the changes, in key order.
  for (const auto& [key, limits] : old) {
    TRecordLimits lifted;
    lifted.At = at;
    lifted.Mac = limits->Mac;
    lifted.Sensor = limits->Sensor;
    changes.push_back(lifted);
  }
  return changes;
}
