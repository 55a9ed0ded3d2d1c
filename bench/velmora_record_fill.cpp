// SPDX-License-Identifier: GPL-3.0-or-later
// Fills a record with a synthetic fleet through the record's own writer, on a clock of its own
// that runs as fast as the writer can: a year for a thousand devices in minutes. The record
// benchmark and the tests that kill a writer mid-minute use it.
//
//   velmora-record-fill --record PATH [--devices N] [--sensors N] [--readings N] [--start UNIX]
//                       [--minutes N] [--keep DAYS] [--key FILE] [--events] [--say-sealed]
//                       [--pace-ms N]
//
// --readings is per sensor and minute (6: a poll every 10 s). --events adds an excursion, an
// acknowledgement-worthy one, to each device once a day and a silence once a week. --say-sealed
// prints "sealed MINUTE" each time the writer has sealed up to a minute; --pace-ms sleeps that
// long per minute, so that a test can kill the writer while it writes.
#include "record/RecordSeal.h"
#include "record/RecordWriter.h"
#include "record/Sqlite.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

struct TFill {
  QString Record, KeyFile;
  int Devices = 10, Sensors = 2, Readings = 6, KeepDays = 0, PaceMs = 0;
  std::int64_t Start = 1704067200;  // 2024-01-01T00:00:00Z
  std::int64_t Minutes = 60;
  bool Events = false, SaySealed = false;
};

TRecordMac DeviceMac(int device) {
  return {0x02,
          0x77,
          0x00,
          static_cast<std::uint8_t>(device >> 16),
          static_cast<std::uint8_t>(device >> 8),
          static_cast<std::uint8_t>(device)};
}

// Each device's room keeps its own temperature, with a daily swing (`day`, the same for all) and
// a little noise.
std::int16_t Reading(int device, int sensor, double day, std::uint32_t& noise) {
  noise = noise * 1664525u + 1013904223u;
  const double base = 2.0 + (device % 7) * 3.5 + sensor * 0.7;
  return ToSixteenths(base + day + static_cast<double>(noise >> 28) / 32.0);
}

void AddEvents(TRecordWriter& writer, const TFill& fill, std::int64_t minute) {
  const std::int64_t at = minute * 60;
  for (int device = 0; device < fill.Devices; ++device) {
    // Once a day per device, at a time of its own, a 20-minute excursion above 30 °C.
    const std::int64_t dayMinute = (minute + device * 37) % 1440;
    const TRecordMac mac = DeviceMac(device);
    const std::int64_t begun = at - (dayMinute - 600) * 60 - 15;
    if (dayMinute == 610) writer.AddExcursion({mac, 0, TExcursionBound::High, 2.0, 30.0, begun, std::nullopt, 31.5});
    if (dayMinute == 630) writer.AddExcursion({mac, 0, TExcursionBound::High, 2.0, 30.0, begun, at, 33.25});
    const std::int64_t weekMinute = (minute + device * 101) % (7 * 1440);
    if (weekMinute == 100) writer.AddSilence({mac, at - 120, std::nullopt});
    if (weekMinute == 110) writer.AddSilence({mac, at - 720, at});
  }
}

int Run(const TFill& fill) {
  TRecordWriterOptions options;
  options.Path = fill.Record;
  options.KeepDays = fill.KeepDays;
  if (!fill.KeyFile.isEmpty()) options.Key = ReadRecordKey(fill.KeyFile);
  TRecordWriter writer(options, fill.Start);
  std::uint32_t noise = 12345;
  const std::int64_t firstMinute = fill.Start / 60;
  if (fill.Events)
    for (int device = 0; device < fill.Devices; ++device)
      writer.AddLimits({fill.Start, DeviceMac(device), std::nullopt, 2.0, 30.0, 300, 0.5});
  for (std::int64_t minute = firstMinute; minute < firstMinute + fill.Minutes; ++minute) {
    for (int r = 0; r < fill.Readings; ++r) {
      const std::int64_t at = minute * 60 + r * 60 / fill.Readings;
      const double day = std::sin(static_cast<double>(at % 86400) / 86400.0 * 6.283185307) * 1.5;
      for (int device = 0; device < fill.Devices; ++device)
        for (int sensor = 0; sensor < fill.Sensors; ++sensor)
          writer.AddReading(DeviceMac(device), static_cast<std::uint8_t>(sensor), Reading(device, sensor, day, noise),
                            at);
    }
    if (fill.Events) AddEvents(writer, fill, minute);
    writer.Tick((minute + 1) * 60);
    if (!writer.Health().LastError.isEmpty())
      std::fprintf(stderr, "%s\n", writer.Health().LastError.toUtf8().constData());
    if (fill.SaySealed && writer.Health().HeadMinute) {
      std::printf("sealed %lld\n", static_cast<long long>(*writer.Health().HeadMinute));
      std::fflush(stdout);
    }
    if (fill.PaceMs) std::this_thread::sleep_for(std::chrono::milliseconds(fill.PaceMs));
  }
  writer.Close((firstMinute + fill.Minutes) * 60);
  return writer.Health().LastError.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList words = app.arguments();
  TFill fill;
  for (int i = 1; i < words.size(); ++i) {
    const QString& word = words[i];
    const auto value = [&] { return i + 1 < words.size() ? words[++i] : QString(); };
    if (word == "--record")
      fill.Record = value();
    else if (word == "--key")
      fill.KeyFile = value();
    else if (word == "--devices")
      fill.Devices = value().toInt();
    else if (word == "--sensors")
      fill.Sensors = value().toInt();
    else if (word == "--readings")
      fill.Readings = std::max(1, value().toInt());
    else if (word == "--start")
      fill.Start = value().toLongLong();
    else if (word == "--minutes")
      fill.Minutes = value().toLongLong();
    else if (word == "--keep")
      fill.KeepDays = value().toInt();
    else if (word == "--pace-ms")
      fill.PaceMs = value().toInt();
    else if (word == "--events")
      fill.Events = true;
    else if (word == "--say-sealed")
      fill.SaySealed = true;
    else {
      std::fprintf(stderr, "velmora-record-fill: unknown option %s\n", word.toUtf8().constData());
      return 2;
    }
  }
  if (fill.Record.isEmpty()) {
    std::fprintf(stderr, "velmora-record-fill: --record PATH is needed\n");
    return 2;
  }
  try {
    return Run(fill);
  } catch (const ERecordError& e) {
    std::fprintf(stderr, "velmora-record-fill: %s\n", e.what());
    return 1;
  }
}
