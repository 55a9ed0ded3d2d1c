// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/LogThrottle.h"
#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"
#include "exporter/http/BasicAuth.h"
#include "exporter/http/ConnectionAcceptor.h"
#include "exporter/http/ConnectionWatch.h"
#include "exporter/http/HttpOptions.h"
#include "exporter/http/PagePacker.h"
#include "exporter/http/PasswordChecks.h"
#include "exporter/http/ScrapeSlots.h"
#include "exporter/http/WebConfig.h"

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
// /-/ready, through libmicrohttpd: one thread accepts on every listening address, one answers. A
// scrape never waits for the fleet: it takes the text that was published last, with the process's
// own figures added.
//
// What one client can hold is bounded: a few connections from one address and the slots of the
// address holding the most once all are taken, a deadline for a whole request however slowly it
// trickles in, an answer that must keep moving, and a share of the scrapes being answered at once.
// Password checks run on a worker of their own, so that wrong passwords cannot hold the answers up.
class TMetricsServer {
 public:
  // /-/ready answers as `readiness` says.
  TMetricsServer(TServerSettings settings, const TReadiness& readiness);
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;
  ~TMetricsServer();

  // Binds every address and starts serving; false, with the reason in error, when it cannot.
  bool Start(std::string& error);
  // Closes the listening sockets and every connection at once; returns once the threads have ended
  // (a password check under way is not waited for).
  void Stop();
  // What /metrics serves from now on. Safe from any thread.
  void Publish(TMetricsPage metrics);
  std::shared_ptr<const TMetricsPage> Published() const;

  // For the HTTP library's callbacks.
  struct TCallbacks;

 private:
  void Sweep();

  TServerSettings Settings;
  const TReadiness& Readiness;
  std::string BuildInfo;
  mutable std::mutex Mutex;
  std::shared_ptr<const TMetricsPage> Metrics = std::make_shared<const TMetricsPage>();
  TPagePacker Packer;
  MHD_Daemon* Daemon = nullptr;
  TScrapeSlots Slots;
  TBasicAuth Auth;
  TPasswordChecks Checks;
  TLogThrottle Log;
  TConnectionAcceptor Acceptor;
  TConnectionWatch Watch;
  std::mutex SweepMutex;
  std::condition_variable SweepWake;
  bool Stopping = false;
  std::thread Sweeper;
};
