// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Times as the record keeps them (Unix seconds, minutes since the epoch) and as people read them.

#include <QString>

#include <cstdint>
#include <optional>

inline constexpr std::int64_t kSecondsPerMinute = 60;
inline constexpr std::int64_t kMinutesPerDay = 1440;

// Floor division, so that a time before 1970 still falls in the minute that holds it.
inline std::int64_t MinuteOf(std::int64_t unixSeconds) {
  return unixSeconds / kSecondsPerMinute - (unixSeconds % kSecondsPerMinute < 0 ? 1 : 0);
}

// ISO 8601 in the local time zone, with its offset: 2025-03-05T12:34:56+01:00.
QString TimeText(std::int64_t unixSeconds);
QString MinuteText(std::int64_t minute);

// A duration as people say it: 45 s, 12 min, 3 h 05 min, 2 d 04 h.
QString DurationText(std::int64_t seconds);

// A date (2025-03-01, local midnight) or a time (2025-03-01T14:00, with seconds and an offset or Z
// if wished, local time otherwise) as Unix seconds; none when it is neither. `endOfDay` makes a
// bare date mean the midnight that ends it, so that --to 2025-03-31 takes in the whole day.
std::optional<std::int64_t> ParseReportTime(const QString& text, bool endOfDay);
