// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/ExcursionMachine.h"

#include <algorithm>
#include <cmath>

namespace {

// Whether `celsius` lies beyond `edge` on the bound's side: out of range against a limit,
// further out against a peak.
bool Outside(EBound bound, double celsius, double edge) {
  return bound == EBound::High ? celsius > edge : celsius < edge;
}

bool BackPastDeadband(EBound bound, double celsius, double limit, double deadband) {
  return bound == EBound::High ? celsius <= limit - deadband : celsius >= limit + deadband;
}

}  // namespace

const char* AlarmStateName(EAlarmState state) {
  switch (state) {
    case EAlarmState::Ok:
      return "ok";
    case EAlarmState::Pending:
      return "pending";
    case EAlarmState::Excursion:
      return "excursion";
    case EAlarmState::Stale:
      return "stale";
  }
  return "?";
}

TExcursion TExcursionMachine::Current() const { return {Bound, Limit, Start, Peak, PeakAt, Silent}; }

EAlarmState TExcursionMachine::State() const {
  // Silence outranks the phase; Silence has already dropped any pending run.
  if (Silent) return EAlarmState::Stale;
  switch (Phase) {
    case EPhase::InRange:
      return EAlarmState::Ok;
    case EPhase::Pending:
      return EAlarmState::Pending;
    case EPhase::Excursion:
      return EAlarmState::Excursion;
  }
  return EAlarmState::Ok;
}

std::optional<TExcursion> TExcursionMachine::Open() const {
  if (Phase != EPhase::Excursion) return std::nullopt;
  return Current();
}

std::optional<TExcursion> TExcursionMachine::OutOfRange() const {
  if (Phase == EPhase::InRange) return std::nullopt;
  return Current();
}

TExcursionStep TExcursionMachine::Reading(const TSensorLimits& limits, TInstant at, double celsius) {
  // Both refusals come before any change; an equal time is accepted.
  if (!std::isfinite(celsius) || std::fabs(celsius) >= kUnreportableCelsius) return {ERefusal::NotATemperature, {}};
  if (at < LastAt) return {ERefusal::TimeWentBack, {}};
  // A change of limits is settled first, then the reading is judged under the new ones.
  TExcursionStep step{ERefusal::None, Rejudge(limits, at)};
  LastAt = at;
  LastCelsius = celsius;
  if (Silent) {
    Silent = false;
    if (Phase == EPhase::Excursion) step.Transitions.push_back(TExcursionFresh{Current(), at});
  }
  Judge(limits, at, celsius, step.Transitions);
  return step;
}

void TExcursionMachine::Judge(const TSensorLimits& limits, TInstant at, double celsius, TExcursionTransitions& out) {
  if (Phase == EPhase::Excursion) {
    if (Outside(Bound, celsius, Peak)) {
      Peak = celsius;
      PeakAt = at;
      out.push_back(TExcursionPeak{Current()});
    }
    if (!BackPastDeadband(Bound, celsius, Limit, limits.Deadband)) return;
    out.push_back(TExcursionEnded{Current(), at, EExcursionEnd::BackInRange});
    Phase = EPhase::InRange;  // and judged afresh: it may have gone past the other bound
  }
  // A reading at the limit itself counts as back inside and drops the pending run.
  if (Phase == EPhase::Pending && !Outside(Bound, celsius, Limit)) Phase = EPhase::InRange;
  if (Phase == EPhase::InRange) {
    bool crossed = false;
    for (const EBound bound : {EBound::Low, EBound::High}) {
      const std::optional<double> limit = limits.Limit(bound);
      if (!limit || !Outside(bound, celsius, *limit)) continue;
      Phase = EPhase::Pending;
      Bound = bound;
      Limit = *limit;
      Start = PeakAt = at;
      Peak = celsius;
      crossed = true;
    }
    if (!crossed) return;
  } else if (Outside(Bound, celsius, Peak)) {
    Peak = celsius;
    PeakAt = at;
  }
  // This is checked on the run's first reading too, so a zero Delay begins at once. With a Delay
  // of 15 min, readings beyond the bound at t and at t+15 min begin the excursion at t+15 min,
  // with Start t.
  if (at - Start >= limits.Delay) Begin(at, out);
}

void TExcursionMachine::Begin(TInstant at, TExcursionTransitions& out) {
  Phase = EPhase::Excursion;
  // Counts never fall, so once an excursion has begun the machine is never Quiet again.
  ++Count[Index(Bound)];
  out.push_back(TExcursionBegan{Current(), at});
}

TExcursionStep TExcursionMachine::Silence(const TSensorLimits& limits, TInstant at) {
  if (at < LastAt) return {ERefusal::TimeWentBack, {}};
  TExcursionStep step{ERefusal::None, Rejudge(limits, at)};
  LastAt = at;
  // A repeated silence yields only what Rejudge found; LastCelsius is kept for a later Rejudge.
  if (Silent) return step;
  Silent = true;
  if (Phase == EPhase::Pending) Phase = EPhase::InRange;
  if (Phase == EPhase::Excursion) step.Transitions.push_back(TExcursionStale{Current(), at});
  return step;
}

TExcursionTransitions TExcursionMachine::Rejudge(const TSensorLimits& limits, TInstant at) {
  TExcursionTransitions out;
  if (Phase == EPhase::InRange) return out;
  const std::optional<double> limit = limits.Limit(Bound);
  // An optional equals a double only when it holds that value, so a removed bound counts as
  // changed.
  if (limit == Limit) return out;  // its bound kept its value
  if (Phase == EPhase::Pending) {
    Phase = EPhase::InRange;
    return out;
  }
  // A clock set back must not end an excursion before it began.
  const TInstant when = std::max(at, LastAt);
  LastAt = when;
  out.push_back(TExcursionEnded{Current(), when, EExcursionEnd::LimitsChanged});
  Phase = EPhase::InRange;
  // The latest reading decides the restart, even one from before a silence. With an excursion
  // above 8 and a last reading of 9.0, moving high to 8.5 ends it and begins a new one at `when`
  // with Peak 9.0; moving high to 10 only ends it.
  if (limit && Outside(Bound, LastCelsius, *limit)) {
    Limit = *limit;
    Start = PeakAt = when;
    Peak = LastCelsius;
    Begin(when, out);
  }
  return out;
}
