// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small record with known facts, written through the record's own writer on a made-up clock,
// for the record's tests. From 2025-03-01T10:00:00Z for one hour:
// - "cold room" (027700000001), limits 2 to 8 °C on every sensor: sensor 0 reads 5.0 °C, but
//   9.5 °C from 10:03:00 to 10:20:59 (one reading of 10.0 at 10:10:00), an excursion from 10:03:00
//   to 10:21:00 with its peak at 10.0, acknowledged by "Q. Manager"; sensor 1 reads 4.0 °C;
//   its interval set from 1 to 5 by alice at 10:45:00 (through AppendChange, as the CLI would);
//   its address changed at 10:50:00;
// - "freezer" (027700000002), limits -25 to -15 °C on sensor 0: -18.0 °C, silent from 10:30:00
//   to 10:40:00.
// Six readings a minute, at :00, :10, ... :50.

#include "record/RecordAppend.h"
#include "record/RecordWriter.h"
#include "record/Sqlite.h"

#include <QProcess>
#include <QString>
#include <QStringList>

inline constexpr std::int64_t kFixtureStart = 1740823200;  // 2025-03-01T10:00:00Z
inline constexpr TRecordMac kColdRoom{0x02, 0x77, 0x00, 0x00, 0x00, 0x01};
inline constexpr TRecordMac kFreezer{0x02, 0x77, 0x00, 0x00, 0x00, 0x02};
inline constexpr const char* kFixtureAckComment = "door left open; goods checked";

struct TFixtureFacts {
  std::int64_t Excursion = 0;  // the id ack takes
};

inline TFixtureFacts WriteFixtureRecord(const QString& path, const QByteArray& key = {}) {
  TRecordWriterOptions options;
  options.Path = path;
  options.Key = key;
  TRecordWriter writer(options, kFixtureStart);
  writer.AddLimits({kFixtureStart, kColdRoom, std::nullopt, 2.0, 8.0, 60, 0.5});
  writer.AddLimits({kFixtureStart, kFreezer, 0, -25.0, -15.0, 300, 1.0});
  TFixtureFacts facts;
  for (std::int64_t at = kFixtureStart; at < kFixtureStart + 3600; at += 10) {
    const std::int64_t since = at - kFixtureStart;
    const bool out = since >= 180 && since < 1260;
    writer.AddReading(kColdRoom, 0, ToSixteenths(since == 600 ? 10.0 : out ? 9.5 : 5.0), at);
    writer.AddReading(kColdRoom, 1, ToSixteenths(4.0), at);
    if (since < 1800 || since >= 2400) writer.AddReading(kFreezer, 0, ToSixteenths(-18.0), at);
    if (since == 250)
      writer.AddExcursion({kColdRoom, 0, TExcursionBound::High, 2.0, 8.0, kFixtureStart + 180, {}, 9.5});
    if (since == 1260)
      writer.AddExcursion({kColdRoom, 0, TExcursionBound::High, 2.0, 8.0, kFixtureStart + 180, at, 10.0});
    if (since == 1500) {
      const TSqlite reader(path, 1 /* SQLITE_OPEN_READONLY */);
      TStatement begin(reader, "SELECT id FROM excursions WHERE event = 'begin'");
      facts.Excursion = begin.Step() ? begin.Integer(0) : 0;
      AppendAck(path, {at, facts.Excursion, QStringLiteral("Q. Manager"), QStringLiteral("qa"),
                       QString::fromLatin1(kFixtureAckComment)});
    }
    if (since == 1830) writer.AddSilence({kFreezer, kFixtureStart + 1800, {}});
    if (since == 2400) writer.AddSilence({kFreezer, kFixtureStart + 1800, at});
    if (since == 2700)
      AppendChange(path, {at, QStringLiteral("alice"), QStringLiteral("cli"), kColdRoom, QStringLiteral("interval"),
                          QStringLiteral("1"), QStringLiteral("5"), true});
    if (since == 3000)
      writer.AddDeviceEvent({at, kColdRoom, TDeviceEventKind::AddressChanged, QStringLiteral("192.168.1.20"),
                             QStringLiteral("192.168.1.21")});
    writer.Tick(at + 5);
  }
  writer.Close(kFixtureStart + 3600);
  return facts;
}

// The sqlite3 shell (VELMORA_SQLITE3, found by the build) on a record, as someone with write
// access to the file would use it; its output.
inline QString Sqlite3(const QString& path, const QString& sql) {
  QProcess shell;
  shell.start(QStringLiteral(VELMORA_SQLITE3), {path, sql});
  shell.waitForFinished(30000);
  return QString::fromUtf8(shell.readAllStandardOutput() + shell.readAllStandardError()).trimmed();
}
