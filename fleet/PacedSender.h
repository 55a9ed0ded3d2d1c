// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/WireFormat.h"

#include <QObject>

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

class QTimer;

// Sends datagrams no faster than a set rate, so that a thousand devices are not asked in one
// burst and do not answer in one. Each datagram has its slot in time; a tick sends every slot
// that has passed, in one system call, so the rate holds however the ticks fall. Ticks come every
// kTickMs: each turn of the event loop costs more than a datagram does, so a few datagrams a
// tick (20 at 5,000 a second) keep the pace with a quarter of the wake-ups. Nothing is sent from
// within Queue: a caller that queues a batch has queued all of it before the first one leaves.
class TPacedSender : public QObject {
 public:
  TPacedSender(int sendsPerSecond, QObject* parent = nullptr);

  void Queue(int fd, const sockaddr_in& destination, TFrame frame);
  // The same for a frame queued many times over (a round's polls): one copy serves them all.
  void Queue(int fd, const sockaddr_in& destination, std::shared_ptr<const TFrame> frame);
  // Queued behind everything that Queue queues, also later: a long scan of addresses leaves in
  // the slots that polls and commands leave free, so that it never holds them up.
  void QueueBehind(int fd, const sockaddr_in& destination, TFrame frame);
  // The pace from the next send on, of both queues.
  void SetRate(int sendsPerSecond);
  // Nothing waits in front (what waits behind does not count).
  bool Idle() const { return Waiting.empty(); }
  // How long from now what Queue queues next waits for its turn, at the present pace.
  qint64 FrontDelayMs() const;
  std::uint64_t Errors() const { return SendErrors; }
  // Called once the queue in front has run dry.
  std::function<void()> Drained;

 private:
  static constexpr int kTickMs = 4;
  static constexpr int kBatch = 64;  // datagrams a call at most
  struct TDatagram {
    int Fd;
    sockaddr_in Destination;
    // A round queues tens of thousands of one same poll: they share one copy.
    std::shared_ptr<const TFrame> Frame;
  };
  void Enqueue(std::deque<TDatagram>& queue, int fd, const sockaddr_in& destination, TFrame frame);
  void Push(std::deque<TDatagram>& queue, TDatagram datagram);
  void SendDue();

  int Rate;
  std::deque<TDatagram> Waiting;
  std::deque<TDatagram> Behind;
  std::shared_ptr<const TFrame> LastFrame;  // the frame queued last, for the next to share
  QTimer* Tick;
  qint64 IntervalNs;
  qint64 NextSlotNs = 0;
  std::uint64_t SendErrors = 0;
};
