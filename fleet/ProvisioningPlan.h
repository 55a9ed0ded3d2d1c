// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetError.h"
#include "net/LocalInterfaces.h"
#include "protocol/Commands.h"
#include "protocol/NetworkSettings.h"
#include "protocol/ReplyRecords.h"

#include <QByteArray>
#include <QByteArrayView>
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
  QString MacText;  // empty while the row names its device by `Name` only
  QString Name;     // the device's name in the site's inventory, instead of or beside the MAC
  std::optional<TIpv4Bytes> Address, Gateway, Mask;
  std::optional<std::uint16_t> HostPort, ServerPort;
  std::optional<std::variant<TIpv4Bytes, QByteArray>> Server;  // an address, or a name's bytes
  std::optional<std::uint8_t> Interval;
};

// Bounds on what a plan may be: a whole /16 segment, one row a device.
inline constexpr int kMaxPlanRows = 65536;
inline constexpr qint64 kMaxPlanBytes = 16 * 1024 * 1024;
// Far more fields than a plan has columns, so that a row of commas is refused at once.
inline constexpr int kMaxPlanColumns = 64;

// A plan's columns: "mac" and "name" name the device; the settings table's planned settings
// give the rest.
QStringList PlanColumns();

// A plan's text (RFC 4180 CSV), checked whole. Throws TFleetError naming the bad rows with their
// fields (the first few, then how many more: see TErrorLines). Numbers and addresses are decimal
// only; a row's network settings, as far as it gives them, must make a device that can be reached
// (NetworkProblems); no two rows may give one address.
std::vector<TPlanRow> ParsePlan(const QString& text);
// The same from the file's bytes, which must be UTF-8: a cell that is not is refused, named.
std::vector<TPlanRow> ParsePlanBytes(QByteArrayView utf8);

// The row that gives the device `mac` these values under these plan columns, read as a plan's
// cells are: so that one setting for every device takes the plan's path. Throws TFleetError, a
// message per bad field.
TPlanRow PlanRowFor(const TMacBytes& mac, const QStringList& columns, const QStringList& values);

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

class TFleetEngine;

// What the found fleet and this host's addresses (`host`: every address of every interface) say
// against the plan, one message per row and field: network settings that, merged with what the
// device keeps, cannot work; a new address that another device has or claims, or that is this
// host's; a new address outside the device's present subnet and every local one (unless
// `allowMove`). Empty when the plan may go ahead; the first few messages and a count otherwise.
QStringList PlanConflicts(const std::vector<TPlanRow>& rows, const TFleetEngine& fleet,
                          const std::vector<TLocalAddress>& host, bool allowMove);
