// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/DeviceSettings.h"

#include "fleet/FleetEngine.h"
#include "protocol/ReplyRecords.h"

// Only the fields the records carry are set. Server is the name when the device holds one by name,
// otherwise the dotted address. The port is set only together with a server.
TDeviceSettings SettingsFrom(const TCurrentSettings& now) {
  TDeviceSettings settings;
  if (now.Interval) settings.Interval = *now.Interval;
  if (now.Server) {
    settings.Server = (now.Server->ByName ? now.Server->Name : DottedText(now.Server->Address)).toStdString();
    settings.ServerPort = now.Server->Port;
  }
  return settings;
}

std::optional<TDeviceSettings> SettingsOf(const TFleetDevice& device) {
  // An empty configuration gives none, so that "not read yet" differs from a reply that reported
  // none of these settings.
  if (device.Configuration.empty()) return std::nullopt;
  return SettingsFrom(CurrentSettings(device.Configuration));
}

// For example, Interval 5 and "interval" give "5". An unknown word or an unreported setting gives
// none.
std::optional<std::string> SettingText(const TDeviceSettings& settings, std::string_view setting) {
  if (setting == "interval" && settings.Interval) return std::to_string(*settings.Interval);
  if (setting == "server" && settings.Server) return *settings.Server;
  if (setting == "server_port" && settings.ServerPort) return std::to_string(*settings.ServerPort);
  return {};
}
