// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/DeviceAlarms.h"

// Alarms is cleared first, so a second call replaces the entries instead of adding to them.
// Entries follow the order of Temperatures, and a sensor without limits gets no entry. Begun holds
// the low count first, then the high.
void AddAlarms(TDeviceSnapshot& device, const TMacBytes& mac, const TExcursionFleet& excursions) {
  device.Alarms.clear();
  for (const TSensorReading& reading : device.Temperatures) {
    const TSensorLimits* limits = excursions.Limits().Find(mac, reading.Sensor);
    if (!limits) continue;
    const TExcursionMachine& machine = excursions.Machine(mac, reading.Sensor);
    device.Alarms.push_back({reading.Sensor,
                             limits->Low,
                             limits->High,
                             machine.Open(),
                             {machine.Begun(EBound::Low), machine.Begun(EBound::High)},
                             machine.State()});
  }
}
