// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/RangeEntities.h"

#include "exporter/mqtt/DiscoveryBlocks.h"

#include <QJsonObject>

namespace {

// An absent limit becomes JSON null, the state's way of saying there is nothing to say.
QJsonValue Number(const std::optional<double>& value) { return value ? QJsonValue(*value) : QJsonValue(); }

std::string RangeObjectId(std::string_view macId, int sensor) { return SensorObjectId(macId, sensor) + "_range"; }

// The config is removed only with discovery on, since only then was one sent; the retained state
// is always removed.
void Remove(const TMqttLayout& layout, std::string_view macId, int sensor, std::vector<TMqttMessage>& out) {
  if (!layout.HaPrefix.empty()) out.push_back(Removal(RangeConfigTopic(layout, macId, sensor)));
  out.push_back(Removal(RangeStateTopic(layout, macId, sensor)));
}

}  // namespace

std::string RangeStateTopic(const TMqttLayout& layout, std::string_view macId, int sensor) {
  return layout.Prefix + "/" + std::string(macId) + "/range/t" + std::to_string(sensor);
}

std::string RangeConfigTopic(const TMqttLayout& layout, std::string_view macId, int sensor) {
  return layout.HaPrefix + "/binary_sensor/" + RangeObjectId(macId, sensor) + "/config";
}

TMqttMessage RangeState(const TMqttLayout& layout, std::string_view macId, const TSensorAlarm& alarm) {
  const std::optional<TExcursion>& on = alarm.Open;
  // With no open excursion, state is "OFF", bound, start and peak are null, and stale is false.
  const QJsonObject state{
      {"state", on ? "ON" : "OFF"},
      {"low", Number(alarm.Low)},
      {"high", Number(alarm.High)},
      {"bound", on ? QJsonValue(BoundName(on->Bound)) : QJsonValue()},
      {"start", on ? QJsonValue(Text(IsoUtc(double(on->Start.time_since_epoch().count()) / 1000))) : QJsonValue()},
      {"peak", on ? QJsonValue(on->Peak) : QJsonValue()},
      {"stale", on && on->Stale},
  };
  // Retained, with kRetainedQos, unlike the state sent for each reading.
  return {RangeStateTopic(layout, macId, alarm.Sensor), Json(state), kRetainedQos, true};
}

TMqttMessage RangeConfig(const TMqttLayout& layout, const TDeviceSnapshot& device, int sensor) {
  const std::string macId = MacId(device.Mac);
  const QString state = Text(RangeStateTopic(layout, macId, sensor));
  // The binary sensor reads its state and its attributes from one topic. Its availability follows
  // only the bridge's status, not the device's.
  const QJsonObject config{
      {"name", Text("Sensor " + std::to_string(sensor) + " out of range")},
      {"unique_id", Text(RangeObjectId(macId, sensor))},
      {"device_class", "problem"},
      {"state_topic", state},
      {"value_template", "{{ value_json.state }}"},
      {"json_attributes_topic", state},
      {"json_attributes_template",
       "{{ {'low': value_json.low, 'high': value_json.high, 'start': value_json.start, 'peak': value_json.peak, "
       "'bound': value_json.bound, 'stale': value_json.stale} | tojson }}"},
      {"availability", BridgeAvailability(layout)},
      {"device", DeviceBlock(layout, device, macId)},
      {"origin", OriginBlock(layout)},
  };
  return {RangeConfigTopic(layout, macId, sensor), Json(config), kRetainedQos, true};
}

void RangeMessages(const TMqttLayout& layout, const TDeviceSnapshot& device, std::string_view macId, bool everything,
                   bool describe, TPublishedRanges& published, std::vector<TMqttMessage>& out) {
  TPublishedRanges now;
  for (const TSensorAlarm& alarm : device.Alarms) {
    // Sensors at or past kMaxPublishedSensors are skipped, matching the cap on sensor configs.
    if (alarm.Sensor >= kMaxPublishedSensors) continue;
    TMqttMessage state = RangeState(layout, macId, alarm);
    const auto before = published.find(alarm.Sensor);
    // When the sensor is added, `before` is end, but it is never dereferenced because the `||`
    // below stops at `added`.
    const bool added = before == published.end();
    if (!layout.HaPrefix.empty() && (everything || describe || added))
      out.push_back(RangeConfig(layout, device, alarm.Sensor));
    // A state is resent when its payload text differs from the last one sent, for example after a
    // new peak.
    if (everything || added || before->second != state.Payload) out.push_back(state);
    now.emplace(alarm.Sensor, std::move(state.Payload));
  }
  // A sensor sent before but with no alarm now has its config and its state removed.
  for (const auto& [sensor, payload] : published)
    if (!now.count(sensor)) Remove(layout, macId, sensor, out);
  // `published` now holds exactly the sensors and payloads just in force.
  published = std::move(now);
}

void RemoveRanges(const TMqttLayout& layout, std::string_view macId, const TPublishedRanges& published,
                  std::vector<TMqttMessage>& out) {
  for (const auto& [sensor, payload] : published) Remove(layout, macId, sensor, out);
}
