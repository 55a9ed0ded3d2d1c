// SPDX-License-Identifier: GPL-3.0-or-later
// Scrapes velmora-exporter's /metrics at a steady rate for a while, as many Prometheus servers
// would, and prints the scrape times, the exporter's resident memory and the errors.
//
// Usage: velmora-scrape-load --port PORT --pid PID [--rate PER_SECOND] [--seconds S] [--expect-devices N]
//                            [--encoding gzip] [--user USER --password PASSWORD]
//                            [--wrong-passwords ADDRESSES] [--stalled CONNECTIONS] [--crowd CONNECTIONS]
// With --encoding gzip it asks for gzip, as Prometheus does, and undoes it outside the timing.
// With --expect-devices it first waits (up to a minute) until the exporter has found them all,
// and counts a scrape that lists another number as an error. With --user and --password every
// scrape carries them (the first one, before the clock starts, has them checked).
//
// Hostile clients beside the scrapes, from loopback addresses of their own, while the clock runs:
// --wrong-passwords N sends one wrong password a second from each of N addresses (127.0.4.x);
// --stalled N keeps N connections from 3 addresses (127.0.5.x) that ask for /metrics and never
// read, asking again every 9.5 s; --crowd N keeps N connections from N/16 addresses (127.0.8.x)
// that trickle a request that never ends, or stay silent, and come back when cut.
#include "tests/support/Gunzip.h"
#include "tests/support/HostileClients.h"
#include "tests/support/HttpExchange.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A memory line of the process's status in MiB: VmRSS now, or VmHWM, the peak so far.
double StatusMiB(long pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key + ":", 0) == 0) return std::atof(line.c_str() + key.size() + 1) / 1024.0;
  return -1;
}
double ResidentMiB(long pid) { return StatusMiB(pid, "VmRSS"); }

// The process's user and system time so far, in seconds (fields 14 and 15 of its stat line).
double CpuSeconds(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');  // the command may hold spaces
  if (close == std::string::npos) return 0;
  std::size_t field = 3, at = close + 2;
  double ticks = 0;
  while (at < line.size() && field <= 15) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    if (field >= 14) ticks += std::atof(line.c_str() + at);
    at = end + 1;
    ++field;
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = std::size_t(std::max(0.0, std::ceil(share * double(values.size())) - 1));
  return values[std::min(rank, values.size() - 1)];
}

// The page an answer carries: its body, undone when it came gzip-compressed; none when it cannot be.
std::optional<std::string> PageOf(const THttpAnswer& answer) {
  if (answer.Header("Content-Encoding") == "gzip") return Gunzip(answer.body, std::size_t(1) << 30);
  return answer.body;
}

// A whole answer: 200, the body as long as it says, and the last family in it.
bool Whole(const THttpAnswer& answer, std::size_t expectDevices) {
  if (answer.status != 200 || !answer.closed) return false;
  const std::string length = answer.Header("Content-Length");
  if (length.empty() || std::strtoull(length.c_str(), nullptr, 10) != answer.body.size()) return false;
  const std::optional<std::string> page = PageOf(answer);
  if (!page || page->find("\nvelmora_kernel_drops_total ") == std::string::npos) return false;
  return expectDevices == 0 ||
         page->find("\nvelmora_devices " + std::to_string(expectDevices) + "\n") != std::string::npos;
}

std::string Request(const std::string& encoding, const std::string& credentials) {
  return ScrapeRequest((encoding.empty() ? std::string() : "Accept-Encoding: " + encoding + "\r\n") +
                       (credentials.empty() ? std::string() : BasicAuthorization(credentials)));
}

}  // namespace

int main(int argc, char** argv) {
  int port = 19333;
  long pid = 0;
  double rate = 50;
  double seconds = 60;
  std::size_t expectDevices = 0;
  std::string encoding, user, password;
  int wrongPasswords = 0, stalled = 0, crowd = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--port")
      port = std::atoi(argv[i + 1]);
    else if (name == "--pid")
      pid = std::atol(argv[i + 1]);
    else if (name == "--rate")
      rate = std::atof(argv[i + 1]);
    else if (name == "--seconds")
      seconds = std::atof(argv[i + 1]);
    else if (name == "--expect-devices")
      expectDevices = std::strtoul(argv[i + 1], nullptr, 10);
    else if (name == "--encoding" && std::string(argv[i + 1]) == "gzip")
      encoding = "gzip";
    else if (name == "--user")
      user = argv[i + 1];
    else if (name == "--password")
      password = argv[i + 1];
    else if (name == "--wrong-passwords")
      wrongPasswords = std::atoi(argv[i + 1]);
    else if (name == "--stalled")
      stalled = std::atoi(argv[i + 1]);
    else if (name == "--crowd")
      crowd = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "velmora-scrape-load: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (pid <= 0 || rate <= 0) {
    std::fprintf(stderr, "usage: velmora-scrape-load --port PORT --pid PID [--rate N] [--seconds S]\n");
    return 2;
  }

  const std::string request = Request(encoding, user.empty() ? std::string() : user + ":" + password);
  if (expectDevices > 0 || !user.empty()) {
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    while (!Whole(HttpExchange(request, port), expectDevices) && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::atomic<bool> stopAttacks{false};
  std::vector<std::thread> attacks;
  if (wrongPasswords > 0) attacks.emplace_back([&] { SendWrongPasswords(port, wrongPasswords, stopAttacks); });
  if (stalled > 0) attacks.emplace_back([&] { HoldUnreadScrapes(port, stalled, stopAttacks); });
  if (crowd > 0) attacks.emplace_back([&] { CrowdEverySlot(port, crowd, stopAttacks); });
  if (!attacks.empty()) std::this_thread::sleep_for(std::chrono::seconds(2));  // the attack under way
  const auto period = std::chrono::duration<double>(1.0 / rate);
  const auto total = std::size_t(rate * seconds);
  std::vector<double> millis;
  millis.reserve(total);
  std::size_t errors = 0;
  std::size_t late = 0;
  std::size_t bytes = 0;
  const double rssStart = ResidentMiB(pid);
  const double cpuStart = CpuSeconds(pid);
  double rssMax = rssStart;
  std::vector<double> rssSeries;  // one a second
  const auto start = Clock::now();
  auto nextRssSample = start;
  for (std::size_t i = 0; i < total; ++i) {
    // A fixed schedule: a slow scrape delays the next one, but never piles scrapes up.
    const auto due = start + std::chrono::duration_cast<Clock::duration>(period * double(i));
    if (Clock::now() < due)
      std::this_thread::sleep_until(due);
    else if (i > 0)
      ++late;
    const auto sent = Clock::now();
    const THttpAnswer answer = HttpExchange(request, port, "127.0.0.1", 15000);
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    bytes = answer.body.size();
    if (!Whole(answer, expectDevices)) ++errors;
    if (Clock::now() >= nextRssSample) {
      rssSeries.push_back(ResidentMiB(pid));
      rssMax = std::max(rssMax, rssSeries.back());
      nextRssSample += std::chrono::seconds(1);
    }
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds(pid) - cpuStart;
  stopAttacks = true;
  for (std::thread& attack : attacks) attack.join();
  const double rssEnd = ResidentMiB(pid);
  rssMax = std::max(rssMax, rssEnd);
  const std::string last = PageOf(HttpExchange(request, port)).value_or(std::string());
  // Devices reported up, and the kernel's drop count, from the last exposition's own lines.
  std::size_t devicesUp = 0;
  std::string dropsText = "?";
  for (std::size_t at = 0; at < last.size();) {
    const std::size_t end = std::min(last.find('\n', at), last.size());
    const std::string_view line(last.data() + at, end - at);
    if (line.rfind("velmora_device_up{", 0) == 0 && line.substr(line.size() - 2) == " 1") ++devicesUp;
    if (line.rfind("velmora_kernel_drops_total ", 0) == 0) dropsText = std::string(line.substr(27));
    at = end + 1;
  }
  std::printf("| measure | value |\n|---|---|\n");
  std::printf("| scrapes (rate asked, achieved) | %zu (%.0f/s, %.1f/s) |\n", millis.size(), rate,
              double(millis.size()) / elapsed);
  std::printf("| scrape time, median | %.2f ms |\n", Percentile(millis, 0.50));
  std::printf("| scrape time, p99 | %.2f ms |\n", Percentile(millis, 0.99));
  std::printf("| scrape time, max | %.2f ms |\n", Percentile(millis, 1.0));
  std::printf("| exposition size%s | %.1f KiB |\n", encoding.empty() ? "" : ", gzip-compressed",
              double(bytes) / 1024.0);
  if (expectDevices > 0)
    std::printf("| exposition bytes a device%s | %.0f |\n", encoding.empty() ? "" : ", gzip-compressed",
                double(bytes) / double(expectDevices));
  if (expectDevices > 0 && !encoding.empty())
    std::printf("| page bytes a device, uncompressed | %.0f |\n", double(last.size()) / double(expectDevices));
  std::printf("| exporter CPU over the run, share of one core | %.2f %% |\n", 100 * cpu / elapsed);
  std::printf("| exporter resident memory, start / end / max | %.1f / %.1f / %.1f MiB |\n", rssStart, rssEnd, rssMax);
  std::printf("| exporter resident memory, peak (VmHWM) | %.1f MiB |\n", StatusMiB(pid, "VmHWM"));
  std::string series;
  for (std::size_t i = 0; i < rssSeries.size(); i += 10) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%.1f", series.empty() ? "" : " ", rssSeries[i]);
    series += text;
  }
  std::printf("| exporter resident memory every 10 s (MiB) | %s |\n", series.c_str());
  std::printf("| devices up at the end (of %zu expected) | %zu |\n", expectDevices, devicesUp);
  std::printf("| kernel drops at the end | %s |\n", dropsText.c_str());
  std::printf("| errors (not 200, cut short, incomplete) | %zu |\n", errors);
  std::printf("| scrapes started late (previous one overran) | %zu |\n", late);
  return errors == 0 ? 0 : 1;
}
