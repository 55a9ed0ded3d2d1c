// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/PagePacker.h"

#include <string_view>
#include <vector>

// Stopping is set under the lock so that Run's wait sees it; a page being packed is finished
// before join returns, and before the first Packed call there is no worker to join.
TPagePacker::~TPagePacker() {
  {
    const std::lock_guard lock(Mutex);
    Stopping = true;
  }
  Wake.notify_all();
  if (Worker.joinable()) Worker.join();
}

void TPagePacker::Offer(std::shared_ptr<const TMetricsPage> page) {
  {
    const std::lock_guard lock(Mutex);
    // Before gzip is asked for, published pages are dropped; Packed's first call hands in the
    // current page itself.
    if (!Wanted) return;
    Waiting = std::move(page);  // a page not yet packed is overtaken: only the newest matters
  }
  Wake.notify_all();
}

std::shared_ptr<const TGzipStart> TPagePacker::Packed(const std::shared_ptr<const TMetricsPage>& current) {
  {
    const std::lock_guard lock(Mutex);
    // Null until the worker has packed its first page, and the first call also returns none.
    if (Wanted) return Latest;
    Wanted = true;
    Waiting = current;
    if (!Worker.joinable()) Worker = std::thread([this] { Run(); });
  }
  Wake.notify_all();
  return {};
}

void TPagePacker::Drain() {
  std::unique_lock lock(Mutex);
  Idle.wait(lock, [this] { return (!Waiting && !Busy) || Stopping; });
}

void TPagePacker::Run() {
  std::unique_lock lock(Mutex);
  for (;;) {
    Wake.wait(lock, [this] { return Waiting || Stopping; });
    if (Stopping) return;
    const std::shared_ptr<const TMetricsPage> page = std::move(Waiting);
    Waiting.reset();
    Busy = true;
    // Compression runs unlocked so that Offer and Packed are not held up; Busy tells Drain that a
    // page is in hand while Waiting is already empty.
    lock.unlock();
    const std::vector<std::string_view> parts(page->begin(), page->end());
    std::optional<TGzipStart> packed = GzipStartOf(parts);
    lock.lock();
    Busy = false;
    // A page zlib failed on leaves the last good one; the next page is tried afresh.
    if (packed) Latest = std::make_shared<const TGzipStart>(std::move(*packed));
    Idle.notify_all();
  }
}
