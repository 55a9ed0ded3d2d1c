// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Whether the exporter's page holds the fleet as it is: ready once the first discovery has ended,
// and stale again when no poll round has ended for a few intervals (the engine is stuck), so that
// /-/ready never vouches for an old page. Written on the event loop's thread, read on the HTTP
// server's.
class TReadiness {
 public:
  using TClock = std::chrono::steady_clock;
  enum class TState { NotYet, Ready, Stale };

  explicit TReadiness(std::chrono::milliseconds staleAfter) : StaleAfter(staleAfter) {}
  // How long a page may go without a new round: three intervals and the round's answer window.
  static std::chrono::milliseconds StaleAfterFor(double everySeconds);

  // The first discovery has ended, or a poll round.
  void Fresh(TClock::time_point now) { FreshAt = now.time_since_epoch().count(); }
  TState State(TClock::time_point now) const;
  std::chrono::milliseconds Limit() const { return StaleAfter; }

 private:
  const std::chrono::milliseconds StaleAfter;
  std::atomic<TClock::rep> FreshAt{kNever};
  static constexpr TClock::rep kNever = INT64_MIN;
};
