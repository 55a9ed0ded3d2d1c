// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttPublication.h"

#include <algorithm>
#include <iterator>

namespace {

// Of two entries with one MAC, the one that answers, else the one with the later reading.
bool Better(const TDeviceSnapshot& candidate, bool currentUp, std::optional<double> currentReadingAt) {
  // A device that answers beats a silent one. Between two of the same kind, a missing reading
  // counts as -1, so any reading beats none. On a tie the current choice stays, which keeps the
  // first entry in view order.
  if (candidate.Up != currentUp) return candidate.Up;
  return candidate.ReadingUnixSeconds.value_or(-1) > currentReadingAt.value_or(-1);
}

}  // namespace

// Removals for everything Update sent for one MAC: each sensor config up to the count last sent,
// its availability, its range entities and its other entities.
void TMqttPublication::Remove(const std::string& macId, const TPublished& published,
                              std::vector<TMqttMessage>& out) const {
  for (std::size_t sensor = 0; sensor < published.Sensors; ++sensor)
    out.push_back(Removal(ConfigTopic(Layout_, macId, int(sensor))));
  out.push_back(Removal(AvailabilityTopic(Layout_, macId)));
  RemoveRanges(Layout_, macId, published.Ranges, out);
  AppendEntityRemovals(Layout_, macId, out);
}

std::vector<TMqttMessage> TMqttPublication::Update(const TFleetView& fleet, bool everything) {
  // The entry that counts for each MAC, by its place in the view: what is compared is kept, not
  // the device.
  struct TChoice {
    std::size_t Index = 0;
    bool Up = false;
    std::optional<double> ReadingAt;
    std::size_t Begin = 0, End = 0;  // its messages in `out`
  };
  // Ordered by MAC id; this map order later fixes the order of the returned messages.
  std::map<std::string, TChoice> chosen;
  std::size_t index = 0;
  fleet.EachDevice([&](const TDeviceSnapshot& device) {
    const std::size_t at = index++;
    const std::string macId = MacId(device.Mac);
    // An entry whose MAC is not a valid MAC gets no id and is never published.
    if (macId.empty()) return;
    const auto [entry, added] = chosen.try_emplace(macId);
    // On first sight try_emplace makes a fresh choice, which the first entry always takes; later
    // entries replace it only when Better.
    if (added || Better(device, entry->second.Up, entry->second.ReadingAt))
      entry->second = {at, device.Up, device.ReadingUnixSeconds};
  });

  std::vector<TMqttMessage> out;
  // Published MACs missing from this snapshot are removed from the broker and forgotten, so a
  // later return counts as added.
  for (auto it = Published.begin(); it != Published.end();) {
    if (chosen.count(it->first)) {
      ++it;
      continue;
    }
    Remove(it->first, it->second, out);
    it = Published.erase(it);
  }
  // The removals stay first in the result, whatever the MAC order.
  const std::size_t removals = out.size();

  index = 0;
  fleet.EachDevice([&](const TDeviceSnapshot& snapshot) {
    const std::size_t at = index++;
    const std::string macId = MacId(snapshot.Mac);
    const auto choice = chosen.find(macId);
    // Only the chosen entry for each MAC writes; other entries with that MAC are skipped.
    if (choice == chosen.end() || choice->second.Index != at) return;
    const TDeviceSnapshot* device = &snapshot;
    choice->second.Begin = out.size();
    const auto [entry, added] = Published.try_emplace(macId);
    TPublished& published = entry->second;

    // A new MAC is compared against empty strings, so any non-empty name, location or firmware
    // counts as changed.
    const bool changed = device->Name != published.Name || device->Location != published.Location ||
                         device->Firmware != published.Firmware;
    RangeMessages(Layout_, *device, macId, everything || added, changed, published.Ranges, out);
    if (!Layout_.HaPrefix.empty()) {
      // Sensors are capped at kMaxPublishedSensors: a device with 40 readings gets 32 configs.
      const std::size_t sensors = std::min<std::size_t>(device->Temperatures.size(), kMaxPublishedSensors);
      for (std::size_t sensor = 0; sensor < sensors; ++sensor)
        if (everything || changed || sensor >= published.Sensors)
          out.push_back(SensorConfig(Layout_, *device, int(sensor)));
      // Sensors the device no longer reports.
      for (std::size_t sensor = sensors; sensor < published.Sensors; ++sensor)
        out.push_back(Removal(ConfigTopic(Layout_, macId, int(sensor))));
      if (everything || changed || added) AppendEntityConfigs(Layout_, *device, published.Entities, out);
      // These fields are updated only with discovery on. Without discovery, `changed` only feeds
      // RangeMessages, which then sends no configs.
      published.Sensors = sensors;
      published.Name = device->Name;
      published.Location = device->Location;
      published.Firmware = device->Firmware;
    }

    // Availability goes out only when it changes, for a new MAC, or with everything.
    if (everything || added || published.Up != device->Up) out.push_back(Availability(Layout_, macId, device->Up));
    published.Up = device->Up;
    AppendEntityStates(Layout_, *device, everything, published.Entities, out);

    // ReadingAt is stored even while the device is down. A reading first seen while down is
    // therefore not sent once the device is back up; only a newer one is.
    const bool newReading = device->ReadingUnixSeconds && device->ReadingUnixSeconds != published.ReadingAt;
    if (device->Up && device->ReadingUnixSeconds && (everything || newReading)) out.push_back(State(Layout_, *device));
    published.ReadingAt = device->ReadingUnixSeconds;
    choice->second.End = out.size();
  });

  // In the order of the MACs, whatever order the view came in.
  std::vector<TMqttMessage> ordered;
  ordered.reserve(out.size());
  // The result holds the removals first, then each chosen MAC's slice [Begin, End) in map order.
  std::move(out.begin(), out.begin() + std::ptrdiff_t(removals), std::back_inserter(ordered));
  for (const auto& [macId, choice] : chosen)
    std::move(out.begin() + std::ptrdiff_t(choice.Begin), out.begin() + std::ptrdiff_t(choice.End),
              std::back_inserter(ordered));
  return ordered;
}
