// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every device's limits, by MAC and sensor: a row for one sensor, or for all of a device's
// sensors at once, the row for one sensor winning. Kept flat, each distinct set of limits once,
// since a site gives thousands of devices a handful of different ranges.

#include "alarms/SensorLimits.h"
#include "protocol/ReplyRecords.h"

#include <cstdint>
#include <vector>

// The sensor of a row that holds for all of a device's sensors.
inline constexpr int kAnySensor = -1;

struct TLimitsRow {
  TMacBytes Mac{};
  int Sensor = kAnySensor;  // 0..255, or kAnySensor
  TSensorLimits Limits;
  bool operator==(const TLimitsRow&) const = default;
};

class TLimitsTable {
 public:
  TLimitsTable() = default;
  // One row per (MAC, sensor); the caller has refused duplicates, a later one is dropped.
  explicit TLimitsTable(std::vector<TLimitsRow> rows);

  // The limits that hold for the sensor, or none.
  const TSensorLimits* Find(const TMacBytes& mac, int sensor) const;
  // Every row, by MAC, a device's all-sensor row before its sensors' own.
  std::vector<TLimitsRow> Rows() const;
  std::size_t size() const { return Entries.size(); }
  bool empty() const { return Entries.empty(); }
  bool operator==(const TLimitsTable& other) const { return Rows() == other.Rows(); }

 private:
  struct TEntry {
    TMacBytes Mac;
    std::int16_t Sensor;
    std::uint32_t Limits;  // index into Distinct
  };
  std::vector<TEntry> Entries;  // by MAC, then sensor
  std::vector<TSensorLimits> Distinct;
};
