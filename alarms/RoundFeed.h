// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a poll round tells the excursion fleet, for every face that watches a fleet (velmora-cli's
// watch --all and alarms, the exporter): one device's news at a time, its latest reading with its
// own time while it answers, a silence at the round's end while it does not (down, not merely
// late with one poll). A reading given again in a later round changes nothing.

#include "alarms/ExcursionFleet.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// One device's news: its sensors' latest readings (index = sensor) taken at `readingAtMs`, or,
// while it is not `online`, a silence of each of them at `roundEndedMs` (Unix milliseconds).
void FeedDevice(TExcursionFleet& excursions, const TMacBytes& mac, std::span<const float> celsius, bool online,
                std::int64_t readingAtMs, std::int64_t roundEndedMs, std::vector<TSensorTransition>& said);

// Every device of a round: `devices` maps each MAC to what a fleet keeps of it (its Celsius,
// Online and CelsiusAtMs), as the fleet engine's Devices() does. Transitions are appended to `said`.
template <class TDevices>
void FeedRound(TExcursionFleet& excursions, const TDevices& devices, std::int64_t roundEndedMs,
               std::vector<TSensorTransition>& said) {
  if (excursions.Limits().empty()) return;
  for (const auto& [mac, device] : devices)
    FeedDevice(excursions, mac, device.Celsius, device.Online, device.CelsiusAtMs, roundEndedMs, said);
}

// The same for a face that reads only the machines' states afterwards.
template <class TDevices>
void FeedRound(TExcursionFleet& excursions, const TDevices& devices, std::int64_t roundEndedMs) {
  std::vector<TSensorTransition> said;
  FeedRound(excursions, devices, roundEndedMs, said);
}
