// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one writer of a record: it gathers each minute's readings and rows in memory, and when the
// minute is over writes and seals them in one transaction. It takes values and times, never
// reads a clock, and never throws once started: a write that fails (a full disk, a read-only
// file) is counted and said in Health(), the minutes wait in a bounded backlog and are written
// when the record can take them again; minutes given up become a recorded gap.

#include "record/RecordRows.h"
#include "record/RecordSeal.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

struct TRecordWriterOptions {
  QString Path;
  QByteArray Key;           // empty: SHA-256 seals; else HMAC-SHA-256 (see ReadRecordKey)
  int KeepDays = 730;       // whole days kept before today's; 0 keeps everything
  int BacklogMinutes = 60;  // minutes held while writes fail
  qsizetype BacklogBytes = 32 << 20;
  int BacklogRows = 100000;  // event rows held while writes fail
};

struct TRecordHealth {
  std::uint64_t Errors = 0;                // attempts to write that failed
  QString LastError;                       // why the last attempt failed; empty once one succeeds
  std::size_t BacklogMinutes = 0;          // minutes waiting to be written
  std::uint64_t DroppedMinutes = 0;        // minutes given up while writes failed
  std::uint64_t DroppedRows = 0;           // event rows given up while writes failed
  std::uint64_t LateReadings = 0;          // readings for a minute already closed
  std::optional<std::int64_t> HeadMinute;  // the last minute sealed
};

class TRecordWriter {
 public:
  // Takes the record's lock, opens the record or makes it, and notes the downtime since its last
  // sealed minute. Throws ERecordError when another writer holds it, when the file is no record,
  // when the key does not fit it, or when it cannot be opened at all. A record that opens but
  // cannot be written now (full, read-only) is no error here: Health() says so.
  TRecordWriter(const TRecordWriterOptions& options, std::int64_t now);
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  // A reading taken at `at`, in the device's sixteenths of a degree (ToSixteenths for degrees).
  // One for a minute already closed is only counted (LateReadings).
  void AddReading(const TRecordMac& mac, std::uint8_t sensor, std::int16_t sixteenths, std::int64_t at);
  // Rows that belong to the minute open now.
  void AddLimits(const TRecordLimits& limits);
  void AddExcursion(const TRecordExcursion& excursion);
  void AddSilence(const TRecordSilence& silence);
  void AddDeviceEvent(const TRecordDeviceEvent& event);
  void AddChange(const TRecordChange& change);

  // Closes every minute before `now`'s and writes what waits, one attempt a minute while writes
  // fail; on the first minute of each day (UTC), drops the days past KeepDays and seals the cut.
  // Call it at least once a minute; more than ten minutes without a call are recorded as a gap
  // ("paused"). True when nothing waits.
  bool Tick(std::int64_t now);
  // Writes the minute open now as it is, and lets the record go. Nothing is added after.
  void Close(std::int64_t now);

  const TRecordHealth& Health() const { return State; }
  const QString& Path() const { return Options.Path; }

 private:
  struct TPendingMinute {
    std::int64_t Minute = 0;
    QByteArray Readings;
    std::vector<TRowValues> Rows;
  };
  struct TConnection;

  void Connect(bool atStart);
  void Roll(std::int64_t toMinute);
  void Flush();
  void Commit(TPendingMinute& pending);
  void CutOldDays(std::int64_t minute);
  void TrimBacklog();
  void AddRow(TRowValues row);
  std::vector<TRowValues>& EarliestRows();

  TRecordWriterOptions Options;
  std::unique_ptr<class TRecordLock> Lock;
  TSealer Sealer;
  std::unique_ptr<TConnection> Db;
  TRecordHealth State;
  bool Closed = false;

  std::int64_t StartedAt = 0;
  bool DowntimeNoted = false;
  TSeal HeadSeal{};
  std::int64_t OpenMinute = 0;
  std::unordered_map<std::uint64_t, TSensorMinute> Current;
  std::vector<TRowValues> OpenRows;
  std::deque<TPendingMinute> Backlog;
  qsizetype BacklogBytes = 0;
  std::optional<std::int64_t> DroppedFrom, DroppedTo;  // minutes given up, not yet recorded as a gap
  std::int64_t LastCutDay = -1;
};

// Degrees Celsius as the device's sixteenths, rounded to the nearest; readings decoded from a
// device are exact.
std::int16_t ToSixteenths(double celsius);

// Longest stretch of minutes written empty when the writer is called late; past it the stretch is
// recorded as a gap ("paused") instead.
inline constexpr std::int64_t kMaxEmptyMinutes = 10;
