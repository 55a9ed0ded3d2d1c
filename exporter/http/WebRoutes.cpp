// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/WebRoutes.h"

#include "exporter/core/WebRound.h"

#include <algorithm>

namespace {

constexpr std::string_view kApi = "/api/";
constexpr std::string_view kDevices = "/api/v1/devices";
constexpr std::string_view kDevicePrefix = "/api/v1/devices/";

// Only spaces and tabs are removed, at both ends.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

TWebTarget RouteWebPath(std::string_view path) {
  // The exact devices path is checked before the prefix. Whatever follows the prefix goes to
  // MacNumber, and a path it yields no number for is BadDevice.
  if (path == kDevices) return {TWebRoute::Devices};
  if (path.starts_with(kDevicePrefix)) {
    const auto mac = MacNumber(path.substr(kDevicePrefix.size()));
    return mac ? TWebTarget{TWebRoute::Device, nullptr, *mac} : TWebTarget{TWebRoute::BadDevice};
  }
  if (path == "/api/v1/history") return {TWebRoute::History};
  if (path == "/api/v1/events") return {TWebRoute::Events};
  // Any other path under /api ends here, before asset lookup, so no asset is served from /api. A
  // path matching nothing gets the default target.
  if (path.starts_with(kApi) || path == "/api") return {TWebRoute::ApiUnknown};
  if (const TWebAsset* asset = WebAssetForPath(path)) return {TWebRoute::Page, asset};
  return {};
}

THistoryMacs ParseMacList(std::string_view text, std::size_t most) {
  THistoryMacs list;
  // An empty text gives an empty list with no Error.
  if (text.empty()) return list;
  std::size_t items = 0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // Items are counted before any duplicates are dropped. With `most` = 2, "a,a,a" is refused
    // even though it names one MAC.
    if (++items > most) {
      list.Macs.clear();
      list.Error = "at most " + std::to_string(most) + " MACs at once";
      return list;
    }
    const auto mac = MacNumber(item);
    // On any fault the list is emptied, so a caller sees either every MAC or an Error, never part
    // of the list.
    if (!mac) {
      list.Macs.clear();
      list.Error = "a MAC is 12 hexadecimal digits";
      return list;
    }
    // Duplicates are dropped, and the first occurrence keeps its place. The linear search is
    // bounded by `most`.
    if (std::find(list.Macs.begin(), list.Macs.end(), *mac) == list.Macs.end()) list.Macs.push_back(*mac);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return list;
}

bool ETagMatches(std::string_view ifNoneMatch, std::string_view etag) {
  // "*" matches every tag.
  if (Trimmed(ifNoneMatch) == "*") return true;
  // The comparison is weak: "W/" is dropped from both sides, so W/"x" matches "x".
  const auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  // Using <= lets a trailing comma yield one last empty tag, which the empty check skips. For
  // example, `"a", W/"b",` tested against `"b"` matches on the second tag.
  for (std::size_t start = 0; start <= ifNoneMatch.size();) {
    const std::size_t comma = ifNoneMatch.find(',', start);
    const std::string_view tag =
        Trimmed(ifNoneMatch.substr(start, comma == std::string_view::npos ? ifNoneMatch.npos : comma - start));
    if (!tag.empty() && opaque(tag) == opaque(etag)) return true;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return false;
}
