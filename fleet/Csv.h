// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Comma-separated values as RFC 4180 has them, both ways: every file a user hands us (plans,
// inventories) is read by a TCsvReader, and every CSV line we print is made by CsvRecord.

#include "fleet/FleetError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <vector>

struct TCsvRow {
  int Line = 0;  // where the record starts in the file, 1 for the first line
  QStringList Cells;
  // The cells whose bytes are not UTF-8, by index; their text holds U+FFFD for each bad sequence.
  std::vector<int> NotUtf8;
};

// What a file may hold: records (the header counts as one) and fields in any one record. A row
// of commas is otherwise millions of empty cells, each a string.
struct TCsvLimits {
  int MaxRows = 0;
  int MaxCells = 0;
};

// A file's records, one at a time, so that reading costs the file's bytes and one record:
// quoted fields may hold commas, doubled quotes and line breaks; records end in CRLF or LF; a
// leading byte order mark is dropped; blank lines are skipped. Next throws TFleetError, its one
// message naming the line ("line 3: ..."), for a quote that is never closed, a quote inside an
// unquoted field, text after a closing quote, or more records or fields than the limits allow:
// the file is no table past that line, so what the rows before it got wrong can wait.
class TCsvReader {
 public:
  // `utf8` is not copied: it must outlive the reader.
  TCsvReader(QByteArrayView utf8, TCsvLimits limits);

  // The next record into `row`; false at the end of the text.
  bool Next(TCsvRow& row);

 private:
  bool EndsLine(qsizetype at) const;
  void AddCell(QByteArrayView bytes, TCsvRow& row);

  QByteArrayView Text;
  TCsvLimits Limits;
  qsizetype At = 0;
  int Line = 1;
  int Rows = 0;
  QByteArray Quoted;  // the field being read, its doubled quotes made single
  QStringDecoder Utf8;
};

// Every record of a small text at once (our own output read back, tests).
inline constexpr int kMaxCsvCells = 256;
std::vector<TCsvRow> ReadCsv(const QString& text, int maxRows, int maxCells = kMaxCsvCells);

// One field as it goes into a line: quoted, with its quotes doubled, whenever it holds a comma,
// a quote, a line break, any other control character, or blanks at its ends.
QString CsvField(const QString& text);

// One record: its fields, each through CsvField, joined by commas, ended by a line feed.
QString CsvRecord(const QStringList& fields);
