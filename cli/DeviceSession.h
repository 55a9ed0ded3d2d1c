// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"
#include "protocol/Commands.h"
#include "protocol/ReplyRecords.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QEventLoop;
class TReplySocket;
struct TFleetReply;

// One device, one request at a time, on one reply socket (fleet/ReplySocket) on this thread's
// event loop; no device table, no counting. As with the window's link, the host port is held
// only while a request is awaited: from its send until the first datagram that comes, which
// answers it whatever it holds, and whose sender becomes the device. With no request awaited
// nothing is heard, and another program may use the port. Where the port cannot be had, nothing
// is sent and LocalFault says why.
class TDeviceSession {
 public:
  // `localAddress` empty: the command line's default (common/LocalAddresses); `device` empty:
  // discovery finds it.
  TDeviceSession(const QString& localAddress, std::uint16_t hostPort, const QString& device);
  ~TDeviceSession();

  QString LocalAddress() const { return Local; }
  // Why the default local address was taken, where the window's rule found none; else empty.
  QString LocalReason() const { return Reason; }
  QString AnsweredBy() const { return Answered ? Answered->Address.Text() : QString(); }
  // The records of the last reply.
  const std::vector<TReplyRecord>& Records() const { return LastRecords; }

  // Sends the command's frame, then waits until a reply has come or `timeoutMs` has passed.
  // True when a reply came.
  bool Ask(const TCommand& command, int timeoutMs);
  // Asks the device itself (not by broadcast) for its configuration, as Ask does: for a device
  // given by its address, whose settings are wanted before they change.
  bool Read(int timeoutMs);
  // What kept the last request from leaving on this host (the port taken, the address not
  // this host's, a port that needs privileges); empty when it left, or failed to for no such cause.
  const QString& LocalFault() const { return Fault; }
  // Waits, taking what comes, until `ms` have passed or Interrupt is called.
  void Pause(int ms);
  // Ends the current wait early, from a signal's notifier.
  void Interrupt();
  bool Interrupted() const { return WasInterrupted; }

 private:
  // The bytes sent, -1 when the send failed, 0 when no socket could be had.
  std::int64_t Send(const TCommand& command, bool toDevice);
  bool Exchange(const TCommand& command, int timeoutMs, bool toDevice);
  void OpenSocket();
  void CloseUnlessAwaiting();
  void Take(const TUdpEndpoint& sender, std::size_t size, const TFleetReply* reply);
  void Wait(int ms, bool stopOnReply);

  QString Local;
  QString Reason;
  std::uint16_t HostPort;
  TUdpEndpoint Given;                    // the device as given; used until something answers
  std::optional<TUdpEndpoint> Answered;  // the sender of the last datagram that answered a request
  std::unique_ptr<TReplySocket> Socket;  // none while no request is awaited, or the host port cannot be bound
  QObject Closer;                        // closes the socket once its receive has returned
  QString Fault;
  std::vector<TReplyRecord> LastRecords;
  bool Awaiting = false;
  bool Replied = false;
  bool WasInterrupted = false;
  bool StopOnReply = false;
  QEventLoop* Loop = nullptr;
};
