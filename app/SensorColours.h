// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>

// Colours as the device's tooling writes them: 0x00BBGGRR.
using TColor = std::uint32_t;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clYellow = 0x00FFFF;

// Sensors 0 and 1 have a line series each on the chart; later sensors are logged only.
inline constexpr int kDrawnSensors = 2;

// A drawn sensor's line, and the colour its points carry.
struct TSensorColours {
  TColor Line = 0;
  TColor Points = 0;
};

// One row per drawn sensor, exactly: a sensor added to kDrawnSensors without its row, which
// would draw black, does not compile.
template <typename... TRows>
constexpr std::array<TSensorColours, kDrawnSensors> SensorColourTable(TRows... rows) {
  static_assert(sizeof...(TRows) == kDrawnSensors, "every drawn sensor needs its colours");
  return {rows...};
}

inline constexpr std::array<TSensorColours, kDrawnSensors> kSensorColours =
    SensorColourTable(TSensorColours{clRed, clBlue}, TSensorColours{clGreen, clGreen});
