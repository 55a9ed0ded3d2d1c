// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Putting a TRowValues into its table, for the writer and for a short-lived command alike.

#include "record/RecordRows.h"

#include <string>

class TStatement;

// INSERT INTO table(minute, facts...) VALUES(?1, ?2, ...): the minute is ?1, NULL for a row that
// waits to be sealed.
std::string InsertRowSql(TEventKind table);
// Binds the row's facts from ?2 on; throws ERecordError when they do not fit the table.
void BindRowValues(TStatement& insert, const TRowValues& row);
