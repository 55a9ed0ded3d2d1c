// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fleet's excursion machines, one per (MAC, sensor) with limits, fed a poll round's news
// sensor by sensor, with the limits table they are judged against. It knows nothing of the
// engine: a MAC's bytes, a sensor number, a reading or none, a time.
//
// Only machines with something to remember are kept (out of range, silent, or with excursions
// counted): a fleet in range costs nothing, and the table's size is bounded besides.
//
// Typical use, after each poll round (a face keeps one fleet for its whole run):
//
//   std::vector<TSensorTransition> said;
//   for (const auto& [mac, d] : engine.Devices())
//     for (int s = 0; s < int(d.Celsius.size()); ++s)
//       excursions.Take(mac, s, d.Online ? std::optional<double>(d.Celsius[s]) : std::nullopt,
//                       TInstant(std::chrono::milliseconds(d.Online ? d.CelsiusAtMs : round.EndedMs)), said);
//   ... said goes to MQTT and a record; a page or a row reads excursions.Machine(mac, s).
//
// A reading given again in a later round, with its own time, changes nothing; a silence given
// again neither.

#include "alarms/ExcursionMachine.h"
#include "alarms/LimitsTable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

// Kept machines beyond which a new one is refused: four sensors for each device of a /16.
inline constexpr std::size_t kMaxKeptExcursionMachines = 262144;

// A machine's transition, with whose it was.
struct TSensorTransition {
  TMacBytes Mac{};
  int Sensor = 0;
  TExcursionTransition What;
};

class TExcursionFleet {
 public:
  explicit TExcursionFleet(TLimitsTable limits = {}, std::size_t maxKept = kMaxKeptExcursionMachines);

  // One sensor's news: its reading, or none (the device does not answer). A sensor without
  // limits is passed over. Transitions are appended to `out`; the return says why the news was
  // refused, if it was.
  ERefusal Take(const TMacBytes& mac, int sensor, std::optional<double> celsius, TInstant at,
                std::vector<TSensorTransition>& out);

  // New limits from `at` on: each kept machine is judged again under its sensor's new limits
  // (TExcursionMachine::Rejudge); one whose sensor has none left ends its excursion and is dropped.
  void SetLimits(TLimitsTable limits, TInstant at, std::vector<TSensorTransition>& out);
  const TLimitsTable& Limits() const { return Table; }

  // The sensor's machine; a quiet one when none is kept.
  const TExcursionMachine& Machine(const TMacBytes& mac, int sensor) const;
  // Every kept machine, by MAC and sensor.
  void ForEachKept(const std::function<void(const TMacBytes&, int, const TExcursionMachine&)>& visit) const;
  std::size_t Kept() const { return Machines.size(); }
  // News refused so far, for whatever reason.
  std::uint64_t Refused() const { return RefusedCount; }

 private:
  static std::uint64_t Key(const TMacBytes& mac, int sensor);

  TLimitsTable Table;
  std::size_t MaxKept;
  std::map<std::uint64_t, TExcursionMachine> Machines;
  std::uint64_t RefusedCount = 0;
};
