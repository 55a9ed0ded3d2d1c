// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/PasswordChecks.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

// Below the event loop and the HTTP server: a flood of wrong passwords slows only itself.
constexpr int kWorkerNice = 10;

}  // namespace

TCheckQueue::TAdd TCheckQueue::Add(std::uint64_t id, const std::string& client, TTime now) {
  if (Waiting.size() >= Limits.Waiting) return TAdd::Full;
  std::size_t& holds = Holds[client];
  if (holds >= Limits.PerClient) return TAdd::ClientFull;
  ++holds;
  Waiting.push_back({id, client, now});
  return TAdd::Queued;
}

TCheckQueue::TNext TCheckQueue::Next(TTime now,
                                     const std::function<std::optional<TTime>(const std::string&)>& pausedUntil) {
  TNext next;
  const auto release = [this](const std::string& client) {
    if (--Holds[client] == 0) Holds.erase(client);
  };
  for (auto job = Waiting.begin(); job != Waiting.end();) {
    if (now - job->Added > Limits.LongestWait) {
      next.GivenUp.push_back(job->Id);
      release(job->Client);
      job = Waiting.erase(job);
      continue;
    }
    // One check at a time per client, and none in its pause.
    const bool clientBusy =
        std::any_of(Running.begin(), Running.end(), [&](const auto& running) { return running.second == job->Client; });
    const std::optional<TTime> paused = clientBusy ? std::nullopt : pausedUntil(job->Client);
    if (!clientBusy && (!paused || *paused <= now)) {
      next.Run = job->Id;
      Running[job->Id] = job->Client;
      Waiting.erase(job);
      return next;
    }
    TTime wake = job->Added + Limits.LongestWait;
    if (paused) wake = std::min(wake, *paused);
    if (!next.WakeAt || wake < *next.WakeAt) next.WakeAt = wake;
    ++job;
  }
  return next;
}

void TCheckQueue::Finished(std::uint64_t id) {
  const auto running = Running.find(id);
  if (running == Running.end()) return;
  if (--Holds[running->second] == 0) Holds.erase(running->second);
  Running.erase(running);
}

std::vector<std::uint64_t> TCheckQueue::TakeAll() {
  std::vector<std::uint64_t> ids;
  for (const TJob& job : Waiting) {
    ids.push_back(job.Id);
    if (--Holds[job.Client] == 0) Holds.erase(job.Client);
  }
  Waiting.clear();
  return ids;
}

// What the worker shares with the server; it outlives the server while a check is under way.
struct TPasswordChecks::TShared {
  struct TJob {
    std::string User, Password, Client;
    TDone Done;
  };
  explicit TShared(TBasicAuth& auth, TCheckQueue::TLimits limits) : Auth(auth), Queue(limits) {}

  TBasicAuth& Auth;  // touched only under Mutex while not Stopping
  std::mutex Mutex;
  std::condition_variable Wake;
  TCheckQueue Queue;
  std::map<std::uint64_t, TJob> Jobs;  // waiting or under way
  std::uint64_t LastId = 0;
  bool Started = false;
  bool Stopping = false;

  void Run();
};

void TPasswordChecks::TShared::Run() {
  setpriority(PRIO_PROCESS, pid_t(gettid()), kWorkerNice);
  std::unique_lock lock(Mutex);
  while (!Stopping) {
    const auto now = std::chrono::steady_clock::now();
    TCheckQueue::TNext next = Queue.Next(now, [this](const std::string& client) { return Auth.PausedUntil(client); });
    for (const std::uint64_t id : next.GivenUp) {
      Jobs.at(id).Done(TVerdict::Busy);
      Jobs.erase(id);
    }
    if (!next.Run) {
      if (next.WakeAt)
        Wake.wait_until(lock, *next.WakeAt);
      else
        Wake.wait(lock);
      continue;
    }
    TJob& job = Jobs.at(*next.Run);
    const std::uint64_t id = *next.Run;
    // Credentials remembered while this one waited need no check.
    if (Auth.Decide(job.User, job.Password) == TBasicAuth::TDecision::Allowed) {
      job.Done(TVerdict::Allowed);
    } else {
      const TBasicAuth::TCheck check = Auth.Check(job.User, job.Password);
      lock.unlock();  // the long part, while others queue and Stop may come
      const bool allowed = TBasicAuth::Verify(check);
      lock.lock();
      // Stop has answered it and may have let the server go: nothing of it may be touched.
      if (Stopping) return;
      const bool stands = Auth.Record(job.User, job.Password, job.Client, allowed, check.Users);
      job.Done(stands ? TVerdict::Allowed : TVerdict::Refused);
    }
    Jobs.erase(id);
    Queue.Finished(id);
  }
}

TPasswordChecks::TPasswordChecks(TBasicAuth& auth, TCheckQueue::TLimits limits)
    : Shared(std::make_shared<TShared>(auth, limits)) {}

TPasswordChecks::~TPasswordChecks() { Stop(); }

TCheckQueue::TAdd TPasswordChecks::Submit(std::string user, std::string password, std::string client, TDone done) {
  const std::lock_guard lock(Shared->Mutex);
  if (Shared->Stopping) return TCheckQueue::TAdd::Full;
  const std::uint64_t id = ++Shared->LastId;
  const TCheckQueue::TAdd added = Shared->Queue.Add(id, client, std::chrono::steady_clock::now());
  if (added != TCheckQueue::TAdd::Queued) return added;
  // Started with the first check: without users (a web configuration may add them at a reload)
  // nothing is ever checked, and no thread is needed. It holds the shared part, so that a check
  // still under way at exit touches nothing freed.
  if (!Shared->Started) std::thread([shared = Shared] { shared->Run(); }).detach();
  Shared->Started = true;
  Shared->Jobs.emplace(id, TShared::TJob{std::move(user), std::move(password), std::move(client), std::move(done)});
  Shared->Wake.notify_one();
  return added;
}

void TPasswordChecks::Stop() {
  const std::lock_guard lock(Shared->Mutex);
  if (Shared->Stopping) return;
  Shared->Stopping = true;
  for (auto& [id, job] : Shared->Jobs) job.Done(TVerdict::Stopped);
  Shared->Jobs.clear();
  Shared->Wake.notify_all();
}
