// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/RoundFeed.h"

#include <chrono>

void FeedDevice(TExcursionFleet& excursions, const TMacBytes& mac, std::span<const float> celsius, bool online,
                std::int64_t readingAtMs, std::int64_t roundEndedMs, std::vector<TSensorTransition>& said) {
  // A reading is dated by its own time, so one given again in a later round keeps its old instant;
  // a silent device's sensors are all dated at the round's end.
  const TInstant at{std::chrono::milliseconds(online ? readingAtMs : roundEndedMs)};
  for (std::size_t sensor = 0; sensor < celsius.size(); ++sensor)
    excursions.Take(mac, int(sensor), online ? std::optional<double>(celsius[sensor]) : std::nullopt, at, said);
}
