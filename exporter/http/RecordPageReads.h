// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The fleet pages' reads of the record, on a thread of their own: SQLite may take its time (a
// day of a device, a writer's checkpoint), and neither the fleet watch's thread nor the thread
// that answers scrapes may wait for it. One thread, a bounded queue: a read beyond it is refused
// at once, for the caller to answer busy. The record is opened read-only on the first read,
// kept, and opened again after a read fails. A read that fails answers as if there were no
// record, and says why through `log` (which the caller throttles).

#include "exporter/http/RecordPageJson.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TRecordReader;

class TRecordPageReads {
 public:
  using TLog = std::function<void(const std::string& line)>;
  using TNow = std::function<std::int64_t()>;  // Unix seconds
  // Whether the read is still wanted when its turn comes (the client may have gone).
  using TWanted = std::function<bool()>;

  // At most `most` reads wait or run at once.
  TRecordPageReads(std::string path, std::size_t most, TLog log, TNow now = {});
  ~TRecordPageReads();
  TRecordPageReads(const TRecordPageReads&) = delete;
  TRecordPageReads& operator=(const TRecordPageReads&) = delete;

  // /api/v1/history's answer for the last hour of `macs`, to `done` on the worker's thread;
  // false, and `done` never called, when the queue is full or stopped.
  bool History(std::vector<TRecordMac> macs, TWanted wanted, std::function<void(std::string json)> done);
  // A device's day, its excursions and its events, likewise.
  bool Device(TRecordMac mac, TWanted wanted, std::function<void(TDeviceRecordJson record)> done);
  // Drops what waits and ends the thread once a read under way is done.
  void Stop();

 private:
  bool Queue(TWanted wanted, std::function<void()> read);
  void Run();
  // Runs `read` on the record, opened if need be; false when it could not be opened or read.
  bool WithRecord(const std::function<void(const TRecordReader&)>& read);

  struct TJob {
    TWanted Wanted;
    std::function<void()> Read;
  };
  const std::string Path;
  const std::size_t Most;
  TLog Log;
  TNow Now;
  std::unique_ptr<TRecordReader> Reader;  // the worker's only
  std::mutex Mutex;
  std::condition_variable Wake;
  std::deque<TJob> Jobs;
  std::size_t Running = 0;
  bool Stopping = false;
  std::thread Worker;
};
