// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Rows from a short-lived process (velmora-cli ack, set --record) into a record that a running
// writer may hold: each goes in one small transaction with no minute, and the writer seals it
// into the next minute it writes. SQLite lets one process write at a time; each side waits a
// moment for the other.

#include "record/RecordRows.h"

#include <QString>

#include <cstdint>
#include <span>

// The new row's id. Throws ERecordError: no record there, not a record, busy past the wait, or
// (for an acknowledgement) no excursion of that number.
std::int64_t AppendChange(const QString& path, const TRecordChange& change);
// Several at once, in one transaction (set --all, apply-plan); the last one's id.
std::int64_t AppendChanges(const QString& path, std::span<const TRecordChange> changes);
std::int64_t AppendAck(const QString& path, const TRecordAck& ack);

// Whether a writer seems to hold the record now, so that a row added will be sealed soon: a hint
// for a message, from the process the lock file names.
bool RecordWriterRunning(const QString& path);
