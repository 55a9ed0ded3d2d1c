// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A minute in the one byte form its seal is computed over: the minute's number, its readings
// blob, then every row that belongs to it, table by table in the schema's order and by id within
// a table, each column with its type. The writer seals a minute from here and verify checks it
// from here, so the two can never read a minute differently.

#include "record/RecordSchema.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TSqlite;
class TStatement;

class TCanonicalMinute {
 public:
  void Begin(std::int64_t minute, const unsigned char* readings, std::size_t size);
  // Every column of the statement's current row, the id and the minute included.
  void AddRow(std::size_t table, const TStatement& row);
  const std::string& Bytes() const { return Out; }

 private:
  std::string Out;
};

// A row that names a minute no sealed minute holds: it was added behind the writer's back.
struct TStrayRow {
  const char* Table = "";
  std::int64_t Id = 0;
  std::int64_t Minute = 0;
};

// Walks the rows of every event table whose minute lies in [first, last], in minute order, beside
// the minutes themselves.
class TMinuteRows {
 public:
  TMinuteRows(const TSqlite& db, std::int64_t first, std::int64_t last);
  ~TMinuteRows();
  // Starts again over other minutes, with the statements already prepared.
  void Restart(std::int64_t first, std::int64_t last);

  // Adds the rows of `minute` to `canonical`. A row found before it whose minute is not `minute`
  // is returned instead: the caller has passed that minute, so no sealed minute holds it.
  std::optional<TStrayRow> Take(std::int64_t minute, TCanonicalMinute& canonical);
  // The first row left after the last minute taken.
  std::optional<TStrayRow> Rest();

 private:
  struct TCursor;
  std::array<std::unique_ptr<TCursor>, kEventKinds> Cursors;
};
