// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/PacedSender.h"

#include <QElapsedTimer>
#include <QTimer>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace {

qint64 NowNs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return clock.nsecsElapsed();
}

}  // namespace

TPacedSender::TPacedSender(int sendsPerSecond, QObject* parent)
    : QObject(parent), Rate(std::max(1, sendsPerSecond)), Tick(new QTimer(this)), IntervalNs(1'000'000'000 / Rate) {
  Tick->setTimerType(Qt::PreciseTimer);
  connect(Tick, &QTimer::timeout, this, [this] { SendDue(); });
}

void TPacedSender::SetRate(int sendsPerSecond) {
  Rate = std::max(1, sendsPerSecond);
  IntervalNs = 1'000'000'000 / Rate;
}

void TPacedSender::Queue(int fd, const sockaddr_in& destination, TFrame frame) {
  Enqueue(Waiting, fd, destination, std::move(frame));
}

void TPacedSender::Queue(int fd, const sockaddr_in& destination, std::shared_ptr<const TFrame> frame) {
  Push(Waiting, {fd, destination, std::move(frame)});
}

qint64 TPacedSender::FrontDelayMs() const {
  return qint64(Waiting.size()) * IntervalNs / 1'000'000 + std::max<qint64>(0, NextSlotNs - NowNs()) / 1'000'000;
}

void TPacedSender::QueueBehind(int fd, const sockaddr_in& destination, TFrame frame) {
  Enqueue(Behind, fd, destination, std::move(frame));
}

void TPacedSender::Enqueue(std::deque<TDatagram>& queue, int fd, const sockaddr_in& destination, TFrame frame) {
  if (!LastFrame || *LastFrame != frame) LastFrame = std::make_shared<const TFrame>(std::move(frame));
  Push(queue, {fd, destination, LastFrame});
}

void TPacedSender::Push(std::deque<TDatagram>& queue, TDatagram datagram) {
  // After a pause the next slot is now, not the slots that went unused meanwhile.
  if (Waiting.empty() && Behind.empty()) NextSlotNs = std::max(NextSlotNs, NowNs());
  queue.push_back(std::move(datagram));
  // The first tick comes as soon as the caller is back in the event loop, the rest every kTickMs.
  if (!Tick->isActive()) Tick->start(0);
}

void TPacedSender::SendDue() {
  if (Tick->interval() == 0) Tick->setInterval(kTickMs);
  const qint64 now = NowNs();
  const bool front = !Waiting.empty();
  std::array<mmsghdr, kBatch> messages;
  std::array<iovec, kBatch> vectors;
  while ((!Waiting.empty() || !Behind.empty()) && NextSlotNs <= now) {
    std::deque<TDatagram>& queue = Waiting.empty() ? Behind : Waiting;
    // The datagrams whose slots have passed leave in one call, as far as they share a socket.
    const qint64 due = std::min<qint64>((now - NextSlotNs) / IntervalNs + 1, kBatch);
    const int fd = queue.front().Fd;
    int count = 0;
    for (auto it = queue.begin(); it != queue.end() && count < due && it->Fd == fd; ++it, ++count) {
      vectors[count] = {const_cast<std::uint8_t*>(it->Frame->data()), it->Frame->size()};
      messages[count] = {};
      messages[count].msg_hdr.msg_name = const_cast<sockaddr_in*>(&it->Destination);
      messages[count].msg_hdr.msg_namelen = sizeof it->Destination;
      messages[count].msg_hdr.msg_iov = &vectors[count];
      messages[count].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(fd, messages.data(), unsigned(count), MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;  // try again next tick
    // A datagram the system refuses is counted and dropped; after a partial send the next call
    // meets the refusal itself.
    if (sent < 0) ++SendErrors;
    const int done = std::max(sent, 1);
    queue.erase(queue.begin(), queue.begin() + done);
    NextSlotNs += IntervalNs * done;
  }
  if (Waiting.empty() && Behind.empty()) Tick->stop();
  if (front && Waiting.empty() && Drained) Drained();
}
