// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// What every topic and payload of one exporter shares, and the topics' names: the ground under the
// discovery configs, their shared blocks and the messages.

struct TMqttMessage {
  std::string Topic;
  std::string Payload;
  int Qos = 0;
  bool Retain = false;
  bool operator==(const TMqttMessage&) const = default;
};

// What every topic and payload of one exporter shares.
struct TMqttLayout {
  std::string Prefix = "velmora";
  std::string HaPrefix = "homeassistant";  // empty: no discovery
  int ExpireAfterSeconds = 40;
  std::string Version;          // the exporter's, named in each config's origin
  std::string SupportUrl = {};  // the project's, named there too; empty: none
  std::string PagesUrl = {};    // where a browser reaches the exporter's pages; empty: no configuration_url
  bool Diagnostics = false;     // each device's diagnostics entities (DeviceEntities.h)
  bool Control = false;         // and its settings entities (--mqtt-control)
};

// A device's sensors beyond this many are neither announced nor sent.
inline constexpr int kMaxPublishedSensors = 32;

// State is a fresh reading every poll: a lost one is replaced by the next, and a retained one would
// show an old reading as current to whoever subscribes later. Everything else describes what is
// now and must survive the restart of either end: acknowledged and retained.
inline constexpr int kStateQos = 0;
inline constexpr int kRetainedQos = 1;

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

// Twelve lower-case hexadecimal digits from a MAC in any case, with or without ':' or '-'
// separators; empty when it is not a MAC.
std::string MacId(std::string_view mac);
// "0a:1b:2c:3d:4e:5f" from "0a1b2c3d4e5f".
std::string MacWithColons(std::string_view macId);

std::string BridgeStatusTopic(const TMqttLayout& layout);
std::string HaStatusTopic(const TMqttLayout& layout);
std::string StateTopic(const TMqttLayout& layout, std::string_view macId);
std::string AvailabilityTopic(const TMqttLayout& layout, std::string_view macId);
std::string ConfigTopic(const TMqttLayout& layout, std::string_view macId, int sensor);
// velmora_0a1b2c3d4e5f_t0: the entity's unique_id and the config topic's object id.
std::string SensorObjectId(std::string_view macId, int sensor);

// t0, t1, ...: a sensor's key in the state payload and in its entity's object id.
std::string SensorKey(int sensor);
