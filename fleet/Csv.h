// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Comma-separated values as RFC 4180 has them, both ways: every file a user hands us (plans,
// inventories) is read by ReadCsv, and every CSV line we print is made by CsvRecord.

#include <QString>
#include <QStringList>

#include <vector>

struct TCsvRow {
  int Line = 0;  // where the record starts in the file, 1 for the first line
  QStringList Cells;
};

// What cannot be read as CSV at all, with the line it was found on.
struct TCsvError {
  int Line = 0;
  QString Message;
};

// Reads `text` into its records: quoted fields may hold commas, doubled quotes and line breaks;
// records end in CRLF or LF; a leading byte order mark is dropped; blank lines are skipped.
// Throws TCsvError for a quote that is never closed, a quote inside an unquoted field, text
// after a closing quote, or more than `maxRows` records (the header counts as one).
std::vector<TCsvRow> ReadCsv(const QString& text, int maxRows);

// One field as it goes into a line: quoted, with its quotes doubled, whenever it holds a comma,
// a quote, a line break, any other control character, or blanks at its ends.
QString CsvField(const QString& text);

// One record: its fields, each through CsvField, joined by commas, ended by a line feed.
QString CsvRecord(const QStringList& fields);
