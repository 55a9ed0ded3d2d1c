// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttPublication.h"

namespace {

// Of two entries with one MAC, the one that answers, else the one with the later reading.
bool Better(const TDeviceSnapshot& candidate, const TDeviceSnapshot& current) {
  if (candidate.Up != current.Up) return candidate.Up;
  return candidate.ReadingUnixSeconds.value_or(-1) > current.ReadingUnixSeconds.value_or(-1);
}

}  // namespace

void TMqttPublication::Remove(const std::string& macId, const TPublished& published,
                              std::vector<TMqttMessage>& out) const {
  for (std::size_t sensor = 0; sensor < published.Sensors; ++sensor)
    out.push_back(Removal(ConfigTopic(Layout_, macId, int(sensor))));
  out.push_back(Removal(AvailabilityTopic(Layout_, macId)));
}

std::vector<TMqttMessage> TMqttPublication::Update(const TFleetSnapshot& fleet, bool everything) {
  std::map<std::string, const TDeviceSnapshot*> devices;
  for (const TDeviceSnapshot& device : fleet.Devices) {
    const std::string macId = MacId(device.Mac);
    if (macId.empty()) continue;
    const TDeviceSnapshot*& chosen = devices[macId];
    if (!chosen || Better(device, *chosen)) chosen = &device;
  }

  std::vector<TMqttMessage> out;
  for (auto it = Published.begin(); it != Published.end();) {
    if (devices.count(it->first)) {
      ++it;
      continue;
    }
    Remove(it->first, it->second, out);
    it = Published.erase(it);
  }

  for (const auto& [macId, device] : devices) {
    const auto [entry, added] = Published.try_emplace(macId);
    TPublished& published = entry->second;

    if (!Layout_.HaPrefix.empty()) {
      const std::size_t sensors = std::min<std::size_t>(device->Temperatures.size(), kMaxPublishedSensors);
      const bool changed = device->Name != published.Name || device->Location != published.Location ||
                           device->Firmware != published.Firmware;
      for (std::size_t sensor = 0; sensor < sensors; ++sensor)
        if (everything || changed || sensor >= published.Sensors)
          out.push_back(SensorConfig(Layout_, *device, int(sensor)));
      // Sensors the device no longer reports.
      for (std::size_t sensor = sensors; sensor < published.Sensors; ++sensor)
        out.push_back(Removal(ConfigTopic(Layout_, macId, int(sensor))));
      published.Sensors = sensors;
      published.Name = device->Name;
      published.Location = device->Location;
      published.Firmware = device->Firmware;
    }

    if (everything || added || published.Up != device->Up) out.push_back(Availability(Layout_, macId, device->Up));
    published.Up = device->Up;

    const bool newReading = device->ReadingUnixSeconds && device->ReadingUnixSeconds != published.ReadingAt;
    if (device->Up && device->ReadingUnixSeconds && (everything || newReading)) out.push_back(State(Layout_, *device));
    published.ReadingAt = device->ReadingUnixSeconds;
  }
  return out;
}
