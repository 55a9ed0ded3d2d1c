// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/Readiness.h"

#include <algorithm>
#include <cmath>

namespace {

// A round's answer window, and the time-out a discovery waits: neither ever longer.
constexpr std::chrono::milliseconds kWindow{1000};
// Below this a scheduler's hiccup would look like a stuck engine.
constexpr std::chrono::milliseconds kShortest{5000};

}  // namespace

std::chrono::milliseconds TReadiness::StaleAfterFor(double everySeconds) {
  const auto rounds = std::chrono::milliseconds(std::llround(3 * everySeconds * 1000));
  return std::max(kShortest, rounds + kWindow);
}

TReadiness::TState TReadiness::State(TClock::time_point now) const {
  const TClock::rep at = FreshAt;
  if (at == kNever) return TState::NotYet;
  return now - TClock::time_point(TClock::duration(at)) > StaleAfter ? TState::Stale : TState::Ready;
}
