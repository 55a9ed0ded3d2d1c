// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet pages' files, compiled in from the list in web/assets.csv: the exporter serves them
// from memory, and nothing is read from disk at run time.

#include <span>
#include <string_view>

struct TWebAsset {
  std::string_view Path;         // as a browser asks for it: "/js/fleet-page.js"
  std::string_view ContentType;  // with its charset where it is text
  std::string_view ETag;         // the bytes' SHA-256 in quotes, as the header carries it
  std::string_view Bytes;
};

// Sent with every one of them: the pages hold no inline script or style, so nothing else may run.
inline constexpr std::string_view kWebContentSecurityPolicy = "default-src 'self'";

std::span<const TWebAsset> WebAssets();

// The file that answers a request's path (without its query): "/" is the fleet page,
// "/device/" and 12 hexadecimal digits the device page, any other path only itself.
// Null: the path names no page (a 404).
const TWebAsset* WebAssetForPath(std::string_view path);
