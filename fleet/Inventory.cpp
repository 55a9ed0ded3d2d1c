// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/Inventory.h"

#include "fleet/Csv.h"
#include "fleet/ErrorLines.h"
#include "protocol/Conversions.h"

#include <QFile>

// Both indexes map a key to its position in Entries. `emplace` keeps the first position when a key
// repeats, so a caller that passes duplicate rows finds the earliest one; ParseRecords refuses
// duplicates before this point.
TInventory::TInventory(std::vector<TInventoryRow> rows) : Entries(std::move(rows)) {
  for (std::size_t i = 0; i < Entries.size(); ++i) {
    Macs.emplace(Entries[i].Mac, i);
    Names.emplace(Entries[i].Name, i);
  }
}

const TInventoryRow* TInventory::ByMac(const TMacBytes& mac) const {
  const auto it = Macs.find(mac);
  // The pointer points into Entries, which no method changes after construction; it stays usable
  // while this inventory lives.
  return it == Macs.end() ? nullptr : &Entries[it->second];
}

const TInventoryRow* TInventory::ByName(const QString& name) const {
  const auto it = Names.find(name);
  return it == Names.end() ? nullptr : &Entries[it->second];
}

std::optional<TMacBytes> InventoryMac(const QString& text) { return MacTextToBytes(text); }

namespace {

// Why a name or location cannot go into a label or a cell as it is; empty when it can.
QString TextProblem(const QString& text) {
  // QString::size counts UTF-16 units, so a character outside the Basic Multilingual Plane counts
  // as two toward the 128.
  if (text.size() > kMaxInventoryText) return QStringLiteral("is longer than %1 characters").arg(kMaxInventoryText);
  for (const QChar c : text)
    if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
      return QStringLiteral("holds a control character");
  return {};
}

}  // namespace

namespace {

// The column's name in messages: its header text, or its place where the header leaves it empty.
QString ColumnName(const TCsvRow& header, int column) {
  // QStringList::value gives an empty string past the header's end, so a cell beyond the header is
  // also named by its place: index 2 becomes "column 3".
  const QString name = header.Cells.value(column).trimmed();
  return name.isEmpty() ? QStringLiteral("column %1").arg(column + 1) : name;
}

TInventory ParseRecords(TCsvReader& records) {
  TCsvRow header;
  if (!records.Next(header)) throw TFleetError{QStringLiteral("the inventory is empty: it needs a header row")};
  TErrorLines errors;
  // Faults in the header's encoding are collected together with the column faults below, so one
  // throw reports every header problem.
  for (const int c : header.NotUtf8)
    errors << QStringLiteral("line %1, column %2: the header is not UTF-8 text; save the file as UTF-8")
                  .arg(header.Line)
                  .arg(c + 1);
  std::map<QString, int> columns;
  for (int c = 0; c < header.Cells.size(); ++c) {
    // Header names are trimmed and compared in lower case; blank names are skipped, so unnamed
    // extra columns are allowed. A repeated name is refused even for a column that is otherwise
    // ignored.
    const QString column = header.Cells[c].trimmed().toLower();
    if (column.isEmpty()) continue;
    if (!columns.emplace(column, c).second)
      errors << QStringLiteral("line %1: the column '%2' is named twice").arg(header.Line).arg(column);
  }
  for (const char* needed : {"mac", "name"})
    if (!columns.count(QLatin1String(needed)))
      errors << QStringLiteral("line %1: the header has no '%2' column (the columns are mac,name,location)")
                    .arg(header.Line)
                    .arg(QLatin1String(needed));
  // Every row check depends on where the mac and name columns are, so header errors stop the parse
  // before any rows are read.
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};
  const int macColumn = columns["mac"];
  const int nameColumn = columns["name"];
  const int locationColumn = columns.count("location") ? columns["location"] : -1;

  std::vector<TInventoryRow> rows;
  std::map<TMacBytes, int> macs;
  std::map<QString, int> names;
  TCsvRow record;
  // `r` counts the records after the header, so the first data row is 1. Line comes from the
  // reader and can run ahead of `r` + 1 when a quoted field spans lines.
  for (int r = 1; records.Next(record); ++r) {
    TInventoryRow row;
    row.Row = r;
    row.Line = record.Line;
    const QString where = QStringLiteral("row %1 (line %2)").arg(row.Row).arg(row.Line);
    // A row with the wrong number of fields is skipped without any field checks, since its fields
    // may be shifted out of their columns.
    if (record.Cells.size() < header.Cells.size()) {
      errors << QStringLiteral("%1: %2 fields, the header has %3")
                    .arg(where)
                    .arg(record.Cells.size())
                    .arg(header.Cells.size());
      continue;
    }
    if (record.Cells.size() > header.Cells.size()) {
      errors << QStringLiteral("%1: %2 fields, the header has %3; quote a field that holds a comma")
                    .arg(where)
                    .arg(record.Cells.size())
                    .arg(header.Cells.size());
      continue;
    }
    // Bytes of another encoding would reach labels and messages as replacement characters.
    for (const int c : record.NotUtf8)
      errors
          << QStringLiteral("%1, field '%2': not UTF-8 text; save the file as UTF-8").arg(where, ColumnName(header, c));
    // A row with any cell that is not UTF-8 gets no further checks; only its encoding faults are
    // reported.
    if (!record.NotUtf8.empty()) continue;
    // The row is kept only if its own checks added no error.
    const qsizetype before = errors.size();
    const QString macText = record.Cells[macColumn].trimmed();
    if (const auto mac = InventoryMac(macText)) {
      row.Mac = *mac;
      row.MacText = MacBytesToText(*mac);
      // The map holds the first row for each MAC. MACs are compared as bytes, so two different
      // spellings of the same address collide, and the message names the earlier row.
      if (const auto [at, added] = macs.emplace(row.Mac, row.Row); !added)
        errors << QStringLiteral("%1, field 'mac': %2 is already in row %3").arg(where, row.MacText).arg(at->second);
    } else {
      errors << QStringLiteral(
                    "%1, field 'mac': '%2' is not a MAC address (12 hexadecimal digits, or six pairs "
                    "joined by colons or dashes)")
                    .arg(where, macText.left(kMaxInventoryText));
    }
    row.Name = record.Cells[nameColumn].trimmed();
    // At most one fault is reported per name. Only a name that passes the empty and text checks is
    // checked for repeats, and the comparison is exact and case-sensitive after trimming.
    if (row.Name.isEmpty()) {
      errors << QStringLiteral("%1, field 'name': the name is empty").arg(where);
    } else if (const QString problem = TextProblem(row.Name); !problem.isEmpty()) {
      errors << QStringLiteral("%1, field 'name': the name %2").arg(where, problem);
    } else if (const auto [at, added] = names.emplace(row.Name, row.Row); !added) {
      errors << QStringLiteral("%1, field 'name': '%2' is already the name of row %3")
                    .arg(where, row.Name)
                    .arg(at->second);
    }
    if (locationColumn >= 0) {
      row.Location = record.Cells[locationColumn].trimmed();
      if (const QString problem = TextProblem(row.Location); !problem.isEmpty())
        errors << QStringLiteral("%1, field 'location': the location %2").arg(where, problem);
    }
    if (errors.size() == before) rows.push_back(row);
  }
  // Every bad row and field is reported at once; TErrorLines decides how many of them are shown.
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};
  return TInventory(std::move(rows));
}

}  // namespace

TInventory ParseInventoryBytes(QByteArrayView utf8) {
  // The row limit counts the header row too, hence the + 1.
  TCsvReader records(utf8, {kMaxInventoryRows + 1, kMaxInventoryColumns});
  return ParseRecords(records);
}

TInventory ParseInventory(const QString& text) { return ParseInventoryBytes(text.toUtf8()); }

TInventory ReadInventory(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw TFleetError{QStringLiteral("cannot read the inventory %1: %2").arg(path, file.errorString())};
  // Bounded before it is read whole.
  if (file.size() > kMaxInventoryBytes)
    throw TFleetError{QStringLiteral("the inventory %1 is larger than %2 bytes").arg(path).arg(kMaxInventoryBytes)};
  // Reading at most one byte past the limit is enough to tell that the file grew past the limit
  // after its size was checked.
  const QByteArray bytes = file.read(kMaxInventoryBytes + 1);  // a file that grew since is caught here
  try {
    if (bytes.size() > kMaxInventoryBytes)
      throw TFleetError{QStringLiteral("larger than %1 bytes").arg(kMaxInventoryBytes)};
    return ParseInventoryBytes(bytes);
  } catch (TFleetError& e) {  // the path is said with each message
    for (QString& message : e.Messages) message = path + QStringLiteral(": ") + message;
    throw;
  }
}
