// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <vector>

// Home Assistant's MQTT discovery schema, as far as Velmora's entities use it: for each component
// the keys its config must hold and may hold (full names, no abbreviations), the keys of its
// blocks, and the values a key may take where the schema names them. A key that is not in the
// table is one Home Assistant refuses the whole config for.
struct THaComponentSchema {
  QString Component;
  QStringList Required;
  QStringList Allowed;  // besides the common keys
  QStringList DeviceClasses;
};

inline const QStringList kHaCommonKeys{"availability",
                                       "availability_mode",
                                       "availability_template",
                                       "availability_topic",
                                       "device",
                                       "enabled_by_default",
                                       "encoding",
                                       "entity_category",
                                       "entity_picture",
                                       "icon",
                                       "json_attributes_template",
                                       "json_attributes_topic",
                                       "name",
                                       "object_id",
                                       "origin",
                                       "payload_available",
                                       "payload_not_available",
                                       "qos",
                                       "unique_id"};

inline const std::vector<THaComponentSchema> kHaSchema{
    {"sensor",
     {"state_topic"},
     {"device_class", "expire_after", "force_update", "last_reset_value_template", "options", "state_class",
      "state_topic", "suggested_display_precision", "unit_of_measurement", "value_template"},
     {"timestamp", "temperature", "duration"}},
    {"binary_sensor",
     {"state_topic"},
     {"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on", "state_topic",
      "value_template"},
     {"problem", "connectivity"}},
    {"number",
     {"command_topic"},
     {"command_template", "command_topic", "device_class", "max", "min", "mode", "optimistic", "payload_reset",
      "retain", "state_topic", "step", "unit_of_measurement", "value_template"},
     {}},
    {"text",
     {"command_topic"},
     {"command_template", "command_topic", "max", "min", "mode", "optimistic", "pattern", "retain", "state_topic",
      "value_template"},
     {}},
    {"button",
     {"command_topic"},
     {"command_template", "command_topic", "device_class", "payload_press", "retain"},
     {"identify", "restart", "update"}},
};

inline const QStringList kHaDeviceKeys{"configuration_url", "connections",    "hw_version", "identifiers",
                                       "manufacturer",      "model",          "model_id",   "name",
                                       "serial_number",     "suggested_area", "sw_version", "via_device"};
inline const QStringList kHaOriginKeys{"name", "sw_version", "support_url"};
inline const QStringList kHaAvailabilityKeys{"topic", "payload_available", "payload_not_available", "value_template"};

// What is wrong with `config` as a discovery config of `component`; empty when nothing is.
inline QStringList HaSchemaFaults(const QString& component, const QJsonObject& config) {
  QStringList faults;
  const THaComponentSchema* schema = nullptr;
  for (const THaComponentSchema& s : kHaSchema)
    if (s.Component == component) schema = &s;
  if (!schema) return {"no schema for the component " + component};
  for (const QString& key : schema->Required)
    if (!config.contains(key)) faults << "lacks " + key;
  for (auto it = config.begin(); it != config.end(); ++it)
    if (!kHaCommonKeys.contains(it.key()) && !schema->Allowed.contains(it.key()))
      faults << "has a key " + component + " does not take: " + it.key();
  const auto within = [&](const QString& key, const QStringList& values) {
    if (config.contains(key) && !values.contains(config[key].toString()))
      faults << key + " is " + config[key].toVariant().toString() + ", not one of " + values.join('|');
  };
  within("entity_category", component == "sensor" || component == "binary_sensor"
                                ? QStringList{"diagnostic"}
                                : QStringList{"config", "diagnostic"});
  within("availability_mode", {"all", "any", "latest"});
  within("state_class", {"measurement", "total", "total_increasing"});
  if (!schema->DeviceClasses.isEmpty()) within("device_class", schema->DeviceClasses);
  if (component == "number") {
    within("mode", {"auto", "box", "slider"});
    if (!(config["min"].toDouble() < config["max"].toDouble())) faults << "min is not below max";
    if (config.contains("step") && !(config["step"].toDouble() > 0)) faults << "step is not above 0";
  }
  if (component == "text") {
    within("mode", {"text", "password"});
    const int min = config["min"].toInt(0), max = config["max"].toInt(255);
    if (min < 0 || max > 255 || min > max) faults << "min and max are not 0 <= min <= max <= 255";
  }
  if (config.contains("enabled_by_default") && !config["enabled_by_default"].isBool())
    faults << "enabled_by_default is no boolean";
  // An entity that belongs to a device needs a unique_id of its own.
  if (config.contains("device") && config["unique_id"].toString().isEmpty()) faults << "a device but no unique_id";
  const QJsonObject device = config["device"].toObject();
  for (auto it = device.begin(); it != device.end(); ++it)
    if (!kHaDeviceKeys.contains(it.key())) faults << "device has a key HA does not take: " + it.key();
  const QJsonObject origin = config["origin"].toObject();
  if (config.contains("origin") && origin["name"].toString().isEmpty()) faults << "origin lacks name";
  for (auto it = origin.begin(); it != origin.end(); ++it)
    if (!kHaOriginKeys.contains(it.key())) faults << "origin has a key HA does not take: " + it.key();
  for (const QJsonValue& entry : config["availability"].toArray()) {
    const QJsonObject topic = entry.toObject();
    if (topic["topic"].toString().isEmpty()) faults << "an availability entry lacks its topic";
    for (auto it = topic.begin(); it != topic.end(); ++it)
      if (!kHaAvailabilityKeys.contains(it.key())) faults << "availability has a key HA does not take: " + it.key();
  }
  return faults;
}
