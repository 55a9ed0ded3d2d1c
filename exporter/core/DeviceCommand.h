// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

// A command from a face (MQTT) to one device, and how it ended: plain values, so that the
// command's path can be followed, logged and recorded without the face or the engine.

// What a face may change, by the word its topics and entities use (the plan's columns of those
// settings). The device's network settings, MAC and host port are not among them: a mistake there
// strands the device or makes the exporter lose it, with nobody at hand to put it right.
inline constexpr std::array<std::string_view, 3> kControlledSettings{"interval", "server", "server_port"};
// Save&Reboot: the device stores what it was given and restarts.
inline constexpr std::string_view kApplyCommand = "apply";
inline constexpr std::string_view kApplyPayload = "PRESS";
// A command's text is a value of a few bytes; anything longer is refused unread.
inline constexpr std::size_t kMaxCommandBytes = 256;

struct TDeviceCommand {
  TMacBytes Mac{};
  std::string Setting;  // one of kControlledSettings, or kApplyCommand
  std::string Payload;  // the value as received; a longer one is kept cut at kMaxCommandBytes + 1
  std::string Source;   // who asked, as the face knows it: the topic and the face's own user
  std::string ReplyTo;  // where the face reports the outcome (its result topic); opaque here
};

enum class TCommandResult { Applied, Refused, Unconfirmed };

inline const char* ResultWord(TCommandResult result) {
  switch (result) {
    case TCommandResult::Applied:
      return "applied";
    case TCommandResult::Refused:
      return "refused";
    case TCommandResult::Unconfirmed:
      return "unconfirmed";
  }
  return "";
}

// The one place where a command's end is known, for its result message, the log, the metrics
// and the record.
struct TCommandOutcome {
  TMacBytes Mac{};
  std::string Setting;
  std::string Old;  // the value as the device reported it before; empty when unknown or for apply
  std::string New;  // the value asked for, as the checks read it; empty when it was no value
  TCommandResult Result = TCommandResult::Refused;
  std::string Reason;  // why it was refused or not confirmed; empty when applied
  std::string Source;
  std::string ReplyTo;
};
