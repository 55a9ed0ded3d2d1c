// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceCommand.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"

#include <optional>
#include <string>
#include <vector>

// The topics Home Assistant sends commands on, PREFIX/MAC/set/SETTING and PREFIX/MAC/apply, and
// the answer to each on the same topic with /result added: values in, values out.

// What the exporter subscribes to with --mqtt-control.
std::vector<std::string> CommandFilters(const TMqttLayout& layout);

struct TCommandTopic {
  std::string Device;   // the topic's MAC level, as written
  std::string Setting;  // the setting's word, or kApplyCommand
};
// The parts of a topic that one of CommandFilters matches; none for any other.
std::optional<TCommandTopic> ParseCommandTopic(const TMqttLayout& layout, const std::string& topic);

std::string ResultTopic(const std::string& commandTopic);
// {"ok":true}, or {"ok":false,"reason":"..."}.
std::string ResultPayload(const TCommandOutcome& outcome);
