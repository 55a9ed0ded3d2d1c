// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One sensor's limits: the range its readings must stay in, how long a reading may stay out
// before it counts, and how far back inside a reading must come before an excursion ends.

#include <chrono>
#include <cstdint>
#include <optional>

// No reading of the device reaches this far from 0 °C (eleven bits of sixteenths): a limit at or
// beyond it could never be crossed, and a reading there is not a temperature.
inline constexpr double kUnreportableCelsius = 128.0;
// How far back inside its range a reading must come to end an excursion, unless told.
inline constexpr double kDefaultDeadband = 0.5;

// Which side of the range an excursion is on; part of its identity.
enum class EBound : std::uint8_t { Low, High };

// The word for a bound wherever it is shown or labelled: "low" or "high".
inline const char* BoundName(EBound bound) { return bound == EBound::Low ? "low" : "high"; }

struct TSensorLimits {
  std::optional<double> Low, High;  // at least one of them; Low < High when both
  std::chrono::seconds Delay{0};    // how long readings must stay out before an excursion begins
  double Deadband = kDefaultDeadband;

  std::optional<double> Limit(EBound bound) const { return bound == EBound::Low ? Low : High; }
  bool operator==(const TSensorLimits&) const = default;
};
