// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A device's sensors with limits over MQTT: for each, a retained state saying whether an
// excursion is on, with the limits, its start and its peak, and, with Home Assistant's discovery,
// a binary_sensor of device_class problem ("Sensor N out of range") that reads it. The state is
// retained: it tells of a condition that lasts, not of a reading that the next one replaces. Only
// the bridge's status makes it unavailable: an excursion stays on while its device is silent.

#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the broker was last given of one device's range entities: the state payload, by sensor.
using TPublishedRanges = std::map<int, std::string>;

// velmora/0a1b2c3d4e5f/range/t0
std::string RangeStateTopic(const TMqttLayout& layout, std::string_view macId, int sensor);
// homeassistant/binary_sensor/velmora_0a1b2c3d4e5f_t0_range/config
std::string RangeConfigTopic(const TMqttLayout& layout, std::string_view macId, int sensor);
// The sensor's state: {"state":"ON"|"OFF","low","high","bound","start","peak","stale"}, null where
// there is nothing to say.
TMqttMessage RangeState(const TMqttLayout& layout, std::string_view macId, const TSensorAlarm& alarm);
TMqttMessage RangeConfig(const TMqttLayout& layout, const TDeviceSnapshot& device, int sensor);

// The messages that bring the device's range entities from `published` to what its alarms say now:
// with `everything`, every config and state again; with `describe` (its name, location or firmware
// changed), every config; a config and a state for a sensor new to limits, a state that changed,
// and removals (config and retained state) for a sensor whose limits are gone.
void RangeMessages(const TMqttLayout& layout, const TDeviceSnapshot& device, std::string_view macId, bool everything,
                   bool describe, TPublishedRanges& published, std::vector<TMqttMessage>& out);
// Removals of every one of them: the device has left the fleet.
void RemoveRanges(const TMqttLayout& layout, std::string_view macId, const TPublishedRanges& published,
                  std::vector<TMqttMessage>& out);
