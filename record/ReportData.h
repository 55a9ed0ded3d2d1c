// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a report holds, read from a record over a period: per device and sensor the least,
// greatest and mean reading, the mean kinetic temperature over the minute means, the share of
// time in range, and the device's excursions (with their acknowledgements), silences, changes
// and events; the recorder's own gaps; and whether the period's seals hold.

#include "record/ChainCheck.h"
#include "record/RecordRows.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct TRecordReader;

struct TReportQuery {
  std::int64_t From = 0, To = 0;    // Unix seconds; the period is [From, To)
  std::vector<TRecordMac> Devices;  // none: every device the period holds
  int ChartPoints = 0;              // buckets per sensor for a chart; 0 for none
};

struct TLimitsSpan {
  std::int64_t From = 0;  // in force from (the period's start at the latest)
  std::optional<double> Low, High;
  std::int64_t DelaySeconds = 0;
  double Deadband = 0;
};

// A stretch of the period drawn as one point: the least, the greatest and the mean of the
// minute means within it.
struct TChartBucket {
  std::int64_t Start = 0;
  double Least = 0, Greatest = 0, Mean = 0;
};

struct TSensorReport {
  std::uint8_t Sensor = 0;
  std::int64_t Minutes = 0;  // minutes with at least one reading
  std::int64_t Readings = 0;
  double Least = 0, Greatest = 0, Mean = 0;  // degrees Celsius; Mean over every reading
  std::optional<double> KineticMean;         // over the minute means
  // Minutes with readings whose middle lies in no excursion of the sensor, over the minutes with
  // readings while limits were in force; none when the sensor had no limits in the period.
  std::optional<double> InRange;
  std::int64_t LimitedMinutes = 0, ExcursionMinutes = 0;
  std::vector<TLimitsSpan> Limits;
  std::vector<TChartBucket> Chart;
};

struct TAckReport {
  std::int64_t Id = 0, At = 0;
  QString By, Login, Comment;
  bool Sealed = false;
};

struct TExcursionReport {
  std::int64_t Id = 0;  // the number `velmora-cli ack` takes
  std::uint8_t Sensor = 0;
  QString Bound;  // low or high
  std::optional<double> Low, High;
  std::int64_t Start = 0;
  std::optional<std::int64_t> End;  // none while it goes on
  double Peak = 0;
  bool Sealed = false;
  std::vector<TAckReport> Acks;
};

struct TGapReport {
  QString Cause;  // silent (a device), stopped, paused, write failed (the recorder)
  std::int64_t Start = 0;
  std::optional<std::int64_t> End;
  bool Sealed = false;
};

struct TChangeReport {
  std::int64_t At = 0;
  QString By, Via, Setting, Old, New;
  bool Confirmed = false, Sealed = false;
};

struct TEventReport {
  std::int64_t At = 0;
  QString Event, Old, New;
  bool Sealed = false;
};

struct TDeviceReport {
  TRecordMac Mac{};
  QString Name, Location;
  std::vector<TSensorReport> Sensors;
  std::vector<TExcursionReport> Excursions;
  std::vector<TGapReport> Silences;
  std::vector<TChangeReport> Changes;
  std::vector<TEventReport> Events;
};

struct TReport {
  QString RecordPath;
  std::int64_t From = 0, To = 0, MadeAt = 0;
  std::optional<std::int64_t> RecordBegins, RecordEnds;  // first and last minute the record holds
  TChainCheck Seals;                                     // over the period's minutes
  std::int64_t UnreadableMinutes = 0;                    // minutes whose readings could not be decoded
  std::vector<TGapReport> RecorderGaps;
  std::vector<TDeviceReport> Devices;
};

// A device's name and location, empty when unknown.
using TNameOf = std::function<std::pair<QString, QString>(const TRecordMac&)>;

// Most rows of one kind a report reads; a record with more in a period is refused.
inline constexpr std::int64_t kMaxReportRows = 1000000;

// Throws ERecordError when the record cannot be read.
TReport BuildReport(const TRecordReader& record, TSealer& sealer, const TReportQuery& query, const TNameOf& nameOf);

// The same without the readings and without checking the seals: each device's excursions (with
// their acknowledgements), silences, changes and events, and the recorder's gaps; its Sensors
// and Seals stay empty. Cheap enough for a page that asks every few seconds while the writer
// writes. Throws ERecordError when the record cannot be read.
TReport ReadReportRows(const TRecordReader& record, const TReportQuery& query, const TNameOf& nameOf = {});

// The seconds of [start, end) that fall in [from, to).
std::int64_t Overlap(std::int64_t start, std::optional<std::int64_t> end, std::int64_t from, std::int64_t to);
