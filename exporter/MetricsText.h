#pragma once

#include "exporter/FleetSnapshot.h"

#include <cstddef>
#include <string>
#include <string_view>

// The Prometheus text exposition (format 0.0.4) of a fleet snapshot. Every family has its
// # HELP and # TYPE lines; a device that is down has no temperature samples, so no stale
// reading is ever shown as current.
std::string RenderMetrics(const TFleetSnapshot& fleet);

// A label value with backslash, double quote and line feed escaped as the format asks.
std::string EscapeLabelValue(std::string_view value);

// A sample value in the format's own spelling: shortest round-trip decimal with a point,
// whatever the locale; NaN, +Inf and -Inf for the special values.
std::string SampleValue(double value);
// The same into `text`, returning its length.
std::size_t SampleValueText(double value, char (&text)[32]);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
