// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/LogThrottle.h"
#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"
#include "exporter/http/BasicAuth.h"
#include "exporter/http/ConnectionAcceptor.h"
#include "exporter/http/ConnectionWatch.h"
#include "exporter/http/FleetPages.h"
#include "exporter/http/HttpGzip.h"
#include "exporter/http/HttpOptions.h"
#include "exporter/http/PasswordChecks.h"
#include "exporter/http/ReloadRequests.h"
#include "exporter/http/ScrapeSlots.h"
#include "exporter/http/TlsIdentity.h"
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
  bool EnableLifecycle = false;       // POST /-/reload runs Reload; else it is answered 403
  TReloadRequests::TRun Reload = {};  // how a reload is run, and its outcome told
  TWebSettings Fleet = {};            // what the fleet pages are told about the exporter
};

// Serves the latest published exposition at /metrics, the fleet pages and their API (FleetPages.h),
// /-/healthy and /-/ready (and /-/reload with the lifecycle on), through libmicrohttpd: one thread
// accepts on every listening address, one answers. A scrape never waits for the fleet: it takes the
// text that was published last, with the process's own figures added.
//
// What one client can hold is bounded: a few connections from one address and the slots of the
// address holding the most once all are taken, a deadline for a whole request however slowly it
// trickles in, an answer that must keep moving, and a share of the requests being answered at
// once, event streams included.
// Password checks run on a worker of their own, so that wrong passwords cannot hold the answers up,
// and so do the pages' reads of the record (FleetPages.h).
class TMetricsServer {
 public:
  // /-/ready answers as `readiness` says.
  TMetricsServer(TServerSettings settings, const TReadiness& readiness);
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;
  ~TMetricsServer();

  // Binds every address and starts serving; empty, or why it cannot.
  std::string Start();
  // Closes the listening sockets and every connection at once; returns once the threads have ended
  // (a password check under way is not waited for).
  void Stop();
  // What /metrics serves from now on (RenderPacked). Safe from any thread.
  void Publish(TGzipStart metrics);
  std::shared_ptr<const TGzipStart> Published() const;
  // A reloaded web configuration: its users and client certificate policy from the next request
  // on, its certificate and key from the next connection on. Empty, or why it is refused: what
  // cannot change while serving (HTTP to HTTPS or back, and the client CA, which the TLS library
  // takes at start), or a certificate that cannot be read.
  std::string SetWebConfig(const TWebConfig& web);
  // The fleet as the pages read it: each view the watch hands over, on its thread.
  void PublishFleet(const TFleetView& fleet);
  // How the pages ask the watch for the fleet and for one device; before Start.
  void AskFleetWith(TFleetPages::TAsks asks);

  // For the HTTP library's callbacks.
  struct TCallbacks;

 private:
  void Sweep();

  TServerSettings Settings;
  std::atomic<TClientAuth> ClientAuth;  // Settings.Web's, as the last reload left it
  const TReadiness& Readiness;
  std::string BuildInfo;
  mutable std::mutex Mutex;
  std::shared_ptr<const TGzipStart> Metrics;
  MHD_Daemon* Daemon = nullptr;
  TScrapeSlots Slots;
  TBasicAuth Auth;
  TPasswordChecks Checks;
  TReloadRequests Reloads;
  TTlsIdentity Identity;
  TLogThrottle Log;
  TConnectionAcceptor Acceptor;
  TConnectionWatch Watch;
  TFleetPages Pages;
  std::mutex SweepMutex;
  std::condition_variable SweepWake;
  bool Stopping = false;
  std::thread Sweeper;
};
