// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/core/ProcessFigures.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The Prometheus text exposition (format 0.0.4) of the fleet: the page /metrics serves, but for
// what each scrape adds of its own (RenderBuildInfo, RenderProcessMetrics). Every family has its
// # HELP and # TYPE lines; a device that is down has no temperature samples, so no stale reading is
// ever shown as current. The MQTT output's families appear only when it is on, the poll round's
// once a round has ended.
//
// The page comes in parts, consecutive pieces of it, written from devices handed over one at a
// time: a page of a whole /16 needs no snapshot of every device, and is sent part by part without
// being joined.
using TMetricsPage = std::vector<std::string>;
TMetricsPage RenderMetrics(const TFleetView& fleet);
// The same with each part's text handed to `drain` as it grows: whenever a part holds `chunk`
// bytes or more after a device's lines, they go to `drain` and the part starts again empty, so
// that no part is ever held whole. What the page returned holds is each part's rest, in order
// after what `drain` was given of it.
using TPartDrain = std::function<void(std::size_t part, std::string_view text)>;
TMetricsPage RenderMetrics(const TFleetView& fleet, const TPartDrain& drain, std::size_t chunk);
// The same page of a snapshot that holds its devices, joined.
std::string RenderMetrics(const TFleetSnapshot& fleet);

// The exporter's own families: its build, the standard process_* figures, and how long the last
// poll round took (no sample without a value).
std::string RenderBuildInfo(std::string_view version, std::string_view revision);
std::string RenderProcessMetrics(const TProcessFigures& process);
std::string RenderPollRound(std::optional<double> seconds);
// The fleet pages' event streams: open now, and dropped so far.
std::string RenderEventStreams(std::size_t open, std::uint64_t dropped);

// A label value with backslash, double quote and line feed escaped as the format asks.
std::string EscapeLabelValue(std::string_view value);

// A sample value in the format's own spelling: shortest round-trip decimal with a point,
// whatever the locale; NaN, +Inf and -Inf for the special values.
std::string SampleValue(double value);
// The same into `text`, returning its length.
std::size_t SampleValueText(double value, char (&text)[32]);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";
