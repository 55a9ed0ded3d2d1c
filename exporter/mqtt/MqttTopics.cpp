// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttTopics.h"

#include <cctype>

std::string SensorKey(int sensor) { return "t" + std::to_string(sensor); }

// A 17-byte MAC must have ':' or '-' at every third place (2, 5, 8, ...), and mixed separators
// pass; a 12-byte MAC has none. "0A-1B:2C-3D:4E-5F" gives "0a1b2c3d4e5f".
std::string MacId(std::string_view mac) {
  const bool separated = mac.size() == 17;
  if (!separated && mac.size() != 12) return {};
  std::string id;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const auto c = static_cast<unsigned char>(mac[i]);
    if (separated && i % 3 == 2) {
      if (c != ':' && c != '-') return {};
      continue;
    }
    if (!std::isxdigit(c)) return {};
    id += char(std::tolower(c));
  }
  return id;
}

// A colon goes before every even position after the first; input of any length is taken as it
// comes.
std::string MacWithColons(std::string_view macId) {
  std::string text;
  for (std::size_t i = 0; i < macId.size(); ++i) {
    if (i > 0 && i % 2 == 0) text += ':';
    text += macId[i];
  }
  return text;
}

std::string BridgeStatusTopic(const TMqttLayout& layout) { return layout.Prefix + "/bridge/status"; }
std::string HaStatusTopic(const TMqttLayout& layout) { return layout.HaPrefix + "/status"; }

std::string StateTopic(const TMqttLayout& layout, std::string_view macId) {
  return layout.Prefix + "/" + std::string(macId) + "/state";
}

std::string AvailabilityTopic(const TMqttLayout& layout, std::string_view macId) {
  return layout.Prefix + "/" + std::string(macId) + "/availability";
}

std::string SensorObjectId(std::string_view macId, int sensor) {
  return "velmora_" + std::string(macId) + "_" + SensorKey(sensor);
}

// The object id comes from SensorObjectId, so the config topic and the entity's unique_id share
// one name.
std::string ConfigTopic(const TMqttLayout& layout, std::string_view macId, int sensor) {
  return layout.HaPrefix + "/sensor/" + SensorObjectId(macId, sensor) + "/config";
}
