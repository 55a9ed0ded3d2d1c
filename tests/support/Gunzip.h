// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Undoes gzip as a scraper does: zlib with gzip decoding, one whole member and nothing after it.
// Link zlib to use it.
#include <zlib.h>

#include <optional>
#include <string>

inline std::optional<std::string> Gunzip(const std::string& packed, std::size_t limit = 64 << 20) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  std::string out;
  char buffer[65536];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  stream.avail_in = uInt(packed.size());
  int result = Z_OK;
  while (result == Z_OK && out.size() <= limit) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return {};
  return out;
}
