// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Each device's entities beside its temperatures, as Home Assistant's discovery reads them: its
// diagnostics (when it last answered, its firmware and address, the polls it missed, an address
// or MAC conflict), shown while the bridge is online whether the device answers or not; and with
// --mqtt-control its settings (the reporting interval, the server and its port) and "Save and
// reboot", which send commands and show what the device reports.

class QJsonObject;

// One entity of the table, by the key its object id, value and topics use.
struct TDeviceEntity {
  const char* Component;  // "sensor", "binary_sensor", "number", "text", "button"
  const char* Key;        // "last_answered", "interval", ...
  const char* Name;       // as Home Assistant shows it beside the device's name
  bool Control;           // offered only with --mqtt-control
  // The keys of its config that are its own: what it shows, or what it sends.
  void (*Fill)(const TMqttLayout& layout, std::string_view macId, QJsonObject& config);
};

// Every entity, diagnostics first.
extern const std::vector<TDeviceEntity> kDeviceEntities;

// What the diagnostics show, compared each round rather than rebuilt.
struct TDiagnostics {
  std::string Address, Firmware;
  std::optional<double> LastAnswered;
  std::uint64_t PollsMissed = 0;
  bool Conflict = false;
  bool operator==(const TDiagnostics&) const = default;
};
TDiagnostics DiagnosticsOf(const TDeviceSnapshot& device);

// What was last published of one device's entities.
struct TEntitiesSent {
  std::optional<TDiagnostics> Diagnostics;
  std::optional<TDeviceSettings> Settings;
  bool ControlCleared = false;  // without --mqtt-control: its settings entities removed once
};

std::string DiagnosticsTopic(const TMqttLayout& layout, std::string_view macId);
std::string SettingsTopic(const TMqttLayout& layout, std::string_view macId);
// Where Home Assistant sends a setting's new value, or presses the button (kApplyCommand).
std::string CommandTopic(const TMqttLayout& layout, std::string_view macId, std::string_view key);
std::string EntityConfigTopic(const TMqttLayout& layout, const TDeviceEntity& entity, std::string_view macId);

// The retained config of one entity of the device.
TMqttMessage EntityConfig(const TMqttLayout& layout, const TDeviceEntity& entity, const TDeviceSnapshot& device);
TMqttMessage DiagnosticsState(const TMqttLayout& layout, std::string_view macId, const TDiagnostics& diagnostics);
TMqttMessage SettingsState(const TMqttLayout& layout, std::string_view macId, const TDeviceSettings& settings);

// The configs of the device's entities, as the layout offers them. Without --mqtt-control, the
// settings entities an earlier run announced are removed, once a device.
void AppendEntityConfigs(const TMqttLayout& layout, const TDeviceSnapshot& device, TEntitiesSent& sent,
                         std::vector<TMqttMessage>& out);
// Its diagnostics and settings states, when they changed since `sent` or with `everything`.
void AppendEntityStates(const TMqttLayout& layout, const TDeviceSnapshot& device, bool everything, TEntitiesSent& sent,
                        std::vector<TMqttMessage>& out);
// Removals of every entity config of a device that is gone.
void AppendEntityRemovals(const TMqttLayout& layout, std::string_view macId, std::vector<TMqttMessage>& out);
