// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceDetail.h"
#include "exporter/core/FleetSnapshot.h"
#include "exporter/core/LogThrottle.h"
#include "exporter/core/WebRound.h"
#include "exporter/http/EventStreams.h"
#include "exporter/http/RecordPageReads.h"
#include "exporter/http/WebRoutes.h"
#include "protocol/ReplyRecords.h"

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

struct TPageWait;

// What one request for the pages carries between the calls the HTTP library makes for it.
struct TPageRequest {
  std::shared_ptr<TPageWait> Wait;                 // while it waits for the fleet, a device or the record
  std::shared_ptr<TEventStreams::TStream> Stream;  // an event stream's
};

// The fleet pages' side of the HTTP face (web/API.md): the compiled-in files, the API's JSON
// and its event stream. The fleet's JSON is rendered once a round, on the fleet watch's thread,
// and only while someone reads it (a page asked within the last minutes, or a stream is open):
// nobody looking costs nothing. The first request after a quiet spell waits, suspended, while
// the watch hands the fleet over again; a device's page waits likewise for its configuration,
// which only the watch's thread may read. With a record, history and a device's past are read
// from it on a worker of their own (RecordPageReads.h) while the request waits, suspended.
class TFleetPages {
 public:
  using TClock = std::chrono::steady_clock;
  using TDeviceAnswer = std::function<void(std::optional<TDeviceDetail> detail)>;
  struct TAsks {
    // Has the fleet watch hand the fleet over again soon. From any thread.
    std::function<void()> Fleet;
    // Has the watch call `answer` once, on its own thread, with the device (none: it knows no
    // such MAC). From any thread.
    std::function<void(const TMacBytes& mac, TDeviceAnswer answer)> Device;
  };

  TFleetPages(TWebSettings settings, std::size_t streams);
  TFleetPages(const TFleetPages&) = delete;
  TFleetPages& operator=(const TFleetPages&) = delete;

  void SetAsks(TAsks asks);
  // On the fleet watch's thread, with every view it hands over.
  void Take(const TFleetView& fleet);
  // Answers a request the route names; a GET or a HEAD, its credentials and its request slot
  // settled already.
  MHD_Result Answer(MHD_Connection* connection, const TWebTarget& target, bool head, TPageRequest& request);
  // The request has ended.
  void Completed(TPageRequest& request);
  // Once a second: waits that took too long are answered, quiet streams get a keep-alive.
  void Tick(TClock::time_point now);
  // Resumes every request that waits and ends every stream, as the HTTP library needs before it
  // stops; nothing is answered afterwards.
  void Stop();
  std::size_t Streams() const { return Hub.Count(); }
  std::size_t StreamsDropped() const { return Hub.Dropped(); }

 private:
  MHD_Result AnswerFleet(MHD_Connection* connection, TPageRequest& request);
  MHD_Result AnswerDevice(MHD_Connection* connection, std::uint64_t mac, TPageRequest& request);
  MHD_Result AnswerHistory(MHD_Connection* connection, TPageRequest& request);
  MHD_Result OpenStream(MHD_Connection* connection, TPageRequest& request);
  // Suspends the connection until Take, the answers it waits for, Tick or Stop resume it; false
  // when too many wait already, or when stopping.
  bool Suspend(MHD_Connection* connection, TPageRequest& request, bool forFleet);
  // Gives a waiting request what `fill` puts in, and resumes it once it has all it waits for;
  // nothing when it has been given up already.
  void Complete(const std::weak_ptr<TPageWait>& wait, const std::function<void(TPageWait&)>& fill);
  // What a request that waited was given, once it is resumed; none on its first call.
  std::optional<TPageWait> Resumed(TPageRequest& request);
  // For the record's worker: whether the request still waits.
  static TRecordPageReads::TWanted StillWaiting(const std::weak_ptr<TPageWait>& wait);
  bool Wanted(TClock::time_point now) const;
  void Asked(TClock::time_point now);

  TWebRenderer Renderer;  // on the watch's thread only
  TEventStreams Hub;
  std::atomic<std::int64_t> LastAskedMs;
  mutable std::mutex Mutex;
  std::shared_ptr<const TWebRound> Latest;
  std::uint64_t LatestRounds = 0;
  std::map<const TPageWait*, std::shared_ptr<TPageWait>> Waiting;
  TAsks Asks;
  bool Stopped = false;
  TLogThrottle RecordLog;
  std::unique_ptr<TRecordPageReads> Reads;  // with a record; last, so its thread ends first
};
