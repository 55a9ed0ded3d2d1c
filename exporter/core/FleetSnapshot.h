// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarms/ExcursionMachine.h"
#include "fleet/DeviceIdentity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What the exporter knows about the fleet at one moment, as the faces write it: filled from the
// fleet engine on its thread, then rendered anywhere without touching the engine. The engine keeps
// a device's MAC and address as values; the text here is made as each device is handed to a face,
// one device at a time, and never read back.
struct TSensorReading {
  int Sensor = 0;
  double Celsius = 0;
};

// A sensor's limits (--limits) and what its excursion machine says now.
struct TSensorAlarm {
  int Sensor = 0;
  std::optional<double> Low, High;
  std::optional<TExcursion> Open;           // the excursion on now; Stale while its device is silent
  std::array<std::uint32_t, 2> Begun = {};  // excursions begun so far, below Low and above High
  EAlarmState State = EAlarmState::Ok;      // as a listing shows it: ok, pending, excursion, stale
};

// The settings a face may change, as the device's last configuration reply reported them.
struct TDeviceSettings {
  std::optional<int> Interval;        // minutes
  std::optional<std::string> Server;  // its name, or its dotted address
  std::optional<int> ServerPort;
  bool operator==(const TDeviceSettings&) const = default;
};

// Its identity (fleet/DeviceIdentity.h): Address (dotted IPv4, as the device answered from), Mac
// (as the engine keys the device), Firmware, and Name and Location from the inventory (empty when
// the device is not listed), with what a listing shows beside them.
struct TDeviceSnapshot : TDeviceIdentity {
  bool Up = false;
  bool AddressConflict = false;  // its address is shared with another MAC, or its MAC answers from several
  std::optional<double> LastReplyUnixSeconds;  // none until the device has answered once
  std::uint64_t Polls = 0;
  std::uint64_t Misses = 0;
  std::vector<TSensorReading> Temperatures;  // the last reply's readings
  std::optional<double> ReadingUnixSeconds;  // when they were taken; none before the first
  std::vector<TSensorAlarm> Alarms = {};     // its sensors with limits, by sensor
  std::optional<TDeviceSettings> Settings;   // only while the exporter takes commands (--mqtt-control)
};

// Commands to the devices by how they ended.
struct TCommandCounts {
  std::uint64_t Applied = 0;      // the device's configuration shows them
  std::uint64_t Refused = 0;      // nothing was sent
  std::uint64_t Unconfirmed = 0;  // sent, but the device did not show them in time
};

// The MQTT output's own state, exported beside the fleet's while it is on.
struct TMqttCounters {
  bool Connected = false;
  std::uint64_t Published = 0;                            // messages the broker has taken
  std::uint64_t Reconnects = 0;                           // connection attempts after the first one
  std::optional<TCommandCounts> Commands = std::nullopt;  // none without --mqtt-control
};

// A device the site's inventory lists, whether or not it answers.
struct TExpectedDevice {
  std::string Mac;  // spelled as TDeviceSnapshot::Mac, so that the two join on it
  std::string Name, Location;
};

// How the last reading of the configuration files went (at start, SIGHUP, POST /-/reload).
struct TReloadFigures {
  bool Successful = true;         // every file was read; else the last good one of each is in force
  double SuccessUnixSeconds = 0;  // when every file was last read
};

struct TFleetSnapshot {
  std::vector<TDeviceSnapshot> Devices;  // in the order they are rendered
  std::uint64_t KernelDrops = 0;
  std::optional<TMqttCounters> Mqtt = std::nullopt;       // none without an MQTT output
  std::optional<double> PollRoundSeconds = std::nullopt;  // how long the last poll round took
  std::uint64_t UnattributedReplies = 0;
  std::uint64_t UnaskedReplies = 0;
  std::uint64_t CrowdedReplies = 0;
  std::uint64_t MalformedReplies = 0;
  std::uint64_t RefusedDevices = 0;
  std::uint64_t ForgottenDevices = 0;
  bool Inventory = false;                                      // an inventory was given: the devices carry names
  std::vector<TExpectedDevice> Expected = {};                  // its rows
  std::uint64_t Unlisted = 0;                                  // devices that answer but are not in it
  std::uint64_t Rounds = 0;                                    // poll rounds ended so far
  std::optional<double> RoundEndedUnixSeconds = std::nullopt;  // when the last of them ended
  bool Limits = false;                                         // limits are in force: their families appear
  std::optional<TReloadFigures> Reload = std::nullopt;

  // The record's failed writes; none without --record.
  std::optional<std::uint64_t> RecordErrors = std::nullopt;
};

// Hands every device to `take`, one at a time, in the order they are rendered.
using TEachDevice = std::function<void(const std::function<void(const TDeviceSnapshot&)>& take)>;

inline TEachDevice EachDeviceOf(const TFleetSnapshot& fleet) {
  return [&fleet](const std::function<void(const TDeviceSnapshot&)>& take) {
    for (const TDeviceSnapshot& device : fleet.Devices) take(device);
  };
}

// The fleet at one moment with its devices made one at a time as they are read: a page of a
// whole /16 is rendered, and its messages published, without a snapshot of every device (tens of
// MiB) beside it. Valid only during the call it is handed to.
struct TFleetView {
  const TFleetSnapshot& Figures;  // the fleet-wide figures and the inventory's rows; its Devices are not read
  TEachDevice EachDevice;
  std::size_t Count = 0;  // devices EachDevice hands over
};

// A snapshot that holds its devices, seen as a view of them.
inline TFleetView ViewOf(const TFleetSnapshot& fleet) { return {fleet, EachDeviceOf(fleet), fleet.Devices.size()}; }
