// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/StopSignals.h"

#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>

namespace {

sigset_t StopSet(bool reload) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (reload) sigaddset(&stops, SIGHUP);
  return stops;
}

}  // namespace

void TStopSignals::Block(bool reload) {
  const sigset_t stops = StopSet(reload);
  // The previous mask is not kept, so this blocking lasts for the life of the thread.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

TStopSignals::TStopSignals(bool reload) {
  const sigset_t stops = StopSet(reload);
  // The signals must be blocked before the signalfd is made, or their default action would still
  // end the process instead of queueing them for the read.
  pthread_sigmask(SIG_BLOCK, &stops, &before_);
  fd_ = signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so this loop drains every pending signal in one wake-up and
    // stops when none is left.
    while (::read(fd_, &info, sizeof info) == sizeof info) {
      if (int(info.ssi_signo) == SIGHUP)
        emit Reload();
      else
        emit Stop(int(info.ssi_signo));
    }
  });
}

TStopSignals::~TStopSignals() {
  // The notifier goes before its descriptor is closed, and the mask then returns to what it was
  // before construction.
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}
