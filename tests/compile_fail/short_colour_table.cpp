// SPDX-License-Identifier: GPL-3.0-or-later
// Must not compile: a colour table that misses the row of a drawn sensor.
#include "app/SensorColours.h"

inline constexpr auto kTooShort = SensorColourTable(TSensorColours{clRed, clBlue});

int main() { return static_cast<int>(kTooShort[0].Line); }
