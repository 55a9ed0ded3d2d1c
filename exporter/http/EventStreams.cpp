// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/EventStreams.h"

#include <algorithm>
#include <cstring>

namespace {

// The first bytes of every stream: the answer's head then leaves at once, and the browser knows
// the stream is open before the first round has ended.
constexpr std::string_view kConnected = ": connected\n\n";
// Queued by Tick once a stream has nothing queued and has written nothing for KeepAlive; a line
// starting with a colon is a comment to the event stream parser.
constexpr std::string_view kKeepAlive = ": keep-alive\n\n";

}  // namespace

// Example: a round with two changed ranges has four pieces: 0 is its head, 1 and 2 are the ranges
// (offset and length into Document), and 3 is its tail.
std::string_view TEventStreams::TStream::Piece(const TItem& item, std::size_t index) {
  if (!item.Round) return item.Text;
  const TWebRound& round = *item.Round;
  if (index == 0) return round.EventHead;
  if (index <= round.Changed.size()) {
    const TWebRound::TRange& range = round.Changed[index - 1];
    return std::string_view(round.Document).substr(range.first, range.second);
  }
  return round.EventTail;
}

std::size_t TEventStreams::TStream::Pieces(const TItem& item) {
  return item.Round ? item.Round->Changed.size() + 2 : 1;
}

TEventStreams::TEventStreams(TLimits limits) : Bounds(limits) {}

std::shared_ptr<TEventStreams::TStream> TEventStreams::Open(THooks hooks, TTime now) {
  const std::lock_guard lock(Mutex);
  // After Stop, Open answers as when full.
  if (Stopped || Live.size() >= Bounds.Streams) return nullptr;
  auto stream = std::make_shared<TStream>(std::move(hooks), now);
  stream->Queue.push_back({nullptr, kConnected});
  Live.emplace(stream.get(), stream);
  return stream;
}

void TEventStreams::Close(const std::shared_ptr<TStream>& stream) {
  const std::lock_guard lock(Mutex);
  // It leaves Live first, so that no Publish or Tick reaches it; every path takes the set's lock
  // before a stream's, never the other way.
  Live.erase(stream.get());
  const std::lock_guard streamLock(stream->Mutex);
  stream->Ended = true;
  stream->Queue.clear();
}

void TEventStreams::Publish(const std::shared_ptr<const TWebRound>& round) {
  const std::lock_guard lock(Mutex);
  for (auto& [key, stream] : Live) {
    const std::lock_guard streamLock(stream->Mutex);
    if (stream->Ended) continue;
    // Only rounds count toward Backlog, not the connected or keep-alive texts. With a Backlog of
    // 2, a stream that holds one round part-sent and one queued is dropped at the next Publish.
    const std::size_t rounds = std::size_t(std::count_if(
        stream->Queue.begin(), stream->Queue.end(), [](const TStream::TItem& item) { return item.Round != nullptr; }));
    if (rounds >= Bounds.Backlog) {
      // Its reader has not taken the rounds it was given: let go of them, and of the reader.
      stream->Ended = true;
      stream->Queue.clear();
      ++DroppedCount;
      if (stream->Hooks.Cut) stream->Hooks.Cut();
    } else {
      stream->Queue.push_back({round, {}});
    }
    // A dropped stream that was waiting is resumed as well, so that its reader finds it ended.
    if (stream->Waiting) {
      stream->Waiting = false;
      stream->Hooks.Resume();
    }
  }
}

void TEventStreams::Tick(TTime now) {
  const std::lock_guard lock(Mutex);
  for (auto& [key, stream] : Live) {
    const std::lock_guard streamLock(stream->Mutex);
    if (stream->Ended) continue;
    // Only a stream that waits is asked whether its client has gone.
    if (stream->Waiting && stream->Hooks.Gone && stream->Hooks.Gone()) {
      stream->Ended = true;
      stream->Waiting = false;
      stream->Hooks.Resume();
      continue;
    }
    // LastSent moves only when Read hands out bytes, so a stream that has a queue but a reader not
    // taking it gets no keep-alive.
    if (!stream->Queue.empty() || now - stream->LastSent < Bounds.KeepAlive) continue;
    stream->Queue.push_back({nullptr, kKeepAlive});
    if (stream->Waiting) {
      stream->Waiting = false;
      stream->Hooks.Resume();
    }
  }
}

void TEventStreams::Stop() {
  const std::lock_guard lock(Mutex);
  Stopped = true;
  for (auto& [key, stream] : Live) {
    const std::lock_guard streamLock(stream->Mutex);
    stream->Ended = true;
    stream->Queue.clear();
    if (stream->Waiting) {
      stream->Waiting = false;
      stream->Hooks.Resume();
    }
  }
}

std::size_t TEventStreams::Count() const {
  const std::lock_guard lock(Mutex);
  return Live.size();
}

std::size_t TEventStreams::Dropped() const {
  const std::lock_guard lock(Mutex);
  return DroppedCount;
}

std::ptrdiff_t TEventStreams::Read(TStream& stream, char* buffer, std::size_t max, const std::function<void()>& wait,
                                   TTime now) {
  const std::lock_guard lock(stream.Mutex);
  if (stream.Ended) return kEnded;
  std::size_t written = 0;
  while (written < max && !stream.Queue.empty()) {
    const TStream::TItem& item = stream.Queue.front();
    const std::string_view piece = TStream::Piece(item, stream.PieceIndex);
    // A piece larger than the room left is split, and PieceIndex and PieceOffset say where the
    // next Read goes on. Example: with 4 bytes of room and a 10-byte piece, 4 are taken, the
    // offset becomes 4, and the loop stops.
    const std::size_t take = std::min(max - written, piece.size() - stream.PieceOffset);
    std::memcpy(buffer + written, piece.data() + stream.PieceOffset, take);
    written += take;
    stream.PieceOffset += take;
    if (stream.PieceOffset < piece.size()) break;
    stream.PieceOffset = 0;
    if (++stream.PieceIndex == TStream::Pieces(item)) {
      stream.PieceIndex = 0;
      // An item leaves the queue only after its last piece, so its round stays held while any of
      // it is still to go.
      stream.Queue.pop_front();
    }
  }
  if (written > 0) {
    stream.LastSent = now;
    return std::ptrdiff_t(written);
  }
  // Set under the stream's lock before wait, so a Publish or Tick that comes after finds it
  // waiting and resumes it.
  stream.Waiting = true;
  wait();
  return 0;
}
