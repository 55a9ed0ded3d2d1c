// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/WebRound.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

// The open event streams (/api/v1/events) and what each has still to send. A round's event is
// made once and every stream sends it from there: a stream queues references, never copies. A
// stream keeps at most `Backlog` events unsent (the one going out and the next); one that falls
// further behind is dropped, not buffered: its reader cannot keep up with the rounds. A stream
// that has sent nothing for `KeepAlive` gets a comment, so that proxies and the browser keep it;
// one whose client has hung up while it waited is ended at the next Tick, not at its next write.
// Safe from any thread.
class TEventStreams {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  struct TLimits {
    std::size_t Streams = 64;
    std::size_t Backlog = 2;
    std::chrono::milliseconds KeepAlive{15000};
  };
  // What a stream's connection is told from another thread: go on (it was waiting for something
  // to send), and give up (its socket shut, so that a reader who takes nothing is let go at once);
  // and what is asked of it: whether its client has hung up, which nobody sees while it waits.
  struct THooks {
    std::function<void()> Resume;
    std::function<void()> Cut;
    std::function<bool()> Gone;
  };
  class TStream;

  explicit TEventStreams(TLimits limits);

  // A new stream, or none when `Streams` are open already.
  std::shared_ptr<TStream> Open(THooks hooks, TTime now);
  // Its request has ended; from here on nothing calls its hooks.
  void Close(const std::shared_ptr<TStream>& stream);
  // Every open stream queues the round's event; one with `Backlog` unsent is dropped.
  void Publish(const std::shared_ptr<const TWebRound>& round);
  // Keep-alives, and streams whose clients have gone; once a second.
  void Tick(TTime now);
  // Every stream ends; nothing opens after.
  void Stop();
  std::size_t Count() const;
  std::size_t Dropped() const;
  const TLimits& Limits() const { return Bounds; }

  // What Read returns once a stream has ended (dropped, or stopped).
  static constexpr std::ptrdiff_t kEnded = -1;
  // Up to `max` bytes of what the stream has to send into `buffer`: their count; 0 when it has
  // nothing, after `wait` was called (with the stream's lock held, so that a Publish that follows
  // sees it waiting and resumes it); kEnded once it has ended.
  static std::ptrdiff_t Read(TStream& stream, char* buffer, std::size_t max, const std::function<void()>& wait,
                             TTime now);

 private:
  TLimits Bounds;
  mutable std::mutex Mutex;
  std::map<const TStream*, std::shared_ptr<TStream>> Live;
  std::size_t DroppedCount = 0;
  bool Stopped = false;
};

class TEventStreams::TStream {
 public:
  explicit TStream(THooks hooks, TTime now) : Hooks(std::move(hooks)), LastSent(now) {}

 private:
  friend class TEventStreams;
  struct TItem {
    std::shared_ptr<const TWebRound> Round;  // null: Text
    std::string_view Text;
  };
  // The piece `index` of an item: a text is one piece; a round is its head, its ranges, its tail.
  static std::string_view Piece(const TItem& item, std::size_t index);
  static std::size_t Pieces(const TItem& item);

  std::mutex Mutex;
  THooks Hooks;
  std::deque<TItem> Queue;
  std::size_t PieceIndex = 0;   // in the front item
  std::size_t PieceOffset = 0;  // in that piece
  bool Waiting = false;
  bool Ended = false;
  TTime LastSent;
};
