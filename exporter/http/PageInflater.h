// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/http/HttpGzip.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct z_stream_s;

// A packed page read back as text, a piece at a time from its start, then a scrape's own tail:
// what a client that does not take gzip is sent, without the page's text ever held whole.
class TPageInflater {
 public:
  TPageInflater(std::shared_ptr<const TGzipStart> page, std::string tail);
  ~TPageInflater();
  TPageInflater(const TPageInflater&) = delete;
  TPageInflater& operator=(const TPageInflater&) = delete;

  // The whole text's size: the page's and the tail's.
  std::uint64_t Size() const { return Page->Length + Tail.size(); }
  // Up to `room` bytes from `at` on, into `buffer`: 0 at the end; none when the page does not
  // inflate to its length, or `at` is not where the last read ended (reads come in order).
  std::optional<std::size_t> Read(std::uint64_t at, char* buffer, std::size_t room);

 private:
  std::shared_ptr<const TGzipStart> Page;
  std::string Tail;
  std::unique_ptr<z_stream_s> Stream;
  bool Open = false;
  std::uint64_t Given = 0;
};
