// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordSchema.h"

#include "record/Sqlite.h"

#include <string>

namespace {

// Temperatures of limits and peaks in degrees Celsius; times in Unix seconds; MACs as 6 bytes.
constexpr TColumn kLimits[]{{"at", "INTEGER NOT NULL"},
                            {"mac", "BLOB NOT NULL"},
                            {"sensor", "INTEGER"},
                            {"low", "REAL"},
                            {"high", "REAL"},
                            {"delay_seconds", "INTEGER NOT NULL"},
                            {"deadband", "REAL NOT NULL"}};
// Each excursion is stored as two rows, one whose `event` is 'begin' and a later one whose `event`
// is 'end'. `end_at` and the limits may be NULL, while `peak` is always set. The retention cut in
// the writer tells which beginnings are still open by matching `mac`, `sensor`, `bound` and
// `start_at` against end rows.
constexpr TColumn kExcursions[]{
    {"event", "TEXT NOT NULL"},       {"mac", "BLOB NOT NULL"}, {"sensor", "INTEGER NOT NULL"},
    {"bound", "TEXT NOT NULL"},       {"low", "REAL"},          {"high", "REAL"},
    {"start_at", "INTEGER NOT NULL"}, {"end_at", "INTEGER"},    {"peak", "REAL NOT NULL"}};
// `mac` may be NULL because a recorder's own gap (from RecorderGapRow) belongs to no device.
// `head_minute` and `head_seal` are optional and are filled in when the writer notes it had
// stopped.
constexpr TColumn kGaps[]{
    {"event", "TEXT NOT NULL"}, {"cause", "TEXT NOT NULL"}, {"mac", "BLOB"},      {"start_at", "INTEGER NOT NULL"},
    {"end_at", "INTEGER"},      {"head_minute", "INTEGER"}, {"head_seal", "BLOB"}};
// `old` and `new` may be NULL because some events have no before or after value.
constexpr TColumn kDeviceEvents[]{
    {"at", "INTEGER NOT NULL"}, {"mac", "BLOB NOT NULL"}, {"event", "TEXT NOT NULL"}, {"old", "TEXT"}, {"new", "TEXT"}};
constexpr TColumn kChanges[]{{"at", "INTEGER NOT NULL"},
                             {"by_whom", "TEXT NOT NULL"},
                             {"via", "TEXT NOT NULL"},
                             {"mac", "BLOB NOT NULL"},
                             {"setting", "TEXT NOT NULL"},
                             {"old", "TEXT"},
                             {"new", "TEXT"},
                             {"confirmed", "INTEGER NOT NULL"}};
constexpr TColumn kAcks[]{{"at", "INTEGER NOT NULL"},
                          {"excursion", "INTEGER NOT NULL"},
                          {"by_whom", "TEXT NOT NULL"},
                          {"login", "TEXT"},
                          {"comment", "TEXT NOT NULL"}};
// A retention cut: the days before `before_minute` were dropped; `anchor` is the seal of the
// last minute dropped, from which the chain of the minutes kept goes on.
constexpr TColumn kCuts[]{
    {"at", "INTEGER NOT NULL"}, {"before_minute", "INTEGER NOT NULL"}, {"anchor", "BLOB NOT NULL"}};

// The position of each entry must match its TEventKind value, because EventTable indexes this
// array by the enum. Reordering it also changes the order in which a minute's seal reads the
// tables, so every seal would come out different. The third field names the indexed lookup fact,
// and limits and cuts have none.
const std::array<TEventTable, kEventKinds> kTables{{{"limits", kLimits},
                                                    {"excursions", kExcursions, "start_at"},
                                                    {"gaps", kGaps, "start_at"},
                                                    {"device_events", kDeviceEvents, "at"},
                                                    {"changes", kChanges, "at"},
                                                    {"acks", kAcks, "excursion"},
                                                    {"cuts", kCuts}}};

}  // namespace

const std::array<TEventTable, kEventKinds>& EventTables() { return kTables; }

// Example: TEventKind::Gaps is 2, which gives kTables[2], the "gaps" table.
const TEventTable& EventTable(TEventKind kind) { return kTables[static_cast<std::size_t>(kind)]; }

void CreateRecordTables(TSqlite& db) {
  // The whole schema is built as one SQL script. The `meta` and `minutes` tables come first and
  // are fixed; the event tables are generated after them.
  std::string sql =
      "CREATE TABLE meta(key TEXT PRIMARY KEY, value ANY) STRICT;"
      // One row a minute: every device's readings of that minute in one blob, and its seal.
      "CREATE TABLE minutes(minute INTEGER PRIMARY KEY, readings BLOB NOT NULL, seal BLOB NOT NULL) STRICT;";
  // Every event table gets `id` and a nullable `minute` ahead of its facts. A row whose `minute`
  // is NULL is one that is still waiting to be sealed.
  for (const TEventTable& table : kTables) {
    sql += std::string("CREATE TABLE ") + table.Name + "(id INTEGER PRIMARY KEY, minute INTEGER";
    for (const TColumn& column : table.Facts) sql += std::string(", ") + column.Name + ' ' + column.Type;
    sql += ") STRICT;";
    // The per-minute index serves the writer, which seals rows by minute and deletes them by
    // minute range.
    sql += std::string("CREATE INDEX ") + table.Name + "_minute ON " + table.Name + "(minute);";
    if (table.LookedUpBy)
      sql += std::string("CREATE INDEX ") + table.Name + '_' + table.LookedUpBy + " ON " + table.Name + '(' +
             table.LookedUpBy + ");";
  }
  // A single Exec runs every CREATE statement. The caller's transaction decides whether all of the
  // tables appear or none do.
  db.Exec(sql.c_str());
}
