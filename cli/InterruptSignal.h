// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// Runs `onInterrupt` on the event loop's thread when SIGINT or SIGTERM arrives, so that a
// long wait ends cleanly instead of the process being cut off mid-line.
class TInterruptSignal {
 public:
  explicit TInterruptSignal(std::function<void()> onInterrupt);
  ~TInterruptSignal();

 private:
  std::unique_ptr<QSocketNotifier> Notifier;
  std::function<void()> OnInterrupt;
};
