// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/Commands.h"
#include "protocol/LinkExchange.h"
#include "protocol/ReplyRecords.h"

#include <QString>

#include <memory>
#include <vector>

class TSocketThread;

// The window's link without the window: the same worker and transport, with the replies kept
// as decoded records. Lives on the thread that runs the event loop.
class TDeviceSession {
 public:
  // `localAddress` empty: the address the window would choose; `device` empty: discovery finds it.
  TDeviceSession(const QString& localAddress, const QString& hostPort, const QString& device);
  ~TDeviceSession();

  QString LocalAddress() const { return Link.LocalIpText.Get(); }
  QString AnsweredBy() const { return Link.DeviceKnown ? Ipv4Text(Link.DeviceAddress.sin_addr) : QString(); }
  // The records of the last reply.
  const std::vector<TReplyRecord>& Records() const { return LastRecords; }

  // Hands the command's frame to the worker, then waits until a reply has come or `timeoutMs`
  // has passed. True when a reply came.
  bool Ask(const TCommand& command, int timeoutMs);
  // Waits, serving the worker, until `ms` have passed or Interrupt is called.
  void Pause(int ms);
  // Ends the current wait early, from a signal's notifier.
  void Interrupt();
  bool Interrupted() const { return WasInterrupted; }

 private:
  void HandOff();
  void Wait(int ms, bool stopOnReply);

  TLinkExchange Link;
  TGuardedText DeviceOctetsText;
  std::unique_ptr<TSocketThread> Worker;
  std::vector<TReplyRecord> LastRecords;
  bool Replied = false;
  bool WasInterrupted = false;
  bool StopOnReply = false;
  class QEventLoop* Loop = nullptr;
};
