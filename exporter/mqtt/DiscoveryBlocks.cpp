// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/DiscoveryBlocks.h"

#include <QJsonDocument>

#include <algorithm>
#include <cctype>

// The explicit length lets a string_view that is not null-terminated be converted.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

std::string Json(const QJsonObject& object) {
  // Compact output has no whitespace, which keeps retained payloads small.
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject DeviceBlock(const TMqttLayout& layout, const TDeviceSnapshot& device, std::string_view macId) {
  // Every entity of the device carries the same identifier, which lets Home Assistant group them
  // under one device.
  QJsonObject block{
      {"identifiers", QJsonArray{Text("velmora_" + std::string(macId))}},
      {"connections", QJsonArray{QJsonArray{"mac", Text(MacWithColons(macId))}}},
      {"name", Text(device.Name.empty() ? MacWithColons(macId) : device.Name)},
  };
  if (!device.Firmware.empty()) block["sw_version"] = Text(device.Firmware);
  if (!device.Location.empty()) block["suggested_area"] = Text(device.Location);
  // No configuration_url is added when there is no reachable page address.
  if (!layout.PagesUrl.empty()) {
    // The pages name a device by its MAC as velmora-cli prints it.
    std::string mac(macId);
    // An upper-cased copy: a macId of "aabbccddeeff" gives the path /device/AABBCCDDEEFF.
    std::transform(mac.begin(), mac.end(), mac.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    block["configuration_url"] = Text(layout.PagesUrl + "/device/" + mac);
  }
  return block;
}

QJsonObject OriginBlock(const TMqttLayout& layout) {
  QJsonObject origin{{"name", "Velmora"}, {"sw_version", Text(layout.Version)}};
  if (!layout.SupportUrl.empty()) origin["support_url"] = Text(layout.SupportUrl);
  return origin;
}

QJsonArray DeviceAvailability(const TMqttLayout& layout, std::string_view macId) {
  // Both topics must report online under availability_mode "all", the mode EntityConfig and
  // SensorConfig pair with this array.
  return QJsonArray{QJsonObject{{"topic", Text(AvailabilityTopic(layout, macId))}},
                    QJsonObject{{"topic", Text(BridgeStatusTopic(layout))}}};
}

QJsonArray BridgeAvailability(const TMqttLayout& layout) {
  return QJsonArray{QJsonObject{{"topic", Text(BridgeStatusTopic(layout))}}};
}
