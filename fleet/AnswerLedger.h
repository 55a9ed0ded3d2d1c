// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <unordered_map>

// The configuration requests sent to single addresses and the answers still owed: one answer per
// request, taken only within the request's time-out after it left. What comes from an address
// that owes none answered nothing.
class TAnswerLedger {
 public:
  explicit TAnswerLedger(qint64 timeoutMs) : TimeoutMs(timeoutMs) {}

  // A request to `address`, which leaves `leavesAfterMs` from now (it waits its turn to be sent).
  void Asked(std::uint32_t address, qint64 nowMs, qint64 leavesAfterMs);
  // Whether `address` still owes an answer.
  bool Awaiting(std::uint32_t address, qint64 nowMs) const;
  // Takes one answer from `address`: false when it owes none.
  bool TakeAnswer(std::uint32_t address, qint64 nowMs);
  // Until when the last request to `address` is answered in time; 0 for none.
  qint64 DeadlineMs(std::uint32_t address) const;
  // Forgets the requests whose time is up.
  void Expire(qint64 nowMs);

 private:
  struct TOwed {
    qint64 DeadlineMs = 0;
    int Answers = 0;
  };
  // Answers owed to one address at once: a few requests in flight, not an open door.
  static constexpr int kMaxOwed = 8;

  qint64 TimeoutMs;
  std::unordered_map<std::uint32_t, TOwed> Owed;
};
