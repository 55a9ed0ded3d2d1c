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
    : QObject(parent), Rate(std::max(1, sendsPerSecond)), Tick(new QTimer(this)) {
  Tick->setTimerType(Qt::PreciseTimer);
  Tick->setInterval(1);
  connect(Tick, &QTimer::timeout, this, [this] { SendDue(); });
}

void TPacedSender::Queue(int fd, const sockaddr_in& destination, TFrame frame) {
  if (Waiting.empty() && !Tick->isActive()) {
    BurstStartNs = NowNs();
    SentInBurst = 0;
  }
  Waiting.push_back({fd, destination, std::move(frame)});
  if (!Tick->isActive()) {
    Tick->start();
    SendDue();
  }
}

void TPacedSender::SendDue() {
  // One datagram may go at once; after that as many as the rate allows since the burst began.
  const auto allowed = 1 + static_cast<std::uint64_t>((NowNs() - BurstStartNs) * Rate / 1'000'000'000);
  while (!Waiting.empty() && SentInBurst < allowed) {
    const TDatagram& d = Waiting.front();
    const ssize_t sent = ::sendto(d.Fd, d.Frame.data(), d.Frame.size(), MSG_DONTWAIT,
                                  reinterpret_cast<const sockaddr*>(&d.Destination), sizeof d.Destination);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) break;  // try again next tick
    if (sent < 0) ++SendErrors;
    Waiting.pop_front();
    ++SentInBurst;
  }
  if (Waiting.empty()) {
    Tick->stop();
    if (Drained) Drained();
  }
}
