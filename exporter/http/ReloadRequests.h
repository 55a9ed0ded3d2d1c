// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>
#include <string>

// Reloads asked for over HTTP (POST /-/reload), each run where the configuration lives (the event
// loop) while the asking connection waits, and answered once. Safe from any thread: an outcome
// that comes after Stop touches nothing.
class TReloadRequests {
 public:
  struct TOutcome {
    enum class TKind { Reloaded, Failed, Stopped };
    TKind Kind = TKind::Stopped;
    std::string Failure;  // why, when Failed
  };
  // Calls `done` once, on any thread, with whether every file was taken and, if not, why.
  using TRun = std::function<void(std::function<void(bool reloaded, std::string failure)> done)>;
  using TAnswer = std::function<void(const TOutcome& outcome)>;

  explicit TReloadRequests(TRun run);
  ~TReloadRequests() { Stop(); }
  TReloadRequests(const TReloadRequests&) = delete;
  TReloadRequests& operator=(const TReloadRequests&) = delete;

  // Runs a reload; `answer` is called exactly once, with its outcome or with Stopped. Without a
  // way to run one, at once with Failed.
  void Ask(TAnswer answer);
  // Every request still waiting is answered Stopped at once; none is taken afterwards.
  void Stop();

 private:
  struct TShared;
  TRun Run;
  std::shared_ptr<TShared> Shared;
};
