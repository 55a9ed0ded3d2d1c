// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/RecordPageReads.h"

#include "record/RecordFile.h"
#include "record/RecordTime.h"
#include "record/Sqlite.h"

#include <chrono>
#include <exception>

namespace {

std::int64_t SystemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Worker is the last member, so everything Run touches is constructed before the thread starts.
TRecordPageReads::TRecordPageReads(std::string path, std::size_t most, TLog log, TNow now)
    : Path(std::move(path)),
      Most(most),
      Log(std::move(log)),
      Now(now ? std::move(now) : TNow(&SystemNow)),
      Worker([this] { Run(); }) {}

TRecordPageReads::~TRecordPageReads() { Stop(); }

void TRecordPageReads::Stop() {
  {
    const std::lock_guard lock(Mutex);
    Stopping = true;
    Jobs.clear();
  }
  Wake.notify_all();
  // Stop may be called on the worker's own thread, from a read's callback, where joining would
  // deadlock; the join is then skipped.
  if (Worker.joinable() && Worker.get_id() != std::this_thread::get_id()) Worker.join();
}

bool TRecordPageReads::Queue(TWanted wanted, std::function<void()> read) {
  {
    const std::lock_guard lock(Mutex);
    // A read under way counts against Most: with Most 4, one running and three waiting, a fifth is
    // refused.
    if (Stopping || Jobs.size() + Running >= Most) return false;
    Jobs.push_back({std::move(wanted), std::move(read)});
  }
  Wake.notify_one();
  return true;
}

void TRecordPageReads::Run() {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(Mutex);
      Wake.wait(lock, [this] { return Stopping || !Jobs.empty(); });
      if (Stopping) return;
      job = std::move(Jobs.front());
      Jobs.pop_front();
      ++Running;
    }
    // An empty Wanted means always wanted. A read no longer wanted is dropped without running, so
    // its `done` is never called.
    if (!job.Wanted || job.Wanted()) job.Read();
    const std::lock_guard lock(Mutex);
    --Running;
  }
}

bool TRecordPageReads::WithRecord(const std::function<void(const TRecordReader&)>& read) {
  try {
    // Reader is touched only on the worker's thread, so it needs no lock.
    if (!Reader) Reader = std::make_unique<TRecordReader>(OpenRecordForReading(QString::fromStdString(Path)));
    read(*Reader);
    return true;
  } catch (const std::exception& e) {
    // Opened again next time: the file may have been replaced, or the fault may pass.
    Reader.reset();
    if (Log) Log("cannot read the record " + Path + " for the pages: " + e.what());
    return false;
  }
}

bool TRecordPageReads::History(std::vector<TRecordMac> macs, TWanted wanted,
                               std::function<void(std::string json)> done) {
  return Queue(std::move(wanted), [this, macs = std::move(macs), done = std::move(done)] {
    // The span ends when the read runs, not when it was queued.
    const TPageSpan span = PageSpan(Now(), kPageHourSeconds, kSecondsPerMinute);
    std::string json;
    const bool read = WithRecord([&](const TRecordReader& record) {
      json = HistoryJson(macs, ReadSensorMinutes(record, macs, span.From, span.To), span);
    });
    done(read ? std::move(json) : std::string(kNoRecordHistory));
  });
}

bool TRecordPageReads::Device(TRecordMac mac, TWanted wanted, std::function<void(TDeviceRecordJson record)> done) {
  return Queue(std::move(wanted), [this, mac, done = std::move(done)] {
    const TPageSpan span = PageSpan(Now(), kPageDaySeconds, kPageDayStepSeconds);
    TDeviceRecordJson json;
    const bool read = WithRecord([&](const TRecordReader& record) {
      const std::vector<TRecordMac> one{mac};
      const TSensorMinutes minutes = ReadSensorMinutes(record, one, span.From, span.To);
      const TReport rows = ReadReportRows(record, {span.From, span.To, one, 0});
      // The report read names just this MAC, so its first device, if any, is this one.
      json = DeviceRecordJson(minutes, rows.Devices.empty() ? nullptr : &rows.Devices.front(), span);
    });
    done(read ? std::move(json) : NoDeviceRecord());
  });
}
