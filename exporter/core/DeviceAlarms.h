// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarms/ExcursionFleet.h"
#include "exporter/core/FleetSnapshot.h"

// The limits of the device's sensors and what their excursion machines say now, into its
// snapshot: one entry for each sensor it reports (its Temperatures) that has limits.
void AddAlarms(TDeviceSnapshot& device, const TMacBytes& mac, const TExcursionFleet& excursions);
