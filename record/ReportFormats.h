// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A report as text for people, as JSON, and as CSV (RFC 4180: one table, a `kind` column telling
// what each row is). Times in ISO 8601 with the local offset; temperatures in degrees Celsius.

#include "record/ReportData.h"

#include <QByteArray>
#include <QString>

QByteArray ReportJson(const TReport& report);
QString ReportCsv(const TReport& report);
QString ReportText(const TReport& report);

// What the seals say, in one sentence: "The seals of 43,200 minutes hold." or the problem.
QString SealVerdict(const TChainCheck& seals);
// The share as a percentage with one decimal ("99.3 %"), or a dash.
QString ShareText(const std::optional<double>& share);
// How the report names a device: its name, or its MAC.
QString DeviceTitle(const TDeviceReport& device);
// How long an excursion or a gap lasted, to its end or to the period's.
std::int64_t SpanSeconds(std::int64_t start, std::optional<std::int64_t> end, std::int64_t periodEnd);
// " (not sealed yet)" for a row written after the last seal, which anyone with write access could
// have added; nothing for a sealed one.
QString SealMark(bool sealed);
// A temperature as the record has it: exact for a reading, two decimals for a mean.
QString Celsius(double value);
QString CelsiusMean(const std::optional<double>& value);
