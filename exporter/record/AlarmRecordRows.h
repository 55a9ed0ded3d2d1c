// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The alarms' values as the record's rows: an excursion's beginning and end, and the limits in
// force. Pure: the excursion machines judge, this only writes down what they said.

#include "alarms/ExcursionFleet.h"
#include "alarms/LimitsTable.h"
#include "record/RecordRows.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The row of an excursion's beginning or end; none for the other transitions (a new peak is in
// the end's row; a silence is in the device's silence rows). `inForce`: the limits the
// excursion was judged by, for the bound it did not cross (none when unknown); the bound it
// crossed is the excursion's own.
std::optional<TRecordExcursion> ExcursionRow(const TSensorTransition& transition, const TSensorLimits* inForce);

// The rows of a round's transitions: an excursion that a change of limits ended is told with the
// limits `before` the change, every other one with those in force `now`.
std::vector<TRecordExcursion> ExcursionRows(std::span<const TSensorTransition> said, const TLimitsTable& before,
                                            const TLimitsTable& now);

// Every row of a limits table, in force from `at` (Unix seconds).
std::vector<TRecordLimits> LimitsRows(const TLimitsTable& table, std::int64_t at);

// What the record must say when the limits in force go from `before` to `after` (each one row per
// device and sensor, as LimitsRows or LimitsInForce give them): a row for each device and sensor
// whose limits are new or differ, and a row without bounds, which lifts them, for each that has
// none any more; at `at`.
std::vector<TRecordLimits> LimitsChanges(std::span<const TRecordLimits> before, std::span<const TRecordLimits> after,
                                         std::int64_t at);
