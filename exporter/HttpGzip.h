// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Whether an Accept-Encoding header value lets the answer be gzip-compressed: "gzip" (or "*") is
// listed with a weight above zero.
bool AcceptsGzip(std::string_view acceptEncoding);

// The text as one gzip member; none if zlib fails.
std::optional<std::string> Gzip(std::string_view text);
// The texts one after the other, as one gzip member, without joining them first.
std::optional<std::string> GzipParts(const std::vector<std::string_view>& texts);
