// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"
#include "protocol/Commands.h"
#include "protocol/ReplyRecords.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class TFleetEngine;
struct TFleetReply;

// One device, one request at a time, on the fleet engine with one local address: the engine's
// socket, bound to that address and the host port, runs on this thread's event loop. The first
// datagram that comes while a request is awaited answers it, whatever it holds, and its sender
// becomes the device; what comes while none is awaited is not heard.
class TDeviceSession {
 public:
  // `localAddress` empty: the address the window would choose; `device` empty: discovery finds it.
  TDeviceSession(const QString& localAddress, std::uint16_t hostPort, const QString& device);
  ~TDeviceSession();

  QString LocalAddress() const { return Local; }
  QString AnsweredBy() const { return Answered ? Answered->Address.Text() : QString(); }
  // The records of the last reply.
  const std::vector<TReplyRecord>& Records() const { return LastRecords; }

  // Sends the command's frame, then waits until a reply has come or `timeoutMs` has passed.
  // True when a reply came.
  bool Ask(const TCommand& command, int timeoutMs);
  // Waits, taking what comes, until `ms` have passed or Interrupt is called.
  void Pause(int ms);
  // Ends the current wait early, from a signal's notifier.
  void Interrupt();
  bool Interrupted() const { return WasInterrupted; }

 private:
  // The bytes sent, -1 when the send failed, 0 when no socket could be had.
  std::int64_t Send(const TCommand& command);
  void OpenEngine();
  void Take(const TUdpEndpoint& sender, std::size_t size, const TFleetReply* reply);
  void Wait(int ms, bool stopOnReply);

  QString Local;
  std::uint16_t HostPort;
  TUdpEndpoint Given;                    // the device as given; used until something answers
  std::optional<TUdpEndpoint> Answered;  // the sender of the last datagram that answered a request
  std::unique_ptr<TFleetEngine> Engine;  // none while the host port cannot be bound
  std::vector<TReplyRecord> LastRecords;
  bool Awaiting = false;
  bool Replied = false;
  bool WasInterrupted = false;
  bool StopOnReply = false;
  QEventLoop* Loop = nullptr;
};
