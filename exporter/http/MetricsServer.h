// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"

#include "exporter/http/BasicAuth.h"
#include "exporter/http/ConnectionWatch.h"
#include "exporter/http/HttpOptions.h"
#include "exporter/http/LogThrottle.h"
#include "exporter/http/PagePacker.h"
#include "exporter/http/WebConfig.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

struct TServerSettings {
  std::vector<TListenAddress> Listen;
  TWebConfig Web;
  int MaxRequests = kDefaultMaxRequests;  // 0: no limit
  std::string Version;
  std::string Revision;
};

// Serves the latest published exposition at /metrics, a landing page at /, and /-/healthy and
// /-/ready, through libmicrohttpd: one thread for each listening address. A scrape never waits for
// the fleet: it takes the text that was published last, with the process's own figures added.
//
// What one client can hold is bounded: a few connections from one address, a deadline for a whole
// request however slowly it trickles in, and a limit on scrapes being answered at once.
class TMetricsServer {
 public:
  // /-/ready answers as `readiness` says.
  TMetricsServer(TServerSettings settings, const TReadiness& readiness);
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;
  ~TMetricsServer();

  // Binds every address and starts serving; false, with the reason in error, when it cannot.
  bool Start(std::string& error);
  // Closes the listening sockets and every connection at once; returns once the threads have ended.
  void Stop();
  // What /metrics serves from now on. Safe from any thread.
  void Publish(TMetricsPage metrics);
  std::shared_ptr<const TMetricsPage> Published() const;

  // For the HTTP library's callbacks.
  struct TCallbacks;

 private:
  bool StartOne(const TListenAddress& address, std::string& error);
  void Sweep();

  TServerSettings Settings;
  const TReadiness& Readiness;
  std::string BuildInfo;
  mutable std::mutex Mutex;
  std::shared_ptr<const TMetricsPage> Metrics = std::make_shared<const TMetricsPage>();
  TPagePacker Packer;
  std::vector<MHD_Daemon*> Daemons;
  std::atomic<int> InFlight{0};
  TBasicAuth Auth;
  TLogThrottle Log;
  TConnectionWatch Watch;
  std::mutex SweepMutex;
  std::condition_variable SweepWake;
  bool Stopping = false;
  std::thread Sweeper;
};
