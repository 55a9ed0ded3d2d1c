// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DeviceSession.h"

#include "common/LocalAddresses.h"
#include "fleet/ReplySocket.h"

#include <QEventLoop>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// An address as inet_addr reads it: octal and short forms count, and a text that does not parse
// is 255.255.255.255, to which a unicast cannot be sent and on which nothing can be bound.
TIpv4Address LenientAddress(const QString& text) { return TIpv4Address::FromNetwork(ParseInetAddr(text)); }

}  // namespace

TDeviceSession::TDeviceSession(const QString& localAddress, std::uint16_t hostPort, const QString& device)
    : Local(localAddress), HostPort(hostPort), Given{LenientAddress(device), DevicePortNumber} {
  if (Local.isEmpty()) {
    const TLocalChoice choice = CommandLineLocalAddress();
    Local = choice.Address;
    Reason = choice.Reason;
  }
}

TDeviceSession::~TDeviceSession() = default;

void TDeviceSession::OpenSocket() {
  // One reply at a time fits the system's default receive buffer.
  Socket =
      TReplySocket::Open(LenientAddress(Local), HostPort, 0, 0,
                         {[this](const TFleetReply& reply, std::span<const std::uint8_t>) {
                            Take({TIpv4Address::FromHostOrder(reply.Sender), reply.SenderPort}, reply.Size, &reply);
                          },
                          [this](std::uint32_t sender, std::uint16_t port, std::size_t size) {
                            Take({TIpv4Address::FromHostOrder(sender), port}, size, nullptr);
                          }},
                         Fault);
}

void TDeviceSession::CloseUnlessAwaiting() {
  if (!Awaiting) Socket.reset();
}

std::int64_t TDeviceSession::Send(const TCommand& command, bool toDevice) {
  const bool broadcast = std::holds_alternative<TFindDevice>(command) && !toDevice;
  const TUdpEndpoint to =
      broadcast ? TUdpEndpoint{TIpv4Address::Broadcast(), DevicePortNumber} : Answered.value_or(Given);
  Fault.clear();
  if (!Socket) OpenSocket();
  // Unbound, a request could leave, but no answer could reach us: nothing is sent, and Fault says why.
  if (!Socket) return 0;
  TUdpSocket& udp = Socket->Udp();
  // The socket allows broadcasts for the discovery; a unicast goes without, so that the system
  // refuses one whose address is a broadcast address.
  if (!broadcast) udp.AllowBroadcast(false);
  const std::int64_t sent = udp.Send(to, EncodeCommand(command));
  const int error = errno;
  if (!broadcast) udp.AllowBroadcast(true);
  // The request never left: that is this host's refusal, not a silent device.
  if (sent < 0)
    Fault = QStringLiteral("this host refused to send to %1: %2")
                .arg(to.Address.Text(), error == EACCES && !broadcast ? QStringLiteral("it is a broadcast address")
                                                                      : QString::fromLocal8Bit(std::strerror(error)));
  return sent;
}

void TDeviceSession::Take(const TUdpEndpoint& sender, std::size_t size, const TFleetReply* reply) {
  if (!Awaiting) return;
  // A request has one answer: whatever comes first ends the wait for it, reply or not, and the
  // port is let go as soon as the socket is out of its receive.
  Awaiting = false;
  QMetaObject::invokeMethod(
      &Closer, [this] { CloseUnlessAwaiting(); }, Qt::QueuedConnection);
  if (size > 0) Answered = sender;
  if (!reply) return;
  // A script takes what it prints as fact: a record the reply cuts short is dropped, not filled with zeros.
  if (reply->CutShort)
    std::fprintf(stderr, "velmora-cli: a reply of %zu bytes cuts a record short; that record is ignored\n", size);
  LastRecords = reply->Records;
  Replied = true;
  if (Loop && StopOnReply) Loop->quit();
}

bool TDeviceSession::Ask(const TCommand& command, int timeoutMs) { return Exchange(command, timeoutMs, false); }

bool TDeviceSession::Read(int timeoutMs) { return Exchange(TFindDevice{}, timeoutMs, true); }

bool TDeviceSession::Exchange(const TCommand& command, int timeoutMs, bool toDevice) {
  LastRecords.clear();
  Replied = false;
  // A fresh socket hears nothing of what came before; one still awaiting a late answer stays.
  CloseUnlessAwaiting();
  if (Send(command, toDevice) > 0) Awaiting = true;
  CloseUnlessAwaiting();  // a send that failed awaits nothing
  if (!Fault.isEmpty()) return false;
  if (!Replied) Wait(timeoutMs, true);
  CloseUnlessAwaiting();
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
