// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/record/FleetRecorder.h"

#include "common/ExitStatus.h"
#include "exporter/record/AlarmRecordRows.h"
#include "record/RecordFile.h"
#include "record/RecordHistory.h"
#include "record/RecordTime.h"
#include "record/RecordWriter.h"

#include <QDateTime>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A quiet fleet's minutes are closed this often at the latest.
constexpr int kTickMs = 10000;
// Failures are said at most this often.
constexpr qint64 kSayEveryMs = 60000;

// Rounds toward earlier time, where integer division would round toward zero: -1500 ms gives -1 -
// 1 = -2, the second that holds it; 1500 ms gives 1.
std::int64_t Seconds(qint64 ms) { return ms / 1000 - (ms % 1000 < 0 ? 1 : 0); }

void Log(const QString& text) { std::fprintf(stderr, "velmora-exporter: %s\n", text.toUtf8().constData()); }

TRecordWriterOptions WriterOptions(const TRecordOptions& options) {
  TRecordWriterOptions writer;
  writer.Path = QString::fromStdString(options.Path);
  if (!options.KeyFile.empty()) writer.Key = ReadRecordKey(QString::fromStdString(options.KeyFile));
  writer.KeepDays = options.KeepDays;
  return writer;
}

// What the record says now, read beside the writer: it may be unreadable (a damaged file that
// the writer still appends to), which costs the comparison only.
struct TRecordState {
  std::map<TRecordMac, TKnownDevice> Devices;
  std::vector<TRecordExcursion> OpenExcursions;
  std::vector<TRecordLimits> Limits;
};

// On an ERecordError, whatever was read before the throw stays in `state` and the rest stays
// empty; the writer is not touched.
TRecordState ReadState(const QString& path) {
  TRecordState state;
  try {
    const TRecordReader reader = OpenRecordForReading(path);
    state.Devices = KnownDevices(reader);
    state.OpenExcursions = OpenExcursions(reader);
    state.Limits = LimitsInForce(reader);
  } catch (const ERecordError& e) {
    Log(QStringLiteral("warning: cannot read what the record %1 holds (%2); every device is taken as new")
            .arg(path, e.Message()));
  }
  return state;
}

}  // namespace

int TFleetRecorder::StartStatus(const ERecordError& error) {
  // Only SQLite's busy code is taken as passing; any other code falls to the bad-arguments status.
  return error.Code() == SQLITE_BUSY ? kExitCannotServe : kExitBadArguments;
}

TFleetRecorder::TFleetRecorder(const TRecordOptions& options, double everySeconds, QObject* parent)
    : QObject(parent),
      Path(QString::fromStdString(options.Path)),
      // A round's readings come when it ends, at most an interval (and its time-out) after the
      // first of them; past a minute, readings that late are counted as late instead.
      LagSeconds(std::llround(std::min(everySeconds, 60.0)) + 5) {
  const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
  // The writer comes first: if it refuses the record, the constructor throws before any state is
  // read or the timer runs.
  Writer = std::make_unique<TRecordWriter>(WriterOptions(options), Seconds(nowMs));
  TRecordState state = ReadState(Path);
  Devices = TDeviceChanges(std::move(state.Devices));
  Limits = std::move(state.Limits);
  // Nothing judged them while the record was stopped: they end where it stopped.
  const std::int64_t stopped =
      Writer->Health().HeadMinute ? (*Writer->Health().HeadMinute + 1) * kSecondsPerMinute : Seconds(nowMs);
  // With a head minute of m, each open excursion ends at the first second of minute m + 1, or now
  // with no minute written; the max keeps End from falling before a Start later than that.
  for (TRecordExcursion& excursion : state.OpenExcursions) {
    excursion.End = std::max(excursion.Start, stopped);
    Writer->AddExcursion(excursion);
  }
  Ticker.setInterval(kTickMs);
  connect(&Ticker, &QTimer::timeout, this, [this] { Tick(QDateTime::currentMSecsSinceEpoch()); });
  Ticker.start();
  SayHealth(nowMs);
}

TFleetRecorder::~TFleetRecorder() = default;

void TFleetRecorder::TakeDevices(const std::vector<const TFleetDevice*>& devices, qint64 nowMs) {
  // After Close the writer is gone and every feed is ignored.
  if (!Writer) return;
  const std::int64_t now = Seconds(nowMs);
  TDeviceNews news;
  Readings.clear();
  Devices.Begin();
  for (const TFleetDevice* device : devices) {
    // A device whose reading was already taken still has its changes appended to `news`; only its
    // readings are skipped.
    if (!Devices.See(*device, now, news)) continue;
    const std::int64_t at = Seconds(device->CelsiusAtMs);
    // Sensor indexes go into a byte, so at most 256 are kept: a device with 300 values records
    // sensors 0 to 255.
    const std::size_t sensors = std::min<std::size_t>(device->Celsius.size(), 256);
    for (std::size_t sensor = 0; sensor < sensors; ++sensor)
      Readings.push_back({at, device->MacBytes, std::uint8_t(sensor), ToSixteenths(device->Celsius[sensor])});
  }
  // End must follow the last See of this look: devices not seen since Begin are taken as
  // forgotten.
  Devices.End(now, news);
  for (const TRecordSilence& silence : news.Silences) Writer->AddSilence(silence);
  for (const TRecordDeviceEvent& event : news.Events) Writer->AddDeviceEvent(event);
  // A round's replies come in any order: a reading of the next minute first would close the
  // minute that the others still belong to.
  const auto byMinute = [](const TPendingReading& a, const TPendingReading& b) {
    return MinuteOf(a.At) < MinuteOf(b.At);
  };
  // The check spares the sort when replies came in order; stable_sort keeps each minute's readings
  // in device order, so minutes 5, 6, 5 become 5, 5, 6.
  if (!std::is_sorted(Readings.begin(), Readings.end(), byMinute))
    std::stable_sort(Readings.begin(), Readings.end(), byMinute);
  for (const TPendingReading& reading : Readings)
    Writer->AddReading(reading.Mac, reading.Sensor, reading.Sixteenths, reading.At);
  SayHealth(nowMs);
}

void TFleetRecorder::TakeExcursions(std::span<const TSensorTransition> said, const TLimitsTable& now) {
  if (!Writer) return;
  // Table is still the limits last given, SetLimits replacing it only after, so an ended excursion
  // is told with the limits it ran under.
  for (const TRecordExcursion& row : ExcursionRows(said, Table, now)) Writer->AddExcursion(row);
}

void TFleetRecorder::SetLimits(const TLimitsTable& limits, qint64 nowMs) {
  if (!Writer) return;
  const std::int64_t at = Seconds(nowMs);
  std::vector<TRecordLimits> inForce = LimitsRows(limits, at);
  // Only rows that differ from the previous set are written; at start Limits holds what the record
  // said, so a restart writes only what changed.
  for (const TRecordLimits& row : LimitsChanges(Limits, inForce, at)) Writer->AddLimits(row);
  Limits = std::move(inForce);
  Table = limits;
}

void TFleetRecorder::Change(const QString& by, const QString& via, const TMacBytes& mac, const QString& setting,
                            const QString& old, const QString& fresh, bool confirmed) {
  if (!Writer) return;
  Writer->AddChange({QDateTime::currentSecsSinceEpoch(), by, via, mac, setting, old, fresh, confirmed});
}

std::uint64_t TFleetRecorder::Errors() const { return Writer ? Writer->Health().Errors : 0; }

void TFleetRecorder::Tick(qint64 nowMs) {
  if (!Writer) return;
  // The writer is ticked LagSeconds behind the clock: polling every 10 s gives a lag of 15, so at
  // second 130 it is told 115.
  Writer->Tick(Seconds(nowMs) - LagSeconds);
  SayHealth(nowMs);
}

void TFleetRecorder::SayHealth(qint64 nowMs) {
  const TRecordHealth& health = Writer->Health();
  // Said only when errors grew since the last message and a minute has passed since it: errors
  // rising 30 s after a message wait for a call at 60 s or later.
  if (health.Errors > ErrorsSaid && (SaidAtMs == 0 || nowMs - SaidAtMs >= kSayEveryMs)) {
    Log(QStringLiteral("cannot write the record %1: %2; %3 minute(s) wait in memory, %4 given up so far")
            .arg(Path, health.LastError)
            .arg(health.BacklogMinutes)
            .arg(health.DroppedMinutes));
    ErrorsSaid = health.Errors;
    SaidAtMs = nowMs;
    Failing = true;
  } else if (Failing && health.LastError.isEmpty() && health.BacklogMinutes == 0) {
    // The recovery line comes once, when no error stands and no minute waits.
    Log(QStringLiteral("the record %1 is written again").arg(Path));
    Failing = false;
  }
}

void TFleetRecorder::Close(qint64 nowMs) {
  if (!Writer) return;
  // The timer stops first, and SayHealth runs before the reset, as it reads the writer; a second
  // Close does nothing.
  Ticker.stop();
  Writer->Close(Seconds(nowMs));
  SayHealth(nowMs);
  Writer.reset();
}
