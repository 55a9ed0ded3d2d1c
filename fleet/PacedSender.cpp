// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/PacedSender.h"

#include <QElapsedTimer>
#include <QTimer>

#include <sys/socket.h>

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
  // The first tick comes as soon as the caller is back in the event loop, the rest every millisecond.
  if (!Tick->isActive()) Tick->start(0);
}

void TPacedSender::SendDue() {
  if (Tick->interval() == 0) Tick->setInterval(1);
  const qint64 now = NowNs();
  const bool front = !Waiting.empty();
  while ((!Waiting.empty() || !Behind.empty()) && NextSlotNs <= now) {
    std::deque<TDatagram>& queue = Waiting.empty() ? Behind : Waiting;
    const TDatagram& d = queue.front();
    const ssize_t sent = ::sendto(d.Fd, d.Frame->data(), d.Frame->size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&d.Destination), sizeof d.Destination);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;  // try again next tick
    if (sent < 0) ++SendErrors;
    queue.pop_front();
    NextSlotNs += IntervalNs;
  }
  if (Waiting.empty() && Behind.empty()) Tick->stop();
  if (front && Waiting.empty() && Drained) Drained();
}
