// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What a device's records say its settings are now. Where two records report the same setting
// the later one holds: a server record's interval and host port give way to a later interval or
// host port record, and the reverse. Nothing for a setting that no record reports.
struct TCurrentSettings {
  std::optional<TNetworkRecord> Network;
  std::optional<std::uint16_t> HostPort;
  std::optional<TServerRecord> Server;  // by name or by address, and its port
  std::optional<TMacBytes> Mac;
  std::optional<std::uint8_t> Interval;
  std::optional<QString> Firmware;
};

TCurrentSettings CurrentSettings(const std::vector<TReplyRecord>& records);

// Whether the records are a configuration reply, one that holds a network record and a MAC
// record: then the MAC of its last MAC record, the device that sent it.
std::optional<TMacBytes> ConfigurationMac(const std::vector<TReplyRecord>& records);
