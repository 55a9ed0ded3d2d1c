// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/ExcursionFleet.h"

namespace {

// Moves each transition into `out` after what is already there, tagged with its MAC and sensor.
void Collect(const TMacBytes& mac, int sensor, TExcursionTransitions&& transitions,
             std::vector<TSensorTransition>& out) {
  for (TExcursionTransition& t : transitions) out.push_back({mac, sensor, std::move(t)});
}

// Inverse of Key: the first shift drops the sensor byte, then the MAC's bytes come out last to
// first.
TMacBytes MacOf(std::uint64_t key) {
  TMacBytes mac{};
  for (int i = 5; i >= 0; --i) {
    key >>= 8;
    mac[i] = std::uint8_t(key);
  }
  return mac;
}

}  // namespace

TExcursionFleet::TExcursionFleet(TLimitsTable limits, std::size_t maxKept)
    : Table(std::move(limits)), MaxKept(maxKept) {}

// Six MAC bytes, then the sensor's low byte; Take keeps sensors to 0..255, so that byte is exact.
std::uint64_t TExcursionFleet::Key(const TMacBytes& mac, int sensor) {
  std::uint64_t key = 0;
  for (const std::uint8_t b : mac) key = key << 8 | b;
  return key << 8 | std::uint8_t(sensor);
}

ERefusal TExcursionFleet::Take(const TMacBytes& mac, int sensor, std::optional<double> celsius, TInstant at,
                               std::vector<TSensorTransition>& out) {
  const TSensorLimits* limits = sensor >= 0 && sensor <= 255 ? Table.Find(mac, sensor) : nullptr;
  if (!limits) return ERefusal::None;
  const std::uint64_t key = Key(mac, sensor);
  auto it = Machines.find(key);
  // An unkept sensor is judged on a fresh machine, which is stored only if the step leaves it not
  // quiet.
  TExcursionMachine fresh;
  TExcursionMachine& machine = it != Machines.end() ? it->second : fresh;
  TExcursionStep step = celsius ? machine.Reading(*limits, at, *celsius) : machine.Silence(*limits, at);
  if (step.Refused != ERefusal::None) {
    ++RefusedCount;
    return step.Refused;
  }
  // On a full table, the fresh machine and its transitions are dropped and TableFull is counted. A
  // kept machine that has gone quiet is erased; Begin's count keeps any machine that ever began an
  // excursion.
  if (it == Machines.end() && !fresh.Quiet()) {
    if (Machines.size() >= MaxKept) {
      ++RefusedCount;
      return ERefusal::TableFull;
    }
    Machines.emplace(key, fresh);
  } else if (it != Machines.end() && machine.Quiet()) {
    Machines.erase(it);
  }
  Collect(mac, sensor, std::move(step.Transitions), out);
  return ERefusal::None;
}

void TExcursionFleet::SetLimits(TLimitsTable limits, TInstant at, std::vector<TSensorTransition>& out) {
  Table = std::move(limits);
  for (auto it = Machines.begin(); it != Machines.end();) {
    const TMacBytes mac = MacOf(it->first);
    const int sensor = int(it->first & 0xff);
    const TSensorLimits* now = Table.Find(mac, sensor);
    Collect(mac, sensor, it->second.Rejudge(now ? *now : TSensorLimits{}, at), out);
    // A machine whose sensor lost its limits is judged under TSensorLimits{} and dropped; one left
    // quiet by the new limits is dropped too.
    it = !now || it->second.Quiet() ? Machines.erase(it) : std::next(it);
  }
}

const TExcursionMachine& TExcursionFleet::Machine(const TMacBytes& mac, int sensor) const {
  // Shared by every sensor that has no kept machine.
  static const TExcursionMachine quiet;
  const auto it = Machines.find(Key(mac, sensor));
  return it == Machines.end() ? quiet : it->second;
}

void TExcursionFleet::ForEachKept(
    const std::function<void(const TMacBytes&, int, const TExcursionMachine&)>& visit) const {
  for (const auto& [key, machine] : Machines) visit(MacOf(key), int(key & 0xff), machine);
}
