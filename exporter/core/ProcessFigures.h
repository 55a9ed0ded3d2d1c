// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

// What the standard process_* metrics report about this process, read from /proc/self.
struct TProcessFigures {
  double CpuSeconds = 0;  // user and system time
  double ResidentBytes = 0;
  double VirtualBytes = 0;
  double StartUnixSeconds = 0;
  double OpenFds = 0;
  double MaxFds = 0;  // the soft limit
};

// None when /proc is not there to read.
std::optional<TProcessFigures> ReadProcessFigures();
