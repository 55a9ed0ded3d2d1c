// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/DeviceSession.h"

#include "common/LocalAddresses.h"
#include "fleet/FleetEngine.h"
#include "net/UdpSocket.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>

namespace {

// An address as inet_addr reads it: octal and short forms count, and a text that does not parse
// is 255.255.255.255, to which a unicast cannot be sent and on which nothing can be bound.
TIpv4Address LenientAddress(const QString& text) { return TIpv4Address::FromNetwork(ParseInetAddr(text)); }

}  // namespace

TDeviceSession::TDeviceSession(const QString& localAddress, std::uint16_t hostPort, const QString& device)
    : Local(localAddress), HostPort(hostPort), Given{LenientAddress(device), DevicePortNumber} {
  if (Local.isEmpty()) {
    const auto selectable = SelectableLocalAddresses(HostIpv4Addresses());
    if (!selectable.empty()) Local = selectable.back();
  }
}

TDeviceSession::~TDeviceSession() = default;

void TDeviceSession::OpenEngine() {
  TFleetEngine::TOptions options;
  options.LocalAddresses = {LenientAddress(Local).Text()};
  options.HostPort = HostPort;
  options.ReceiveBufferBytes = 0;  // one reply at a time fits the system's default
  auto engine = std::make_unique<TFleetEngine>(std::move(options));
  if (!engine->Open().isEmpty()) return;
  QObject::connect(engine.get(), &TFleetEngine::ReplyReceived, engine.get(), [this](const TFleetReply& reply) {
    Take({TIpv4Address::FromHostOrder(reply.Sender), reply.SenderPort}, reply.Size, &reply);
  });
  QObject::connect(engine.get(), &TFleetEngine::ForeignDatagram, engine.get(),
                   [this](std::uint32_t sender, std::uint16_t port, std::size_t size) {
                     Take({TIpv4Address::FromHostOrder(sender), port}, size, nullptr);
                   });
  Engine = std::move(engine);
}

void TDeviceSession::CloseUnlessAwaiting() {
  if (!Awaiting) Engine.reset();
}

std::int64_t TDeviceSession::Send(const TCommand& command, bool toDevice) {
  const bool broadcast = std::holds_alternative<TFindDevice>(command) && !toDevice;
  const TUdpEndpoint to =
      broadcast ? TUdpEndpoint{TIpv4Address::Broadcast(), DevicePortNumber} : Answered.value_or(Given);
  if (!Engine) OpenEngine();
  if (Engine) return Engine->SendNow(to.Address.HostOrder(), to.Port, 0, command, broadcast);
  // Unbound (the host port is taken, or the local address is not this host's), the frame still
  // leaves, from a port the system picks; no reply can reach it.
  TUdpSocket unbound = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
  if (!unbound.Valid()) return 0;
  unbound.AllowBroadcast(broadcast);
  return unbound.Send(to, EncodeCommand(command));
}

void TDeviceSession::Take(const TUdpEndpoint& sender, std::size_t size, const TFleetReply* reply) {
  if (!Awaiting) return;
  // A request has one answer: whatever comes first ends the wait for it, reply or not, and the
  // port is let go as soon as the engine is out of its receive.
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
