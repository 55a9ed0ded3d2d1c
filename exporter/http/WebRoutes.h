// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "web/WebAssets.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Which of the fleet pages' paths a request names (web/API.md), before anything is answered.
enum class TWebRoute {
  None,        // not one of them (a 404, unless the server knows it otherwise)
  Page,        // a compiled-in file
  Devices,     // /api/v1/devices
  Device,      // /api/v1/devices/<mac>
  BadDevice,   // /api/v1/devices/ and anything that is no MAC (a 400)
  History,     // /api/v1/history
  Events,      // /api/v1/events
  ApiUnknown,  // any other path under /api/ (a 404 in JSON)
};

struct TWebTarget {
  TWebRoute Route = TWebRoute::None;
  const TWebAsset* Asset = nullptr;  // Page: the file
  std::uint64_t Mac = 0;             // Device: as TWebRound keys it
};

// The path without its query, as the HTTP library hands it over.
TWebTarget RouteWebPath(std::string_view path);

// The macs of /api/v1/history: MACs of 12 hexadecimal digits, comma-separated, each once;
// `Error` says what is wrong with a list that is refused whole.
struct THistoryMacs {
  std::vector<std::uint64_t> Macs;
  std::string Error;
};
inline constexpr std::size_t kMaxHistoryMacs = 100;
THistoryMacs ParseMacList(std::string_view text, std::size_t most = kMaxHistoryMacs);

// Whether an If-None-Match header names this entity tag (or is "*"), weak or strong.
bool ETagMatches(std::string_view ifNoneMatch, std::string_view etag);
