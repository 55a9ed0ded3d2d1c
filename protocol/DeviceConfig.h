// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <vector>

// One setting of a device as its replies report it, under the key that scripts read.
struct TConfigEntry {
  QString Key;
  QJsonValue Value;
};

// The settings that `records` report, in the order a person reads them: address, gateway,
// mask, dns, dhcp, mac, host_port, server_name or server_address, server_port, interval,
// firmware. Where two records report the same setting, the later one holds, as in the window.
std::vector<TConfigEntry> ConfigEntries(const std::vector<TReplyRecord>& records);

// Every key ConfigEntries may give, in its order.
QStringList ConfigKeys();

// The entries as one JSON object on one line (UTF-8), as find --json prints them and the
// exporter's API serves them.
QString ConfigJson(const std::vector<TConfigEntry>& entries);
