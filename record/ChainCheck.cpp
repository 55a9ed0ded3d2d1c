// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/ChainCheck.h"

#include "record/MinuteRows.h"
#include "record/RecordFile.h"
#include "record/RecordTime.h"
#include "record/Sqlite.h"

#include <cstring>
#include <string>

namespace {

// Only a column of exactly the seal's size is copied. A null, short or long column leaves the seal
// value-initialized and is never read past its end.
TSeal SealOf(const TStatement& row, int column) {
  TSeal seal{};
  if (row.Bytes(column) == static_cast<int>(seal.size())) std::memcpy(seal.data(), row.BlobData(column), seal.size());
  return seal;
}

// The seal the first minute checked must follow: the kept seal of the minute before it, or the
// anchor of the last retention cut, or the record's genesis.
TSeal StartingSeal(const TSqlite& db, TSealer& sealer, const TRecordIdentity& identity, std::int64_t first,
                   TChainCheck& check) {
  // Only the latest cut that has a minute counts. Its anchor replaces the genesis seal, and its
  // before_minute is kept for the check below.
  TStatement cut(db, "SELECT before_minute, anchor FROM cuts WHERE minute IS NOT NULL ORDER BY id DESC LIMIT 1");
  TSeal start = sealer.Genesis(identity.RecordId);
  if (cut.Step()) {
    check.CutBefore = cut.Integer(0);
    start = SealOf(cut, 1);
  }
  // A kept minute before `first` already covers everything earlier, so its seal wins over both the
  // anchor and the genesis seal. That is why this query runs second.
  TStatement before(db, "SELECT seal FROM minutes WHERE minute < ?1 ORDER BY minute DESC LIMIT 1");
  before.Bind(1, first);
  if (before.Step()) start = SealOf(before, 0);
  return start;
}

}  // namespace

TChainCheck CheckChain(const TRecordReader& record, TSealer& sealer, std::int64_t first, std::int64_t last,
                       const TMinuteVisitor& visit) {
  const TSqlite& db = *record.Db;
  const TRecordIdentity& identity = record.Identity;
  TChainCheck check;
  try {
    TSeal previous = StartingSeal(db, sealer, identity, first, check);
    // True when the query finds no kept minute before `first`, which means the check begins at the
    // record's first minute.
    const bool fromTheStart = !db.Integer(("SELECT 1 FROM minutes WHERE minute < " + std::to_string(first)).c_str(), 0);
    TStatement minutes(db, "SELECT minute, readings, seal FROM minutes WHERE minute BETWEEN ?1 AND ?2 ORDER BY minute");
    minutes.Bind(1, first).Bind(2, last);
    TMinuteRows rows(db, first, last);
    TCanonicalMinute canonical;
    bool broken = false;
    // This only records the break. The loop then skips or stops, so BadMinute and Problem name the
    // first mismatch.
    const auto fail = [&](std::int64_t minute, const QString& why) {
      broken = true;
      check.BadMinute = minute;
      check.Problem = QStringLiteral("minute %1 does not match its seal: %2").arg(MinuteText(minute), why);
    };
    const auto stray = [&](const TStrayRow& row) {
      fail(row.Minute, QStringLiteral("the minute is gone, or row %1 of %2 was added to it")
                           .arg(row.Id)
                           .arg(QString::fromLatin1(row.Table)));
    };
    while (minutes.Step()) {
      const std::int64_t minute = minutes.Integer(0);
      if (visit) visit(minute, minutes.BlobData(1), static_cast<std::size_t>(minutes.Bytes(1)));
      // Past the first break the minutes are still read for whoever visits them, never vouched for.
      if (broken && visit) continue;
      if (broken) break;
      // This applies only to the first minute read from the record's start. Such a minute lying
      // before the cut's before_minute should have been dropped with the cut.
      if (!check.FirstMinute && fromTheStart && check.CutBefore && minute < *check.CutBefore) {
        fail(minute, QStringLiteral("it lies before the retention cut that the record's seals go on from"));
        continue;
      }
      canonical.Begin(minute, minutes.BlobData(1), static_cast<std::size_t>(minutes.Bytes(1)));
      // A row that Take reports as not belonging to the minute breaks the chain at that row's
      // minute.
      if (const auto row = rows.Take(minute, canonical)) {
        stray(*row);
        continue;
      }
      // Each seal chains the previous matched seal with the minute's canonical bytes. `previous`
      // moves on only after a match.
      const TSeal seal = sealer.Seal(previous, canonical.Bytes());
      if (seal != SealOf(minutes, 2)) {
        fail(minute, QStringLiteral("a row of it was changed, added or removed, or a minute before it was removed"));
        continue;
      }
      previous = seal;
      if (!check.FirstMinute) check.FirstMinute = minute;
      check.LastMinute = minute;
      check.Head = seal;
      ++check.Minutes;
    }
    if (!broken)
      if (const auto row = rows.Rest()) stray(*row);
    if (broken) return check;
    // Unsealed rows are counted only for an unbroken chain.
    for (const TEventTable& table : EventTables())
      check.Unsealed +=
          db.Integer(("SELECT count(*) FROM " + std::string(table.Name) + " WHERE minute IS NULL").c_str(), 0);
    // Damage found when the file was opened is thrown here, so the catch below reports it after
    // the last minute that could be read.
    if (!record.Damage.isEmpty()) throw ERecordError(record.Damage);
  } catch (const ERecordError& e) {
    check.Problem = check.LastMinute ? QStringLiteral("the record is cut short or damaged after minute %1: %2")
                                           .arg(MinuteText(*check.LastMinute), e.Message())
                                     : QStringLiteral("the record cannot be read: %1").arg(e.Message());
    return check;
  }
  // This is reached only with no break and no reading error.
  check.Whole = true;
  return check;
}
