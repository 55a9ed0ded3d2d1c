// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/InterruptSignal.h"

#include <QSocketNotifier>

#include <unistd.h>
#include <csignal>

namespace {

int SignalPipe[2] = {-1, -1};

// Only a write is safe in a signal handler; the notifier does the rest on the loop's thread.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(SignalPipe[1], &byte, 1);
}

}  // namespace

TInterruptSignal::TInterruptSignal(std::function<void()> onInterrupt) : OnInterrupt(std::move(onInterrupt)) {
  if (SignalPipe[0] < 0 && ::pipe(SignalPipe) != 0) return;
  Notifier = std::make_unique<QSocketNotifier>(SignalPipe[0], QSocketNotifier::Read);
  QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this] {
    char byte;
    [[maybe_unused]] const auto read = ::read(SignalPipe[0], &byte, 1);
    if (OnInterrupt) OnInterrupt();
  });
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
}

TInterruptSignal::~TInterruptSignal() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}
