// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/ProcessFigures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Whole numbers as /proc writes them; from_chars, as strtod would follow the locale.
double Number(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Seconds since the epoch at which the machine booted, from the clocks rather than /proc/stat,
// which a service sandboxed to its own process's files (ProcSubset=pid) cannot read. The
// kernel counts a process's start on the same boot clock.
double BootTime() {
  timespec now{}, sinceBoot{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
  return double(now.tv_sec - sinceBoot.tv_sec) + double(now.tv_nsec - sinceBoot.tv_nsec) / 1e9;
}

double OpenFds() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 0;
  double count = 0;
  while (const dirent* entry = ::readdir(folder))
    if (entry->d_name[0] != '.') ++count;
  ::closedir(folder);
  return count - 1;  // the folder's own descriptor, open while it is read
}

}  // namespace

std::optional<TProcessFigures> ReadProcessFigures() {
  std::ifstream file("/proc/self/stat");
  std::string stat;
  if (!std::getline(file, stat)) return {};
  // The command name is in parentheses and may hold spaces and parentheses itself.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 2));
  // From field 3 (state) on; utime and stime are fields 14 and 15, starttime 22, vsize 23, rss 24.
  std::string value;
  double utime = 0, stime = 0, start = 0, vsize = 0, rss = 0;
  for (int field = 3; field <= 24 && fields >> value; ++field) {
    if (field == 14) utime = Number(value);
    if (field == 15) stime = Number(value);
    if (field == 22) start = Number(value);
    if (field == 23) vsize = Number(value);
    if (field == 24) rss = Number(value);
  }
  const double ticks = double(::sysconf(_SC_CLK_TCK));
  if (!fields || ticks <= 0) return {};
  TProcessFigures figures;
  figures.CpuSeconds = (utime + stime) / ticks;
  figures.ResidentBytes = rss * double(::sysconf(_SC_PAGESIZE));
  figures.VirtualBytes = vsize;
  figures.StartUnixSeconds = BootTime() + start / ticks;
  figures.OpenFds = OpenFds();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    figures.MaxFds = limit.rlim_cur == RLIM_INFINITY ? 0 : double(limit.rlim_cur);
  return figures;
}
