// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/MinuteRows.h"

#include "record/Sqlite.h"

#include <sqlite3.h>

#include <bit>

namespace {

// Writes the value's low `bytes` bytes, most significant first: with bytes 4 and 0x01020304 the
// shift runs 24, 16, 8, 0 and emits 01 02 03 04. Fixed widths leave no doubt where a field ends.
void PutUnsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A tag, a 4-byte length, then the bytes. The length marks where the next field starts, so blobs
// "ab" then "c" and "a" then "bc" give different output.
void PutBytes(std::string& out, char tag, const void* data, int size) {
  out.push_back(tag);
  PutUnsigned(out, static_cast<std::uint32_t>(size), 4);
  out.append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

}  // namespace

// Clears Out first, so one TCanonicalMinute can be reused minute after minute. Begin must come
// before that minute's AddRow calls.
void TCanonicalMinute::Begin(std::int64_t minute, const unsigned char* readings, std::size_t size) {
  Out.clear();
  Out.push_back('M');
  PutUnsigned(Out, static_cast<std::uint64_t>(minute), 8);
  PutBytes(Out, 'B', readings, static_cast<int>(size));
}

void TCanonicalMinute::AddRow(std::size_t table, const TStatement& row) {
  Out.push_back('R');
  Out.push_back(static_cast<char>(table));
  const int columns = row.Columns();
  Out.push_back(static_cast<char>(columns));
  for (int c = 0; c < columns; ++c) {
    // Each column carries a type tag, so the integer 1, the real 1.0 and the text "1" all give
    // different bytes.
    switch (row.Type(c)) {
      case SQLITE_INTEGER:
        Out.push_back('I');
        PutUnsigned(Out, static_cast<std::uint64_t>(row.Integer(c)), 8);
        break;
      case SQLITE_FLOAT:
        Out.push_back('F');
        // The double's bit pattern rather than a printed form keeps every value exact, and 0.0 and
        // -0.0 stay apart.
        PutUnsigned(Out, std::bit_cast<std::uint64_t>(row.Real(c)), 8);
        break;
      case SQLITE_TEXT:
        // The bytes as stored: decoding them first could map two different texts to one.
        PutBytes(Out, 'T', row.BlobData(c), row.Bytes(c));
        break;
      case SQLITE_BLOB:
        PutBytes(Out, 'X', row.BlobData(c), row.Bytes(c));
        break;
      default:
        // NULL, and any other type code, gets only its tag and no payload.
        Out.push_back('N');
    }
  }
}

// One prepared statement per event table. Valid is true only while Rows stands on a row that has
// not been consumed.
struct TMinuteRows::TCursor {
  TStatement Rows;
  const char* Table;
  bool Valid = false;

  TCursor(const TSqlite& db, const std::string& sql, const char* table) : Rows(db, sql.c_str()), Table(table) {}
  void Advance() { Valid = Rows.Step(); }
  // Column 1 is taken as the minute and column 0 (in Rest) as the id, so this relies on the
  // table's column order under SELECT *.
  std::int64_t Minute() const { return Rows.Integer(1); }
};

TMinuteRows::TMinuteRows(const TSqlite& db, std::int64_t first, std::int64_t last) {
  for (std::size_t t = 0; t < Cursors.size(); ++t) {
    const TEventTable& table = EventTables()[t];
    // SELECT *: a column added behind the writer's back changes the minute's bytes.
    const std::string sql =
        std::string("SELECT * FROM ") + table.Name + " WHERE minute BETWEEN ?1 AND ?2 ORDER BY minute, id";
    Cursors[t] = std::make_unique<TCursor>(db, sql, table.Name);
  }
  Restart(first, last);
}

void TMinuteRows::Restart(std::int64_t first, std::int64_t last) {
  for (const auto& cursor : Cursors) {
    // Reset before rebinding, so a statement left mid-walk starts over from its first row.
    cursor->Rows.Reset();
    cursor->Rows.Bind(1, first).Bind(2, last);
    cursor->Advance();
  }
}

TMinuteRows::~TMinuteRows() = default;

// If any cursor stands on a row of an earlier minute, that row is returned and nothing is added.
// With cursors at minutes 100 and 103, Take(101) returns the row at 100. Otherwise each table's
// rows of `minute` are added in table index order, and by id within a table.
std::optional<TStrayRow> TMinuteRows::Take(std::int64_t minute, TCanonicalMinute& canonical) {
  if (auto stray = Rest(); stray && stray->Minute < minute) return stray;
  for (std::size_t t = 0; t < Cursors.size(); ++t)
    for (TCursor& cursor = *Cursors[t]; cursor.Valid && cursor.Minute() == minute; cursor.Advance())
      canonical.AddRow(t, cursor.Rows);
  return std::nullopt;
}

std::optional<TStrayRow> TMinuteRows::Rest() {
  std::optional<TStrayRow> earliest;
  for (const auto& cursor : Cursors)
    if (cursor->Valid && (!earliest || cursor->Minute() < earliest->Minute))
      earliest = TStrayRow{cursor->Table, cursor->Rows.Integer(0), cursor->Minute()};
  return earliest;
}
