// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/ReplySocket.h"

#include "net/BindFailure.h"
#include "protocol/WireFormat.h"
#include "protocol/ReplyDecoder.h"

#include <QSocketNotifier>

#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace {

constexpr int kBatch = 64;  // datagrams taken per receive call

}  // namespace

std::unique_ptr<TReplySocket> TReplySocket::Open(TIpv4Address local, std::uint16_t port, int receiveBufferBytes,
                                                 int index, THandlers handlers, QString& error) {
  std::unique_ptr<TReplySocket> socket(new TReplySocket);
  socket->Socket = TUdpSocket::Open(TUdpSocket::TMode::NonBlocking);
  if (!socket->Socket.Valid()) {
    error = QStringLiteral("cannot open a UDP socket: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return nullptr;
  }
  socket->Socket.AllowBroadcast(true);
  socket->Socket.CountDrops();
  socket->Granted = socket->Socket.RequestReceiveBuffer(receiveBufferBytes);
  // Bound to the address, never to 0.0.0.0: a broadcast then leaves by that address's interface.
  if (!socket->Socket.Bind({local, port})) {
    error = BindFailureText(local, port, errno);
    return nullptr;
  }
  socket->LocalText = local.Text();
  socket->Index = index;
  socket->Handlers = std::move(handlers);
  socket->Notifier = std::make_unique<QSocketNotifier>(socket->Socket.Descriptor(), QSocketNotifier::Read);
  TReplySocket* self = socket.get();
  QObject::connect(socket->Notifier.get(), &QSocketNotifier::activated, socket->Notifier.get(),
                   [self] { self->Receive(); });
  return socket;
}

// The notifier goes before the descriptor it watches.
TReplySocket::~TReplySocket() { Notifier.reset(); }

std::uint32_t TReplySocket::KernelDrops() const {
  // SO_RXQ_OVFL reports the count with each datagram taken; drops after the last one show here.
  std::array<std::uint32_t, SK_MEMINFO_VARS> memory{};
  socklen_t length = sizeof memory;
  if (::getsockopt(Socket.Descriptor(), SOL_SOCKET, SO_MEMINFO, memory.data(), &length) == 0 &&
      length > SK_MEMINFO_DROPS * sizeof(std::uint32_t))
    return std::max(Drops, memory[SK_MEMINFO_DROPS]);
  return Drops;
}

void TReplySocket::Receive() {
  std::array<std::array<std::uint8_t, kReplyBufferSize>, kBatch> buffers;
  std::array<sockaddr_in, kBatch> senders{};
  std::array<std::array<char, CMSG_SPACE(sizeof(std::uint32_t))>, kBatch> controls;
  std::array<iovec, kBatch> vectors{};
  std::array<mmsghdr, kBatch> messages{};
  // What is left after this turn's share waits for the next turn: the notifier fires again.
  for (int taken = 0; taken < kDatagramsPerTurn;) {
    for (int i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers[i].data(), buffers[i].size()};
      messages[i] = {};
      messages[i].msg_hdr.msg_name = &senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof senders[i];
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_control = controls[i].data();
      messages[i].msg_hdr.msg_controllen = controls[i].size();
    }
    const int count = ::recvmmsg(Socket.Descriptor(), messages.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (count <= 0) return;  // EAGAIN: all taken
    taken += count;
    for (int i = 0; i < count; ++i) {
      msghdr& header = messages[i].msg_hdr;
      if (const auto drops = TUdpSocket::DropCount(header)) Drops = *drops;
      ++Taken;
      // A datagram longer than the buffer is no reply of this protocol.
      if (header.msg_flags & MSG_TRUNC) continue;
      const TUdpEndpoint sender = TUdpEndpoint::FromSocketAddress(senders[i]);
      const std::span<const std::uint8_t> datagram(buffers[i].data(), messages[i].msg_len);
      if (!HasReplyMagic(datagram)) {
        if (Handlers.Foreign) Handlers.Foreign(sender.Address.HostOrder(), sender.Port, datagram.size());
        continue;
      }
      TWholeReply whole = DecodeWholeReply(datagram);
      const TFleetReply reply{sender.Address.HostOrder(), sender.Port,    Index,
                              std::move(whole.Records),   whole.CutShort, datagram.size()};
      Handlers.Reply(reply, datagram);
    }
    if (count < kBatch) return;
  }
}
