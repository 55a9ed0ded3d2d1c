#pragma once

#include "protocol/LinkExchange.h"

#include <QObject>

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>

class QTimer;

// Sends datagrams no faster than a set rate, so that a thousand devices are not asked in one
// burst and do not answer in one. The rate is kept over time, not per tick, so a late timer
// does not slow the whole queue down.
class TPacedSender : public QObject {
 public:
  TPacedSender(int sendsPerSecond, QObject* parent = nullptr);

  void Queue(int fd, const sockaddr_in& destination, TFrame frame);
  bool Idle() const { return Waiting.empty(); }
  std::uint64_t Errors() const { return SendErrors; }
  // Called once the queue has run dry.
  std::function<void()> Drained;

 private:
  struct TDatagram {
    int Fd;
    sockaddr_in Destination;
    TFrame Frame;
  };
  void SendDue();

  int Rate;
  std::deque<TDatagram> Waiting;
  QTimer* Tick;
  qint64 BurstStartNs = 0;
  std::uint64_t SentInBurst = 0;
  std::uint64_t SendErrors = 0;
};
