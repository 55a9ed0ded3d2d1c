// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/DeviceConfig.h"

#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"

#include <array>
#include <optional>

namespace {

// The keys in the order a person reads them; the names below follow the same order.
enum TConfigKey : std::size_t {
  ckAddress,
  ckGateway,
  ckMask,
  ckDns,
  ckDhcp,
  ckMac,
  ckHostPort,
  ckServerName,
  ckServerAddress,
  ckServerPort,
  ckInterval,
  ckFirmware,
  kConfigKeyCount
};

constexpr std::array<const char*, kConfigKeyCount> kKeyOrder{
    "address",   "gateway",     "mask",           "dns",         "dhcp",     "mac",
    "host_port", "server_name", "server_address", "server_port", "interval", "firmware"};

constexpr bool EveryKeyNamed() {
  for (const char* name : kKeyOrder)
    if (!name) return false;
  return true;
}
static_assert(EveryKeyNamed(), "every configuration key has its name in kKeyOrder");

}  // namespace

std::vector<TConfigEntry> ConfigEntries(const std::vector<TReplyRecord>& records) {
  // Naming every setting here means that a setting added to TCurrentSettings does not compile
  // until it has its keys.
  const auto& [network, hostPort, server, mac, interval, firmware] = CurrentSettings(records);

  std::array<std::optional<QJsonValue>, kConfigKeyCount> values;
  if (network) {
    values[ckAddress] = DottedText(network->Address);
    values[ckGateway] = DottedText(network->Gateway);
    values[ckMask] = DottedText(network->Mask);
    values[ckDns] = DottedText(network->Dns);
    values[ckDhcp] = network->Dhcp;
  }
  if (hostPort) values[ckHostPort] = int(*hostPort);
  if (server) {
    // A device reports its server one way only: the other form is no longer its setting.
    if (server->ByName)
      values[ckServerName] = server->Name;
    else
      values[ckServerAddress] = DottedText(server->Address);
    values[ckServerPort] = int(server->Port);
  }
  if (mac) values[ckMac] = MacBytesToText(*mac);
  if (interval) values[ckInterval] = int(*interval);
  if (firmware) values[ckFirmware] = *firmware;

  std::vector<TConfigEntry> entries;
  for (std::size_t key = 0; key < kConfigKeyCount; ++key)
    if (values[key]) entries.push_back({QLatin1String(kKeyOrder[key]), *values[key]});
  return entries;
}
