// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checking a record's seals: every minute's seal computed again from the one before it and the
// minute's rows, and compared with the seal kept.

#include "record/RecordSeal.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

struct TRecordReader;

struct TChainCheck {
  bool Whole = false;
  // Why not, naming the first minute that does not match (empty when whole).
  QString Problem;
  std::optional<std::int64_t> BadMinute;
  std::int64_t Minutes = 0;  // minutes whose seals matched
  std::optional<std::int64_t> FirstMinute, LastMinute;
  TSeal Head{};                           // the seal of LastMinute
  std::optional<std::int64_t> CutBefore;  // days before this minute were dropped by retention
  std::int64_t Unsealed = 0;              // rows written after the last seal, waiting for the next
};

// Sees each minute's readings as the check reads them, so that a report reads them once.
using TMinuteVisitor = std::function<void(std::int64_t minute, const unsigned char* readings, std::size_t size)>;

// Sees each minute's readings as the check reads them, so that a report reads them once.
using TMinuteVisitor = std::function<void(std::int64_t minute, const unsigned char* readings, std::size_t size)>;

// Checks the minutes from `first` to `last`. When `first` is not the record's first minute, the
// chain starts from the seal kept for the minute before it. Reading errors end the check with
// a problem, never an exception; so does a damaged file, after its last minute that could be read.
// `visit`, if given, sees every minute read, those after a first mismatch included.
TChainCheck CheckChain(const TRecordReader& record, TSealer& sealer,
                       std::int64_t first = std::numeric_limits<std::int64_t>::min(),
                       std::int64_t last = std::numeric_limits<std::int64_t>::max(), const TMinuteVisitor& visit = {});
