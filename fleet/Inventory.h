// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The site's list of devices by name: a CSV file with the columns mac, name and location (more
// columns are allowed and ignored), which the fleet commands and the exporter read so that a
// device is shown, published and addressed by the name an operator gave it.

#include "fleet/FleetError.h"
#include "protocol/Commands.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// More rows than this are refused: a site's list, not a database.
inline constexpr int kMaxInventoryRows = 100000;
// Names and locations end up in metric labels and table cells; a sentence is not a name.
inline constexpr int kMaxInventoryText = 128;
// Room for a spreadsheet's own columns beside mac, name and location.
inline constexpr int kMaxInventoryColumns = 256;
// A row is a few dozen bytes; a name or location of multi-byte characters a few hundred.
inline constexpr qint64 kMaxInventoryBytes = qint64(kMaxInventoryRows) * 512;

struct TInventoryRow {
  int Row = 0;   // 1 for the first row after the header
  int Line = 0;  // where it starts in the file
  TMacBytes Mac{};
  QString MacText;  // twelve upper-case hexadecimal digits, as the fleet shows MACs
  QString Name;
  QString Location;  // may be empty
};

class TInventory {
 public:
  TInventory() = default;
  explicit TInventory(std::vector<TInventoryRow> rows);

  const std::vector<TInventoryRow>& Rows() const { return Entries; }
  const TInventoryRow* ByMac(const TMacBytes& mac) const;
  const TInventoryRow* ByName(const QString& name) const;
  bool Empty() const { return Entries.empty(); }

 private:
  std::vector<TInventoryRow> Entries;
  std::map<TMacBytes, std::size_t> Macs;
  std::map<QString, std::size_t> Names;
};

// The file's bytes, checked whole: UTF-8 text (a cell that is not is refused, by row and field),
// a header naming at least mac and name, then one row per device. A MAC may be written as 12
// hexadecimal digits, or in pairs joined by colons or dashes, in any case. Names must be unique
// and not empty; MACs unique. Throws TFleetError naming the bad rows with their fields, so that
// one reading of the messages fixes the file.
TInventory ParseInventoryBytes(QByteArrayView utf8);
// The same for a text already decoded.
TInventory ParseInventory(const QString& text);

// Reads and parses the file. Throws TFleetError, each message naming the file.
TInventory ReadInventory(const QString& path);

// A MAC in any of the spellings above, or none.
std::optional<TMacBytes> InventoryMac(const QString& text);
