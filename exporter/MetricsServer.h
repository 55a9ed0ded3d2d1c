// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

// Serves the latest published exposition at /metrics, a short page at / and the right status for
// anything else, through libmicrohttpd on a thread of its own. A scrape never waits for the fleet:
// it takes the text that was published last.
class TMetricsServer {
 public:
  TMetricsServer() = default;
  TMetricsServer(const TMetricsServer&) = delete;
  TMetricsServer& operator=(const TMetricsServer&) = delete;
  ~TMetricsServer();

  // Binds host:port and starts serving; false, with the reason in error, when it cannot.
  bool Start(const std::string& host, int port, std::string& error);
  // Closes the listening socket and every connection; returns once the server thread has ended.
  void Stop();
  // What /metrics serves from now on. Safe from any thread.
  void Publish(std::string metrics);
  std::shared_ptr<const std::string> Published() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::string> metrics_ = std::make_shared<const std::string>();
  MHD_Daemon* daemon_ = nullptr;
};
