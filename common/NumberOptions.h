// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string_view>

// The bounds of a numeric command-line option.
struct TNumberRange {
  int Minimum;
  int Maximum;
};

// One port range for every program: port 0 would let the system choose a port that no device
// is told about.
inline constexpr TNumberRange kPortRange{1, 65535};

// The value of a numeric option: plain decimal digits, within `range`; none for anything else
// (a sign, a space, hexadecimal, a value that overflows). Every program's options read numbers here.
std::optional<int> NumberInRange(std::string_view text, TNumberRange range);
