// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/CommandGate.h"

// Refusals are checked in a fixed order: this device's spacing, then its own cap, then the cap for
// all devices. A refused offer leaves LastTaken alone, so a refusal does not push back when the
// device's next command may be taken.
std::string TCommandGate::Offer(TDeviceCommand command, TClock::time_point now) {
  // Lines kept only for their spacing go once it has passed: swept once a spacing, so that a
  // flood to many devices costs no sweep per command.
  if (now - LastSwept >= Limits.Spacing) {
    LastSwept = now;
    // The iterator is advanced before Forget runs, because erasing from a std::map invalidates
    // only the erased element.
    for (auto line = Lines.begin(); line != Lines.end();) Forget(line++, now);
  }
  const auto found = Lines.find(command.Mac);
  if (found != Lines.end()) {
    TLine& line = found->second;
    if (now - line.LastTaken < Limits.Spacing) return "more than one command a second for this device";
    // A running command counts toward the cap. With PerDevice 4, three waiting and one running
    // already make four, so the offer is refused.
    if (line.Waiting.size() + (line.Running ? 1 : 0) >= Limits.PerDevice)
      return std::to_string(Limits.PerDevice) + " commands for this device are waiting or running already";
  }
  if (Count >= Limits.Total) return std::to_string(Limits.Total) + " commands are waiting or running already";
  // When the device has no line, operator[] makes one here.
  TLine& line = Lines[command.Mac];
  line.LastTaken = now;
  line.Waiting.push_back(std::move(command));
  // Count rises here and falls only in Finish, so a command is held from Offer until its run ends.
  ++Count;
  return {};
}

std::optional<TDeviceCommand> TCommandGate::Next(const TMacBytes& mac) {
  const auto found = Lines.find(mac);
  // A device runs one command at a time: nothing is handed out while one runs.
  if (found == Lines.end() || found->second.Running || found->second.Waiting.empty()) return std::nullopt;
  TLine& line = found->second;
  TDeviceCommand command = std::move(line.Waiting.front());
  line.Waiting.pop_front();
  line.Running = true;
  return command;
}

void TCommandGate::Finish(const TMacBytes& mac, TClock::time_point now) {
  const auto found = Lines.find(mac);
  if (found == Lines.end() || !found->second.Running) return;
  found->second.Running = false;
  --Count;
  // When the spacing has not yet passed, the line stays so that the next Offer still sees
  // LastTaken; a later sweep removes it.
  Forget(found, now);
}

void TCommandGate::Forget(std::map<TMacBytes, TLine>::iterator line, TClock::time_point now) {
  if (!line->second.Running && line->second.Waiting.empty() && now - line->second.LastTaken >= Limits.Spacing)
    Lines.erase(line);
}
