// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DeviceSession.h"

#include "link/LocalAddresses.h"
#include "link/SocketThread.h"
#include "protocol/CommandSubmission.h"
#include "protocol/ReplyDecoder.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>

TDeviceSession::TDeviceSession(const QString& localAddress, const QString& hostPort, const QString& device)
    : DeviceOctetsText(device) {
  if (localAddress.isEmpty()) {
    const auto selectable = SelectableLocalAddresses(HostIpv4Addresses());
    if (!selectable.empty()) Link.LocalIpText.Set(selectable.back());
  } else {
    Link.LocalIpText.Set(localAddress);
  }
  Link.HostPortText = hostPort;
  Link.WakeEvent = std::make_unique<TWakeEvent>();
  Worker = std::make_unique<TSocketThread>(
      Link, DeviceOctetsText, [this] { HandOff(); },
      [](const QString& message) { std::fprintf(stderr, "velmora-cli: %s\n", qPrintable(message)); });
  Worker->start();
}

TDeviceSession::~TDeviceSession() {
  // The worker gives up a pending hand-off by itself once told to stop.
  Worker->Terminate();
  Worker->wait();
  Link.WakeEvent->Close();
}

void TDeviceSession::HandOff() {
  // After a send the worker only reports it; the window logs that, a script has no use for it.
  Link.SentCount = 0;
  if (!HoldsReply(Link) || Link.ReplyLength <= 0) return;
  const auto held = std::min<std::size_t>(std::size_t(Link.ReplyLength), kReplyBufferSize);
  // A script takes what it prints as fact: a record the reply cuts short is dropped, not filled with zeros.
  TWholeReply whole = DecodeWholeReply(std::span(Link.ReplyBuffer.data(), held));
  if (whole.CutShort)
    std::fprintf(stderr, "velmora-cli: a reply of %zu bytes cuts a record short; that record is ignored\n", held);
  LastRecords = std::move(whole.Records);
  Replied = true;
  if (Loop && StopOnReply) Loop->quit();
}

bool TDeviceSession::Ask(const TCommand& command, int timeoutMs) {
  LastRecords.clear();
  Replied = false;
  SubmitCommand(Link, command);
  if (!Replied) Wait(timeoutMs, true);
  return Replied;
}

void TDeviceSession::Pause(int ms) { Wait(ms, false); }

void TDeviceSession::Wait(int ms, bool stopOnReply) {
  if (WasInterrupted || ms <= 0) return;
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  Loop = &loop;
  StopOnReply = stopOnReply;
  loop.exec();
  Loop = nullptr;
}

void TDeviceSession::Interrupt() {
  WasInterrupted = true;
  if (Loop) Loop->quit();
}
