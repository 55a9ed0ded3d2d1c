// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/http/BasicAuth.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The order of password checks waiting for the worker: bounded as a whole and per client
// address, each client's checks no sooner than its pause after a failure allows, the others
// first-come first-served, and a check that waited too long given up. No thread, no clock of its
// own: times come in.
class TCheckQueue {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  struct TLimits {
    std::size_t Waiting = 16;   // checks waiting, all clients together
    std::size_t PerClient = 2;  // checks waiting or under way for one client address
    std::chrono::milliseconds LongestWait{10000};
  };
  enum class TAdd { Queued, Full, ClientFull };

  explicit TCheckQueue(TLimits limits) : Limits(limits) {}

  TAdd Add(std::uint64_t id, const std::string& client, TTime now);

  struct TNext {
    std::optional<std::uint64_t> Run;    // the check to run now; it counts for its client until Finished
    std::vector<std::uint64_t> GivenUp;  // checks that waited too long, out of the queue
    std::optional<TTime> WakeAt;         // when to look again, if nothing is to run before
  };
  // `pausedUntil` tells when a client may be checked next.
  TNext Next(TTime now, const std::function<std::optional<TTime>(const std::string&)>& pausedUntil);
  void Finished(std::uint64_t id);
  // Every check that waits, out of the queue; the one under way stays until Finished.
  std::vector<std::uint64_t> TakeAll();

 private:
  struct TJob {
    std::uint64_t Id = 0;
    std::string Client;
    TTime Added;
  };
  TLimits Limits;
  std::vector<TJob> Waiting;                 // in the order they came
  std::map<std::string, std::size_t> Holds;  // checks per client, waiting or under way
  std::map<std::uint64_t, std::string> Running;
};

// Password checks off the HTTP server's thread: remembered credentials are answered at once by
// the caller (TBasicAuth::Decide); the rest wait here for one worker thread of low priority, so
// that however many wrong passwords arrive, the HTTP thread and the scrapers it serves are never
// held up by bcrypt, and its cost stays one core at most.
class TPasswordChecks {
 public:
  enum class TVerdict { Allowed, Refused, Busy, Stopped };
  // Called on the worker's thread, or on Stop's, exactly once per check that was queued.
  using TDone = std::function<void(TVerdict verdict)>;

  explicit TPasswordChecks(TBasicAuth& auth, TCheckQueue::TLimits limits = {});
  ~TPasswordChecks();
  TPasswordChecks(const TPasswordChecks&) = delete;
  TPasswordChecks& operator=(const TPasswordChecks&) = delete;

  // Queued (done comes later), or why not: the whole queue, or this client's share, is full.
  TCheckQueue::TAdd Submit(std::string user, std::string password, std::string client, TDone done);
  // Every check waiting or under way is answered Stopped at once; a bcrypt check under way is
  // not waited for. Nothing is queued afterwards.
  void Stop();

 private:
  struct TShared;
  std::shared_ptr<TShared> Shared;
};
