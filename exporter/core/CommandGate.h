// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceCommand.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

// Which commands to known devices are taken, and in what order they run: at most one a device a
// second is taken, a device runs one at a time, and only so many wait, for each device and in
// all. Anything beyond is refused with the reason, so that a flood of commands costs a bounded
// queue and a refusal each. Values and times in; no clock, no engine.
struct TCommandLimits {
  std::chrono::steady_clock::duration Spacing = std::chrono::seconds(1);  // between two commands a device takes
  std::size_t PerDevice = 4;                                              // waiting or running, for one device
  std::size_t Total = 256;                                                // waiting or running, for every device
};

class TCommandGate {
 public:
  using TClock = std::chrono::steady_clock;

  explicit TCommandGate(TCommandLimits limits = {}) : Limits(limits) {}

  // Takes the command in line for its device: empty, or why it is refused.
  std::string Offer(TDeviceCommand command, TClock::time_point now);
  // The device's next command, now running, when none runs and one waits.
  std::optional<TDeviceCommand> Next(const TMacBytes& mac);
  // The device's running command has ended.
  void Finish(const TMacBytes& mac, TClock::time_point now);

  std::size_t Held() const { return Count; }  // waiting or running
  std::size_t Devices() const { return Lines.size(); }

 private:
  struct TLine {
    std::deque<TDeviceCommand> Waiting;
    bool Running = false;
    TClock::time_point LastTaken;
  };

  // Drops the line of a device that holds nothing and whose spacing has passed.
  void Forget(std::map<TMacBytes, TLine>::iterator line, TClock::time_point now);

  TCommandLimits Limits;
  std::map<TMacBytes, TLine> Lines;
  std::size_t Count = 0;
  TClock::time_point LastSwept;
};
