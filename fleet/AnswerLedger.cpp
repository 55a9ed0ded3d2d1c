// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/AnswerLedger.h"

#include <algorithm>

// Answers still counted past the deadline are dropped first; the deadline only moves later.
// Timeout 2000: an ask at 0 leaving at 500 gives 2500, a second ask at 100 leaving at once keeps
// 2500 and owes 2.
void TAnswerLedger::Asked(std::uint32_t address, qint64 nowMs, qint64 leavesAfterMs) {
  TOwed& owed = Owed[address];
  if (owed.DeadlineMs < nowMs) owed.Answers = 0;
  owed.DeadlineMs = std::max(owed.DeadlineMs, nowMs + leavesAfterMs + TimeoutMs);
  owed.Answers = std::min(owed.Answers + 1, kMaxOwed);
}

bool TAnswerLedger::Awaiting(std::uint32_t address, qint64 nowMs) const {
  const auto it = Owed.find(address);
  return it != Owed.end() && it->second.Answers > 0 && nowMs <= it->second.DeadlineMs;
}

bool TAnswerLedger::TakeAnswer(std::uint32_t address, qint64 nowMs) {
  if (!Awaiting(address, nowMs)) return false;
  // Awaiting has found the entry, so this index adds none.
  --Owed[address].Answers;
  return true;
}

qint64 TAnswerLedger::DeadlineMs(std::uint32_t address) const {
  const auto it = Owed.find(address);
  return it == Owed.end() ? 0 : it->second.DeadlineMs;
}

void TAnswerLedger::Expire(qint64 nowMs) {
  std::erase_if(Owed, [nowMs](const auto& owed) { return owed.second.DeadlineMs < nowMs; });
}
