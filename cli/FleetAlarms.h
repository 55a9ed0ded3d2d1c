// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// velmora-cli's face of the alarms: the excursion fleet fed from the engine's devices after each
// poll round (watch --all --limits, through FeedRound), the state a row shows, and the devices
// out of range now (alarms). The judgement is the excursion machine's alone; this only feeds it
// and reads it.

#include "alarms/ExcursionFleet.h"
#include "alarms/RoundFeed.h"
#include "fleet/FleetEngine.h"
#include "fleet/Inventory.h"

#include <QString>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

// The state a sensor's row shows: ok, pending, excursion or stale; empty for a sensor without limits.
QString SensorState(const TExcursionFleet& excursions, const TMacBytes& mac, int sensor);
// The state a device's row without a sensor shows (no reply, offline, online, unattributed): the
// most pressing of its sensors' (excursion, stale, pending, ok); empty when none has limits.
QString DeviceState(const TExcursionFleet& excursions, const TFleetDevice& device);

// One line of `alarms`: a sensor out of range after one poll round, or a device with limits whose
// readings that round cannot tell (silence is not in range).
struct TAlarmRow {
  enum class TKind {
    Excursion,  // out of range, past its delay (a delay of 0 needs one reading)
    Pending,    // out of range, but one reading cannot prove that its delay has passed
    NoReading,  // found, but its poll gave no reading of its own, or no reading of this sensor
    NotFound,   // named in the limits, and did not answer the discovery
  };
  TKind Kind = TKind::NotFound;
  TMacBytes Mac{};
  QString Address;                // empty when not found
  std::optional<int> Sensor;      // none for the whole device
  std::optional<TExcursion> Out;  // Excursion and Pending: the bound, its limit, the reading
  std::optional<double> Celsius;  // the reading, when there is one
  std::chrono::seconds Delay{0};
};

// The rows after one discovery and one round: devices in address order, then those not found
// by MAC. Empty when every device with limits is in range.
std::vector<TAlarmRow> AlarmRows(const TExcursionFleet& excursions, const std::vector<const TFleetDevice*>& byAddress,
                                 const TFleetRound& round);

// What `alarms` prints: a table (a heading line, then one line per row; nothing at all for no
// rows, so that cron mails nothing), or one JSON array of objects.
QString AlarmTable(const std::vector<TAlarmRow>& rows, const TInventory* inventory);
QString AlarmJson(const std::vector<TAlarmRow>& rows, const TInventory* inventory);
// The state column's words for a row.
QString AlarmStateText(const TAlarmRow& row);
