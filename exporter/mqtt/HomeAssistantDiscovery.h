// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/MqttTopics.h"

#include <string>
#include <string_view>

class QJsonObject;

// The MQTT payloads of the fleet, as Home Assistant's MQTT discovery reads them: values
// in, messages out, no broker in sight.

TMqttMessage BridgeStatus(const TMqttLayout& layout, bool online);
TMqttMessage Availability(const TMqttLayout& layout, std::string_view macId, bool up);
// The latest reading: the address, t0, t1, ... and the reading's time. The device must have one.
TMqttMessage State(const TMqttLayout& layout, const TDeviceSnapshot& device);
// The retained discovery config of one sensor of the device.
TMqttMessage SensorConfig(const TMqttLayout& layout, const TDeviceSnapshot& device, int sensor);
// An empty retained payload: the broker forgets the topic, Home Assistant the entity.
TMqttMessage Removal(const std::string& topic);

// Long enough that a reading normally outlives the three missed polls that mark its device
// offline, so that availability, not expiry, tells of a silent device while the exporter runs.
int ExpireAfterSeconds(double everySeconds);

// ISO 8601 in UTC with milliseconds: 2026-12-12T18:40:32.123Z.
std::string IsoUtc(double unixSeconds);
