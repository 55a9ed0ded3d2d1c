// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/DeviceConfig.h"

#include "protocol/CurrentSettings.h"
#include "protocol/Settings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

// The keys in the order a person reads them. Each setting of the table reports its own keys;
// the firmware is no setting, only reported. tests/tst_set_subjects holds the two together.
constexpr std::array<const char*, 12> kKeyOrder{"address",        "gateway",     "mask",      "dns",
                                                "dhcp",           "mac",         "host_port", "server_name",
                                                "server_address", "server_port", "interval",  "firmware"};

}  // namespace

std::vector<TConfigEntry> ConfigEntries(const std::vector<TReplyRecord>& records) {
  const TCurrentSettings now = CurrentSettings(records);
  // Naming every member means that a setting added to TCurrentSettings does not compile here
  // until it is thought of: a row of the settings table reports it, or it is reported here.
  [[maybe_unused]] const auto& [network, hostPort, server, mac, interval, firmware] = now;

  std::vector<TConfigEntry> reported;
  for (const TSetting& setting : kSettings) setting.Report(now, reported);
  if (firmware) reported.push_back({QStringLiteral("firmware"), *firmware});

  std::vector<TConfigEntry> entries;
  entries.reserve(reported.size());
  for (const char* key : kKeyOrder)
    for (TConfigEntry& entry : reported)
      if (entry.Key == QLatin1String(key)) entries.push_back(std::move(entry));
  return entries;
}

QStringList ConfigKeys() {
  QStringList keys;
  for (const char* key : kKeyOrder) keys << QLatin1String(key);
  return keys;
}

QString ConfigJson(const std::vector<TConfigEntry>& entries) {
  QJsonObject object;
  for (const auto& e : entries) object.insert(e.Key, e.Value);
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}
