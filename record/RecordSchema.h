// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The record's tables, said once: the writer creates and fills them from here, and the seal of a
// minute reads them in this order.

#include <array>
#include <cstdint>
#include <span>

class TSqlite;

// Marks the SQLite file as a Velmora record ("VMR1"), so that another database is refused.
inline constexpr std::int32_t kRecordApplicationId = 0x564D5231;
inline constexpr int kRecordFormat = 1;

struct TColumn {
  const char* Name;
  const char* Type;  // the SQL after the name
};

// A table of rows that belong to a minute: its first two columns are always `id` and `minute`
// (NULL while the row waits to be sealed); the rest are the row's facts.
struct TEventTable {
  const char* Name;
  std::span<const TColumn> Facts;
  const char* LookedUpBy = nullptr;  // a fact the report finds rows by, indexed
};

enum class TEventKind : std::uint8_t { Limits, Excursions, Gaps, DeviceEvents, Changes, Acks, Cuts };
inline constexpr int kEventKinds = 7;

// In the order a minute's seal takes them.
const std::array<TEventTable, kEventKinds>& EventTables();
const TEventTable& EventTable(TEventKind kind);

// Creates the tables of a new record in the current transaction.
void CreateRecordTables(TSqlite& db);
