// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/LogThrottle.h"

// Writes the first line, then at most one line a period. Lines in between are counted, and the
// next written line, Tick once the period has passed, or Flush folds them into one summary line.
// Every public method holds the mutex throughout.
TLogThrottle::TLogThrottle(std::chrono::seconds period, TWrite write, TClock clock)
    : Period(period), Write(std::move(write)), Clock(std::move(clock)) {}

void TLogThrottle::Note(const std::string& line) {
  const std::lock_guard lock(Mutex);
  const auto now = Clock();
  if (WrittenOnce && now - LastWritten < Period) {
    ++HeldBack;
    LastHeldBack = line;
    return;
  }
  WriteSummary();
  Write(line);
  LastWritten = now;
  WrittenOnce = true;
}

void TLogThrottle::Tick() {
  const std::lock_guard lock(Mutex);
  const auto now = Clock();
  // Tick restarts the period, so a Note arriving soon after a summary is held back too.
  if (HeldBack == 0 || now - LastWritten < Period) return;
  WriteSummary();
  LastWritten = now;
}

void TLogThrottle::Flush() {
  const std::lock_guard lock(Mutex);
  WriteSummary();
}

void TLogThrottle::WriteSummary() {
  if (HeldBack == 0) return;
  Write(std::to_string(HeldBack) + " more messages like this held back; the last: " + LastHeldBack);
  HeldBack = 0;
  LastHeldBack.clear();
}
