// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record as the fleet pages' JSON says it (web/API.md): the last hour of some devices by
// the minute, one device's day in steps with its excursions and events. Pure: the reads are the
// caller's (RecordPageReads.h).

#include "exporter/core/WebRound.h"
#include "record/RecordHistory.h"
#include "record/ReportData.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Sensor minutes by SensorKey, each sensor's in time order, as ReadSensorMinutes reads them.
using TSensorMinutes = std::map<std::uint64_t, std::vector<TSensorMinuteAggregate>>;

inline constexpr std::int64_t kPageHourSeconds = 3600;
inline constexpr std::int64_t kPageDaySeconds = 86400;
inline constexpr std::int64_t kPageDayStepSeconds = 300;
// Most excursions, and most events, a device's answer lists: the newest.
inline constexpr std::size_t kMostPageRows = 100;

// /api/v1/history without a record, or when it cannot be read.
inline constexpr std::string_view kNoRecordHistory = R"({"source":"none","devices":{}})";

// The span a page asks for that ends `now`: `seconds` long, begun at a whole `step`.
struct TPageSpan {
  std::int64_t From = 0, To = 0;
};
TPageSpan PageSpan(std::int64_t now, std::int64_t seconds, std::int64_t step);

// /api/v1/history: each of `macs` with its sensors' minutes of [from, to) (a MAC without any:
// an empty object).
std::string HistoryJson(const std::vector<TRecordMac>& macs, const TSensorMinutes& minutes, TPageSpan span);

// One device's past over the span: its minutes merged into steps of `step` seconds (the least,
// the greatest and the mean of the step's readings), its excursions and its events (what the
// report reads of it; none when the record holds nothing of it), newest first, at most
// kMostPageRows of each.
TDeviceRecordJson DeviceRecordJson(const TSensorMinutes& minutes, const TDeviceReport* rows, TPageSpan span,
                                   std::int64_t step = kPageDayStepSeconds);
