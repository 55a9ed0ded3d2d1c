// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A report as a PDF a person reads without help: a cover with the period, when it was made, what
// the seals say and a table of every device and sensor, then one page per device with its chart
// (the minutes' least-to-greatest band, the mean line, the limits, the excursions shaded) and its
// excursions, silences, changes and events. Every page carries its number and the period.
// Needs a QApplication (Qt Charts draws with widgets' machinery), which may be offscreen.

#include "record/ReportData.h"

#include <QString>

// Throws ERecordError when the file cannot be written.
void WriteReportPdf(const TReport& report, const QString& path, const QString& madeBy);

// Buckets per chart: finer than a printed page shows is wasted.
inline constexpr int kReportChartPoints = 480;
