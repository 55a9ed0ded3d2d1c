// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a record's history while its writer writes (WAL lets readers in at any time): the
// minutes of some devices over a span, for a chart; and what the record says now of every
// device, for a writer that starts again: the last address and firmware it noted, the silences
// and excursions still open, the limits in force. The minute the writer holds in memory (the
// one open now) is not in the file yet. For excursions, silences, changes and events of some
// devices over a span, see ReadReportRows.

#include "record/RecordRows.h"

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

struct TRecordReader;

// One sensor's readings of one minute, in degrees Celsius.
struct TSensorMinuteAggregate {
  std::int64_t Minute = 0;  // minutes since the epoch: Unix seconds / 60
  std::uint32_t Count = 0;
  double Least = 0, Greatest = 0, Mean = 0;
};

// Most minutes ReadSensorMinutes hands back at once: a day of 1,000 devices of two sensors.
inline constexpr std::size_t kMaxHistoryMinutes = 3000000;

// The minutes of every sensor of `devices` (none: every device) in [from, to), Unix seconds, by
// SensorKey, each sensor's minutes in time order. Each minute's readings are read up to the
// greatest MAC asked for, so the cost grows with the minutes times the devices up to it.
// Throws ERecordError when the record cannot be read, or when the answer would hold more than
// kMaxHistoryMinutes minutes (ask for fewer devices or a shorter span).
std::map<std::uint64_t, std::vector<TSensorMinuteAggregate>> ReadSensorMinutes(const TRecordReader& record,
                                                                               std::span<const TRecordMac> devices,
                                                                               std::int64_t from, std::int64_t to);

// What the record last said of a device.
struct TKnownDevice {
  QString Address;                          // of its latest "first seen" or "address changed"
  QString Firmware;                         // of its latest "firmware changed"; empty when none was noted
  bool Forgotten = false;                   // "forgotten" after the latest "first seen"
  std::optional<std::int64_t> SilentSince;  // a silence begun and not ended
};

// Every device the record's events name.
std::map<TRecordMac, TKnownDevice> KnownDevices(const TRecordReader& record);

// Excursions begun and not ended, as their beginning rows say them.
std::vector<TRecordExcursion> OpenExcursions(const TRecordReader& record);

// The limits in force: the latest row of each device and sensor (no sensor: the device's row
// for all of them), in MAC and sensor order; rows that lifted limits are left out.
std::vector<TRecordLimits> LimitsInForce(const TRecordReader& record);
