// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/MqttTopics.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <string>
#include <string_view>

// The parts every discovery config of a device shares, whatever its entity.

QString Text(std::string_view text);
std::string Json(const QJsonObject& object);

// The device the entity belongs to: its identifiers and MAC, its name, firmware and area, and
// the exporter's page for it when the exporter serves one that can be reached.
QJsonObject DeviceBlock(const TMqttLayout& layout, const TDeviceSnapshot& device, std::string_view macId);
// The software that published the config.
QJsonObject OriginBlock(const TMqttLayout& layout);
// Available while the device answers and the bridge is online.
QJsonArray DeviceAvailability(const TMqttLayout& layout, std::string_view macId);
// Available while the bridge is online, whether the device answers or not.
QJsonArray BridgeAvailability(const TMqttLayout& layout);
