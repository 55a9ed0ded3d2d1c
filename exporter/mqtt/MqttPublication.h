// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/DeviceEntities.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"
#include "exporter/mqtt/RangeEntities.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

// What the broker was last given for each device, and the messages that bring it from there to a
// new snapshot. Devices are keyed by MAC, so one that moves to another address keeps its entities;
// two entries with one MAC (a device seen at its old and its new address) count as one, the one
// that answers winning.
class TMqttPublication {
 public:
  explicit TMqttPublication(TMqttLayout layout) : Layout_(std::move(layout)) {}

  // New or changed configs, changed availability, one state per new reading, and removals (empty
  // retained configs and availability) for every device whose MAC is no longer in the snapshot.
  // With `everything`, every config, availability and latest state again besides: what a broker
  // that has just (re)connected, or a Home Assistant that has just started, needs. The view's
  // devices are read twice, one at a time: once to pick one entry per MAC, once to write.
  std::vector<TMqttMessage> Update(const TFleetView& fleet, bool everything);
  std::vector<TMqttMessage> Update(const TFleetSnapshot& fleet, bool everything) {
    return Update(ViewOf(fleet), everything);
  }

  const TMqttLayout& Layout() const { return Layout_; }

 private:
  struct TPublished {
    // What the configs were made from: only a change of these makes them again.
    std::size_t Sensors = 0;
    std::string Name, Location, Firmware;
    bool Up = false;
    std::optional<double> ReadingAt;  // the reading last sent as state
    TPublishedRanges Ranges;          // its sensors with limits
    TEntitiesSent Entities;           // its diagnostics and settings
  };

  void Remove(const std::string& macId, const TPublished& published, std::vector<TMqttMessage>& out) const;

  TMqttLayout Layout_;
  std::map<std::string, TPublished> Published;  // by MAC id
};
