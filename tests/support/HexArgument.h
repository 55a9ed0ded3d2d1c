// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A command-line argument of hexadecimal digit pairs as bytes, for the test bed's small senders;
// false for an odd length or a non-hexadecimal pair.
inline bool HexArgumentBytes(const std::string& hex, std::vector<std::uint8_t>& out) {
  if (hex.size() % 2) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    const std::string pair = hex.substr(i, 2);
    out.push_back(static_cast<std::uint8_t>(std::strtoul(pair.c_str(), &end, 16)));
    if (*end) return false;
  }
  return true;
}
