// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/MetricsText.h"
#include "exporter/http/HttpGzip.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

// Keeps the published page compressed for scrapers that ask for gzip, as Prometheus does. At a
// /16 the page is tens of MiB and compressing it takes longer than a scrape may; so each page is
// compressed once, on a thread of its own, and every scrape only finishes the member with its own
// tail. Until the newest page is packed, scrapes get the one packed before it: one poll round
// older, as a scrape that came a moment earlier would have had.
//
// Nothing is compressed before a scraper first asks for gzip; one that never does costs nothing.
class TPagePacker {
 public:
  TPagePacker() = default;
  TPagePacker(const TPagePacker&) = delete;
  TPagePacker& operator=(const TPagePacker&) = delete;
  ~TPagePacker();

  // A page was published: packed in the background once gzip has been asked for.
  void Offer(std::shared_ptr<const TMetricsPage> page);
  // The latest packed page, none before the first is ready. The first call asks for gzip from
  // then on and has `current` packed.
  std::shared_ptr<const TGzipStart> Packed(const std::shared_ptr<const TMetricsPage>& current);
  // Returns once the page waiting, if any, has been packed. For tests.
  void Drain();

 private:
  void Run();

  std::mutex Mutex;
  std::condition_variable Wake;
  std::condition_variable Idle;
  bool Wanted = false;
  bool Busy = false;
  bool Stopping = false;
  std::shared_ptr<const TMetricsPage> Waiting;
  std::shared_ptr<const TGzipStart> Latest;
  std::thread Worker;
};
