// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "protocol/CurrentSettings.h"

#include <optional>
#include <string>
#include <string_view>

struct TFleetDevice;

// The settings a face may change, from what a device's records report.
TDeviceSettings SettingsFrom(const TCurrentSettings& now);
// The same from the device's last configuration reply; none when the engine kept none.
std::optional<TDeviceSettings> SettingsOf(const TFleetDevice& device);
// One of them as text, by its word in kControlledSettings; none when the device did not report it.
std::optional<std::string> SettingText(const TDeviceSettings& settings, std::string_view setting);
