// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/DeviceEntities.h"

#include "exporter/core/DeviceCommand.h"
#include "exporter/mqtt/DiscoveryBlocks.h"
#include "protocol/Commands.h"
#include "protocol/FieldValues.h"

#include <QJsonValue>

namespace {

// ValueOf("interval") gives "{{ value_json.interval }}", the Home Assistant template that picks
// that key out of the JSON state.
QString ValueOf(const char* key) { return QStringLiteral("{{ value_json.%1 }}").arg(QLatin1String(key)); }

// The flag picks the state topic: settings entities read SettingsState's JSON and diagnostics read
// DiagnosticsState's, whose keys are the entity keys the template names.
void Shows(const TMqttLayout& layout, std::string_view macId, QJsonObject& config, const char* key, bool settings) {
  config["state_topic"] = Text(settings ? SettingsTopic(layout, macId) : DiagnosticsTopic(layout, macId));
  config["value_template"] = ValueOf(key);
}

// CommandTopic sends apply to PREFIX/MAC/apply and any other key to PREFIX/MAC/set/KEY, the two
// shapes ParseCommandTopic reads back.
void Sends(const TMqttLayout& layout, std::string_view macId, QJsonObject& config, std::string_view key) {
  config["command_topic"] = Text(CommandTopic(layout, macId, key));
}

// A whole number the device takes from 0 to `maximum`, typed rather than slid: the same bounds as
// the window's and velmora-cli's checks. Sent as an integer, which is how those checks read it.
void WholeNumber(QJsonObject& config, std::int32_t maximum) {
  config["min"] = 0;
  config["max"] = maximum;
  config["step"] = 1;
  config["mode"] = "box";
  // The int filter turns a typed value such as 15.0 into 15 before it is sent.
  config["command_template"] = "{{ value | int }}";
}

}  // namespace

// Diagnostics entries come first with Control false, then the control entries; AppendEntityConfigs
// and AppendEntityRemovals walk the table in this order.
const std::vector<TDeviceEntity> kDeviceEntities{
    {"sensor", "last_answered", "Last answered", false,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "last_answered", false);
       c["device_class"] = "timestamp";
     }},
    {"sensor", "firmware", "Firmware", false,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) { Shows(l, m, c, "firmware", false); }},
    {"sensor", "address", "IP address", false,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) { Shows(l, m, c, "address", false); }},
    // Counted since the exporter started: its restart is a reset, which total_increasing expects.
    {"sensor", "polls_missed", "Polls missed", false,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "polls_missed", false);
       c["state_class"] = "total_increasing";
       // Left hidden until a user turns it on in Home Assistant.
       c["enabled_by_default"] = false;
     }},
    {"binary_sensor", "conflict", "Address conflict", false,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "conflict", false);
       // The state carries conflict as a JSON bool; the template maps it to the ON and OFF a
       // binary_sensor reads.
       c["value_template"] = "{{ 'ON' if value_json.conflict else 'OFF' }}";
       c["device_class"] = "problem";
     }},
    {"number", "interval", "Reporting interval", true,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "interval", true);
       Sends(l, m, c, "interval");
       // Bounded by kByteValueMaximum, the value the checks accept for this setting.
       WholeNumber(c, kByteValueMaximum);
       c["unit_of_measurement"] = "min";
     }},
    // As long as a device may report (the record's length byte); the check takes kMaxServerNameLength.
    {"text", "server", "Server", true,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "server", true);
       Sends(l, m, c, "server");
       c["min"] = 0;
       c["max"] = 255;
       c["mode"] = "text";
     }},
    {"number", "server_port", "Server port", true,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       Shows(l, m, c, "server_port", true);
       Sends(l, m, c, "server_port");
       WholeNumber(c, kPortValueMaximum);
     }},
    {"button", "apply", "Save and reboot", true,
     [](const TMqttLayout& l, std::string_view m, QJsonObject& c) {
       // A button has no state topic: it only publishes kApplyPayload on the apply topic.
       Sends(l, m, c, kApplyCommand);
       c["payload_press"] = Text(kApplyPayload);
       c["device_class"] = "restart";
     }},
};

namespace {

// For macId "aabbccddeeff" and key "firmware" this gives "velmora_aabbccddeeff_firmware", used
// both as unique_id and in the config topic, so the two always agree.
std::string ObjectId(std::string_view macId, const char* key) { return "velmora_" + std::string(macId) + "_" + key; }

// Absent text becomes JSON null, not an empty string.
QJsonValue Nullable(const std::optional<std::string>& text) { return text ? QJsonValue(Text(*text)) : QJsonValue(); }

}  // namespace

TDiagnostics DiagnosticsOf(const TDeviceSnapshot& device) {
  return {device.Address, device.Firmware, device.LastReplyUnixSeconds, device.Misses, device.AddressConflict};
}

std::string DiagnosticsTopic(const TMqttLayout& layout, std::string_view macId) {
  return layout.Prefix + "/" + std::string(macId) + "/diagnostics";
}

std::string SettingsTopic(const TMqttLayout& layout, std::string_view macId) {
  return layout.Prefix + "/" + std::string(macId) + "/settings";
}

std::string CommandTopic(const TMqttLayout& layout, std::string_view macId, std::string_view key) {
  const std::string device = layout.Prefix + "/" + std::string(macId) + "/";
  // For key "interval" this gives PREFIX/MAC/set/interval; for kApplyCommand it gives PREFIX/MAC/
  // plus the key itself.
  return key == kApplyCommand ? device + std::string(key) : device + "set/" + std::string(key);
}

std::string EntityConfigTopic(const TMqttLayout& layout, const TDeviceEntity& entity, std::string_view macId) {
  return layout.HaPrefix + "/" + entity.Component + "/" + ObjectId(macId, entity.Key) + "/config";
}

TMqttMessage EntityConfig(const TMqttLayout& layout, const TDeviceEntity& entity, const TDeviceSnapshot& device) {
  const std::string macId = MacId(device.Mac);
  QJsonObject config{
      {"name", entity.Name},
      {"unique_id", Text(ObjectId(macId, entity.Key))},
      {"entity_category", entity.Control ? "config" : "diagnostic"},
      {"device", DeviceBlock(layout, device, macId)},
      {"origin", OriginBlock(layout)},
  };
  // Control entities list both the device's and the bridge's availability, so with mode "all"
  // either one going offline makes them unavailable.
  if (entity.Control) {
    // A setting of a device that does not answer can be neither read nor changed.
    config["availability"] = DeviceAvailability(layout, macId);
    config["availability_mode"] = "all";
  } else {
    // What a device that stopped answering last showed is what a person then wants to see.
    config["availability"] = BridgeAvailability(layout);
  }
  entity.Fill(layout, macId, config);
  // Retained, so Home Assistant finds the config whenever it subscribes later.
  return {EntityConfigTopic(layout, entity, macId), Json(config), kRetainedQos, true};
}

TMqttMessage DiagnosticsState(const TMqttLayout& layout, std::string_view macId, const TDiagnostics& diagnostics) {
  const QJsonObject state{
      {"address", Text(diagnostics.Address)},
      {"firmware", diagnostics.Firmware.empty() ? QJsonValue() : QJsonValue(Text(diagnostics.Firmware))},
      {"last_answered", diagnostics.LastAnswered ? QJsonValue(Text(IsoUtc(*diagnostics.LastAnswered))) : QJsonValue()},
      {"polls_missed", double(diagnostics.PollsMissed)},
      {"conflict", diagnostics.Conflict},
  };
  // Every poll brings a new one, as the readings' state does: kept only by who is listening.
  return {DiagnosticsTopic(layout, macId), Json(state), kStateQos, false};
}

TMqttMessage SettingsState(const TMqttLayout& layout, std::string_view macId, const TDeviceSettings& settings) {
  // A missing integer setting becomes JSON null as well.
  const auto number = [](const std::optional<int>& value) { return value ? QJsonValue(*value) : QJsonValue(); };
  const QJsonObject state{
      {"interval", number(settings.Interval)},
      {"server", Nullable(settings.Server)},
      {"server_port", number(settings.ServerPort)},
  };
  // Sent when the device's configuration changes, and rarely: acknowledged, not retained, sent
  // again whenever the broker or Home Assistant starts afresh.
  return {SettingsTopic(layout, macId), Json(state), kRetainedQos, false};
}

void AppendEntityConfigs(const TMqttLayout& layout, const TDeviceSnapshot& device, TEntitiesSent& sent,
                         std::vector<TMqttMessage>& out) {
  // Nothing is announced when diagnostics are off or no discovery prefix is set.
  if (!layout.Diagnostics || layout.HaPrefix.empty()) return;
  const std::string macId = MacId(device.Mac);
  for (const TDeviceEntity& entity : kDeviceEntities) {
    // Diagnostics entries are always announced; a control entry is announced with --mqtt-control,
    // and otherwise its config topic gets a removal, only while ControlCleared is still false.
    if (!entity.Control || layout.Control)
      out.push_back(EntityConfig(layout, entity, device));
    else if (!sent.ControlCleared)
      out.push_back(Removal(EntityConfigTopic(layout, entity, macId)));
  }
  // Set even when no removal was needed, so later rounds never send the removals again.
  sent.ControlCleared = true;
}

void AppendEntityStates(const TMqttLayout& layout, const TDeviceSnapshot& device, bool everything, TEntitiesSent& sent,
                        std::vector<TMqttMessage>& out) {
  if (!layout.Diagnostics) return;
  const std::string macId = MacId(device.Mac);
  const TDiagnostics diagnostics = DiagnosticsOf(device);
  // Diagnostics is empty before the first publication, so the first call always compares unequal
  // and sends.
  if (everything || sent.Diagnostics != diagnostics) out.push_back(DiagnosticsState(layout, macId, diagnostics));
  sent.Diagnostics = diagnostics;
  // Settings are skipped without control or while the device has not reported any; sent.Settings
  // keeps whatever was recorded earlier.
  if (!layout.Control || !device.Settings) return;
  // Compares the two optionals, so a first report after none is a change and is sent.
  if (everything || sent.Settings != device.Settings) out.push_back(SettingsState(layout, macId, *device.Settings));
  sent.Settings = device.Settings;
}

void AppendEntityRemovals(const TMqttLayout& layout, std::string_view macId, std::vector<TMqttMessage>& out) {
  if (!layout.Diagnostics || layout.HaPrefix.empty()) return;
  // Every entity is removed, including control entries that this run never announced, so a device
  // gone after a run with control leaves none behind.
  for (const TDeviceEntity& entity : kDeviceEntities) out.push_back(Removal(EntityConfigTopic(layout, entity, macId)));
}
