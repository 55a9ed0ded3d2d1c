// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/Commands.h"
#include "protocol/ReplyRecords.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>
#include <vector>

// One device's row of a provisioning plan: its MAC and the settings it is to have. A value
// left out keeps what the device has.
struct TPlanRow {
  int Row = 0;   // 1 for the first row after the header
  int Line = 0;  // in the file
  TMacBytes Mac{};
  QString MacText;
  std::optional<TIpv4Bytes> Address, Gateway, Mask;
  std::optional<std::uint16_t> HostPort, ServerPort;
  std::optional<std::variant<TIpv4Bytes, QByteArray>> Server;  // an address, or a name's bytes
  std::optional<std::uint8_t> Interval;
};

// A plan's text, checked whole. Throws TPlanError listing every bad row with its field.
std::vector<TPlanRow> ParsePlan(const QString& text);

struct TPlanError {
  QStringList Messages;
};

// One setting that differs between a device's records and its row.
struct TPlanChange {
  QString Field;  // the plan's column(s): "network", "host_port", "server", "interval"
  QString Now;    // as the device reports it
  QString Wanted;
  TCommand Command;  // the set command that makes the change
};

// What the device, as its configuration `records` report it, must change to match the row;
// empty when it matches already.
std::vector<TPlanChange> PlanChanges(const TPlanRow& row, const std::vector<TReplyRecord>& records);
