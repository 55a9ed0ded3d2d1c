// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One sensor's excursions, judged from its readings and the device's silences against the
// limits in force: pure, with the caller's times, so that every face (metrics, MQTT, the CLI, a
// record) shares one judgement and tests reach it with traces.
//
// - A reading beyond a bound (above High, below Low; the limit itself is inside) starts a
//   pending run; if readings stay beyond that bound until Delay has passed since the run's first
//   reading, an excursion begins, dated from that first reading. A reading back inside before
//   then drops the run: no excursion.
// - An excursion's peak is the furthest reading beyond its bound. It stays on while readings are
//   back inside by less than Deadband, and ends at the first reading that is Deadband or more
//   inside (a reading past the other bound ends it too, since a deadband never exceeds the range).
// - Silence (the device is not answering) is not a return to range: an excursion stays open,
//   marked stale, until a reading judges it again; its end is then that reading's time. A
//   pending run is dropped by a silence: an excursion must rest on an unbroken run of readings.
// - Limits: an excursion, or a pending run, whose bound kept its value goes on through any
//   change of the limits (the other bound, the delay or the deadband); the new deadband and
//   delay apply from then on. An excursion whose bound changed value or went away ends there,
//   for the change of limits, and the latest reading is judged by the new ones: still beyond the
//   new limit, a new excursion begins at once, dated from the change, with no new delay (the
//   sensor was out all along). A pending run whose bound changed is dropped, and the next
//   reading judged afresh.
// - A reading that is not a temperature (not finite, or at or beyond the device's ±128 °C) and an
//   event older than the last one taken are refused: nothing changes (so a wall clock set back
//   holds the machine until it passes the last time taken again). The same reading taken twice
//   changes nothing.

#include "alarms/SensorLimits.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Wall-clock time in milliseconds since the Unix epoch, as the fleet engine stamps its readings.
using TInstant = std::chrono::sys_time<std::chrono::milliseconds>;

// What a sensor's row shows: "ok", "pending", "excursion" or "stale" (the device does not answer;
// an excursion, if one was on, stays open).
enum class EAlarmState : std::uint8_t { Ok, Pending, Excursion, Stale };
const char* AlarmStateName(EAlarmState state);

struct TExcursion {
  EBound Bound = EBound::High;
  double Limit = 0;  // the bound's value it is judged against
  TInstant Start{};  // the first reading beyond the bound
  double Peak = 0;   // the furthest reading beyond the bound
  TInstant PeakAt{};
  bool Stale = false;  // no reading since the device fell silent
  bool operator==(const TExcursion&) const = default;
};

enum class EExcursionEnd : std::uint8_t { BackInRange, LimitsChanged };

// The transitions, as values for whoever records, publishes or shows them. Each carries the
// excursion as it stands after the transition.
struct TExcursionBegan {
  TExcursion Excursion;
  TInstant At;  // when it was judged: the reading that completed the delay, or a change of limits
};
struct TExcursionPeak {
  TExcursion Excursion;  // Peak and PeakAt are the new ones
};
struct TExcursionEnded {
  TExcursion Excursion;
  TInstant End;
  EExcursionEnd Why;
};
struct TExcursionStale {
  TExcursion Excursion;
  TInstant At;  // the silence
};
struct TExcursionFresh {
  TExcursion Excursion;
  TInstant At;  // the first reading after the silence
};
using TExcursionTransition =
    std::variant<TExcursionBegan, TExcursionPeak, TExcursionEnded, TExcursionStale, TExcursionFresh>;
using TExcursionTransitions = std::vector<TExcursionTransition>;

enum class ERefusal : std::uint8_t {
  None,
  NotATemperature,  // not finite, or where no device reading can be
  TimeWentBack,     // older than the last event taken
  TableFull,        // the fleet keeps no more machines (TExcursionFleet)
};

struct TExcursionStep {
  ERefusal Refused = ERefusal::None;
  TExcursionTransitions Transitions;
};

class TExcursionMachine {
 public:
  // Each call takes the limits in force now; a change since the last call is judged first, as
  // Rejudge does.
  TExcursionStep Reading(const TSensorLimits& limits, TInstant at, double celsius);
  // The device does not answer (it is down, not merely late with one poll).
  TExcursionStep Silence(const TSensorLimits& limits, TInstant at);
  // New limits, at `at`: see above. Limits without any bound end an open excursion.
  TExcursionTransitions Rejudge(const TSensorLimits& limits, TInstant at);

  EAlarmState State() const;
  std::optional<TExcursion> Open() const;
  // The excursion, or the pending run that would become one once its delay has passed: the bound
  // it is beyond, its limit, its first reading and its peak. None while in range.
  std::optional<TExcursion> OutOfRange() const;
  // Excursions begun on a bound so far.
  std::uint32_t Begun(EBound bound) const { return Count[Index(bound)]; }
  // In range, answering, nothing counted: a machine like a new one, which need not be kept.
  bool Quiet() const { return Phase == EPhase::InRange && !Silent && Count[0] == 0 && Count[1] == 0; }

 private:
  enum class EPhase : std::uint8_t { InRange, Pending, Excursion };
  static std::size_t Index(EBound bound) { return bound == EBound::Low ? 0 : 1; }
  TExcursion Current() const;
  void Judge(const TSensorLimits& limits, TInstant at, double celsius, TExcursionTransitions& out);
  void Begin(TInstant at, TExcursionTransitions& out);

  TInstant LastAt = TInstant::min();
  TInstant Start{};  // of the pending run or the excursion
  TInstant PeakAt{};
  double Limit = 0;  // of the pending run or the excursion
  double Peak = 0;
  double LastCelsius = 0;
  std::array<std::uint32_t, 2> Count{};
  EPhase Phase = EPhase::InRange;
  EBound Bound = EBound::High;
  bool Silent = false;
};
