// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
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

// The start of a gzip member, compressed once and finished any number of times with a short text
// of each scrape's own: a page of tens of MiB is then compressed once when it is published, not
// once a scrape.
struct TGzipStart {
  std::string Deflated;   // deflate blocks, none final, ending on a byte boundary (a sync flush)
  unsigned long Crc = 0;  // CRC-32 of the text
  std::uint64_t Length = 0;
};
// The gzip header every member made here begins with.
std::string_view GzipHeader();
// The texts one after the other, as the start of a member; none if zlib fails.
std::optional<TGzipStart> GzipStartOf(const std::vector<std::string_view>& texts);
// What follows GzipHeader() and start.Deflated to make one whole member of start's text then tail.
std::optional<std::string> GzipFinish(const TGzipStart& start, std::string_view tail);
