// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RowInsert.h"

#include "record/Sqlite.h"

// Builds the statement from the table's fact columns in order, so a table named t with facts a and
// b gives "INSERT INTO t(minute, a, b) VALUES(?1, ?2, ?3)".
std::string InsertRowSql(TEventKind kind) {
  const TEventTable& table = EventTable(kind);
  std::string names = "minute", values = "?1";
  // Facts number from ?2 because ?1 is the minute, the same numbering BindRowValues uses.
  int index = 2;
  for (const TColumn& column : table.Facts) {
    names += std::string(", ") + column.Name;
    values += ", ?" + std::to_string(index++);
  }
  return std::string("INSERT INTO ") + table.Name + "(" + names + ") VALUES(" + values + ")";
}

void BindRowValues(TStatement& insert, const TRowValues& row) {
  // The count must match exactly, since each value is bound by its position to the column
  // InsertRowSql put there.
  if (row.Values.size() != EventTable(row.Table).Facts.size())
    throw ERecordError(QStringLiteral("a row for %1 has %2 values where the table has %3 columns")
                           .arg(QString::fromLatin1(EventTable(row.Table).Name))
                           .arg(row.Values.size())
                           .arg(EventTable(row.Table).Facts.size()));
  // ?1 is left for the caller to bind, or to leave NULL.
  int index = 2;
  for (const TRowValue& value : row.Values) {
    if (const auto* integer = std::get_if<std::int64_t>(&value))
      insert.Bind(index, *integer);
    else if (const auto* real = std::get_if<double>(&value))
      insert.Bind(index, *real);
    else if (const auto* text = std::get_if<QString>(&value))
      insert.Bind(index, *text);
    else if (const auto* bytes = std::get_if<QByteArray>(&value))
      insert.BindBlob(index, bytes->constData(), static_cast<int>(bytes->size()));
    else
      insert.BindNull(index);
    ++index;
  }
}
