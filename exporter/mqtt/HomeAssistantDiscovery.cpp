// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/HomeAssistantDiscovery.h"

#include "exporter/mqtt/DiscoveryBlocks.h"

#include "fleet/FleetEngine.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

int PublishedSensors(const TDeviceSnapshot& device) {
  // Readings beyond kMaxPublishedSensors are neither put in the state nor given a config.
  return int(std::min<std::size_t>(device.Temperatures.size(), kMaxPublishedSensors));
}

}  // namespace

TMqttMessage BridgeStatus(const TMqttLayout& layout, bool online) {
  // Retained, so a client that subscribes later still learns whether the bridge is online.
  return {BridgeStatusTopic(layout), std::string(online ? kOnline : kOffline), kRetainedQos, true};
}

TMqttMessage Availability(const TMqttLayout& layout, std::string_view macId, bool up) {
  return {AvailabilityTopic(layout, macId), std::string(up ? kOnline : kOffline), kRetainedQos, true};
}

TMqttMessage State(const TMqttLayout& layout, const TDeviceSnapshot& device) {
  // A device with no reading time is stamped at Unix time 0, which IsoUtc writes as
  // 1970-01-01T00:00:00.000Z.
  QJsonObject state{{"address", Text(device.Address)}, {"time", Text(IsoUtc(device.ReadingUnixSeconds.value_or(0)))}};
  for (int i = 0; i < PublishedSensors(device); ++i) {
    const TSensorReading& reading = device.Temperatures[std::size_t(i)];
    // JSON has no NaN or infinity: a reading that is neither is left out rather than faked.
    if (std::isfinite(reading.Celsius)) state[Text(SensorKey(reading.Sensor))] = reading.Celsius;
  }
  // Not retained: a new state arrives with each poll.
  return {StateTopic(layout, MacId(device.Mac)), Json(state), kStateQos, false};
}

TMqttMessage SensorConfig(const TMqttLayout& layout, const TDeviceSnapshot& device, int sensor) {
  const std::string macId = MacId(device.Mac);
  const std::string objectId = SensorObjectId(macId, sensor);
  const QJsonObject config{
      {"name", Text("Temperature " + SensorKey(sensor))},
      {"unique_id", Text(objectId)},
      {"device_class", "temperature"},
      {"state_class", "measurement"},
      {"unit_of_measurement", QString::fromUtf8("\xc2\xb0"
                                                "C")},
      {"state_topic", Text(StateTopic(layout, macId))},
      {"value_template", Text("{{ value_json." + SensorKey(sensor) + " }}")},
      {"availability", DeviceAvailability(layout, macId)},
      {"availability_mode", "all"},
      {"expire_after", layout.ExpireAfterSeconds},
      {"device", DeviceBlock(layout, device, macId)},
      {"origin", OriginBlock(layout)},
  };
  return {ConfigTopic(layout, macId, sensor), Json(config), kRetainedQos, true};
}

// An empty retained payload clears the retained config, and Home Assistant removes the entity on
// receiving it.
TMqttMessage Removal(const std::string& topic) { return {topic, {}, kRetainedQos, true}; }

// The length of kMissesUntilOffline + 1 polls, rounded up to whole seconds, plus one more second.
int ExpireAfterSeconds(double everySeconds) { return int(std::ceil(everySeconds * (kMissesUntilOffline + 1))) + 1; }

std::string IsoUtc(double unixSeconds) {
  // Floor rather than truncation keeps the fraction positive before 1970: -0.5 gives whole -1 and
  // 500 ms.
  const double whole = std::floor(unixSeconds);
  const std::time_t seconds = std::time_t(whole);
  int milliseconds = int(std::lround((unixSeconds - whole) * 1000));
  std::tm utc{};
  // gmtime_r is the reentrant POSIX form and fills the caller's struct.
  gmtime_r(&seconds, &utc);
  // Rounding can reach 1000: 12.9996 gives lround(999.6) = 1000, clamped to 999 so the text shows
  // :12.999Z rather than a 1000-ms field.
  if (milliseconds > 999) milliseconds = 999;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, milliseconds);
  return text;
}
