// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/NumberOptions.h"

#include <charconv>

std::optional<int> NumberInRange(std::string_view text, TNumberRange range) {
  // The first-digit test refuses an empty text and what from_chars would accept, such as a leading
  // minus sign.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text, so "80x" or "80 " yields none; a value too large for int
  // fails on the error code.
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  if (value < range.Minimum || value > range.Maximum) return std::nullopt;
  return value;
}
