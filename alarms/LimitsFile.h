// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The limits file: RFC 4180 CSV with the header device,sensor,low,high,delay,deadband (deadband
// may be left out), one row per device and sensor:
//
//   device,sensor,low,high,delay,deadband
//   cold-room-1,*,2,8,15m,0.5
//   0A:1B:2C:3D:4E:5F,1,,27,90s,
//
// - device: a MAC (12 hexadecimal digits, or six pairs joined by colons or dashes, any case), or
//   a device's name in the inventory; a MAC needs no inventory row;
// - sensor: its number, 0 to 255, or * for all of the device's sensors (a row for one sensor wins);
// - low, high: °C, decimal with a point, strictly inside what a device can read (±128 °C); either
//   may be empty (no such bound), not both; low < high;
// - delay: 0, or a whole number of seconds, minutes or hours (90s, 15m, 1h), at most a week;
// - deadband: °C, empty for 0.5; not negative, and not wider than the range it lies in.
// A file with any bad row is refused whole, with every bad row and field named (the first ten,
// then how many more: TErrorLines).

#include "alarms/LimitsTable.h"
#include "fleet/FleetError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class TInventory;

// The limits read when none are named: velmora-cli alarms, and the exporter's packaged site.
inline constexpr const char* kPackagedLimits = "/etc/velmora/limits.csv";
// Larger files are refused before they are read.
inline constexpr qint64 kMaxLimitsFileBytes = 16 * 1024 * 1024;
// More rows than this are refused: two sensors each for a /16 of devices, twice over.
inline constexpr int kMaxLimitsRows = 262144;
// A row of more fields is refused at its line, before its cells are kept: the file has six columns.
inline constexpr int kMaxLimitsColumns = 64;

// The file's bytes, read a record at a time and checked whole: UTF-8 text without control
// characters, then the rows above.
// `inventory` may be null: every device must then be a MAC. Throws fleet's TFleetError, as the
// inventory and the plan do.
TLimitsTable ParseLimits(const QByteArray& bytes, const TInventory* inventory);

// Reads and parses the file. Throws TFleetError, each message naming the file.
TLimitsTable ReadLimits(const QString& path, const TInventory* inventory);
