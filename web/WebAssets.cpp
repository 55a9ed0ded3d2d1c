// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/WebAssets.h"

#include <algorithm>

namespace {

// Resolves a request path to a compiled-in asset by exact lookup in WebAssets(), after mapping the
// root and device paths to their pages.
constexpr std::string_view kDevicePrefix = "/device/";

// Either letter case passes, so "/device/A1B2C3D4E5F6" reaches the device page; 11 or 13 digits do
// not.
bool IsMacText(std::string_view text) {
  return text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

const TWebAsset* Find(std::string_view path) {
  const auto assets = WebAssets();
  // Comparison is exact and case-sensitive; the first matching entry wins.
  const auto found = std::find_if(assets.begin(), assets.end(), [path](const TWebAsset& a) { return a.Path == path; });
  return found == assets.end() ? nullptr : &*found;
}

}  // namespace

const TWebAsset* WebAssetForPath(std::string_view path) {
  if (path == "/") return Find("/index.html");
  // A failed device suffix returns null at once, so it never falls through to an exact lookup.
  if (path.starts_with(kDevicePrefix))
    return IsMacText(path.substr(kDevicePrefix.size())) ? Find("/device.html") : nullptr;
  return Find(path);
}
