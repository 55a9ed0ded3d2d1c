// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// Lets one message a period through and folds the rest into a summary line with their count, so
// that a client sending rubbish on purpose cannot fill the journal. Safe from any thread.
class TLogThrottle {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  using TWrite = std::function<void(const std::string& line)>;

  TLogThrottle(std::chrono::seconds period, TWrite write, TClock clock = &std::chrono::steady_clock::now);

  // A line as it would have been written: written now, or held back and counted.
  void Note(const std::string& line);
  // Writes the summary of what was held back once the period is over; call it now and then.
  void Tick();
  // Writes the summary now, if anything was held back (at exit).
  void Flush();

 private:
  void WriteSummary();

  std::chrono::seconds Period;
  TWrite Write;
  TClock Clock;
  std::mutex Mutex;
  std::chrono::steady_clock::time_point LastWritten{};
  bool WrittenOnce = false;
  std::uint64_t HeldBack = 0;
  std::string LastHeldBack;
};
