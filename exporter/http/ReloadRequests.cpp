// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ReloadRequests.h"

#include <cstdint>
#include <map>
#include <mutex>

// The state lives behind a shared_ptr so that each callback handed to Run can keep it alive after
// this object is gone. Ids count up from 1, so an id of 0 in Ask means the answer was never
// stored.
struct TReloadRequests::TShared {
  std::mutex Mutex;
  std::map<std::uint64_t, TAnswer> Waiting;
  std::uint64_t LastId = 0;
  bool Stopped = false;

  // The answer of one request, taken out so that it is called once, outside the lock.
  TAnswer Take(std::uint64_t id) {
    const std::lock_guard lock(Mutex);
    const auto found = Waiting.find(id);
    if (found == Waiting.end()) return {};
    TAnswer answer = std::move(found->second);
    Waiting.erase(found);
    return answer;
  }
};

TReloadRequests::TReloadRequests(TRun run) : Run(std::move(run)), Shared(std::make_shared<TShared>()) {}

void TReloadRequests::Ask(TAnswer answer) {
  using TKind = TOutcome::TKind;
  if (!Run) return answer({TKind::Failed, "no configuration to reload"});
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(Shared->Mutex);
    if (!Shared->Stopped) {
      // Registration and the Stopped check share one lock, so a request is either stored before
      // Stop swaps the map out or refused. When refused, `answer` was not moved and is still
      // callable below.
      id = ++Shared->LastId;
      Shared->Waiting.emplace(id, std::move(answer));
    }
  }
  if (id == 0) return answer({TKind::Stopped, {}});
  Run([shared = Shared, id](bool reloaded, std::string failure) {
    // The callback holds the shared state and the id, not `this`. If Stop has already taken the
    // answer, Take finds nothing and the outcome is dropped, so each answer runs once.
    if (const TAnswer waiting = shared->Take(id))
      waiting(reloaded ? TOutcome{TKind::Reloaded, {}} : TOutcome{TKind::Failed, std::move(failure)});
  });
}

void TReloadRequests::Stop() {
  std::map<std::uint64_t, TAnswer> waiting;
  {
    const std::lock_guard lock(Shared->Mutex);
    Shared->Stopped = true;
    waiting.swap(Shared->Waiting);
  }
  // The answers run after the lock is released, so an answer that calls Ask again does not block
  // on the mutex.
  for (auto& [id, answer] : waiting) answer({TOutcome::TKind::Stopped, {}});
}
