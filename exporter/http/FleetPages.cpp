// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/FleetPages.h"

#include "common/JsonText.h"
#include "exporter/http/Responses.h"
#include "web/WebAssets.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// A request that waits, suspended, for the fleet, for one device or for the record.
struct TPageWait {
  bool ForFleet = true;
  MHD_Connection* Connection = nullptr;
  TFleetPages::TClock::time_point Since;
  bool Busy = false;                    // the record's worker had no room for it
  bool Answered = false;                // a device: the watch's answer has come
  std::optional<TDeviceDetail> Detail;  // the watch's answer: none for a MAC it does not know
  bool RecordAsked = false;             // a device: its past is read from the record
  std::optional<TDeviceRecordJson> Record;
  std::optional<std::string> Json;  // history: the answer

  // It has all it waits for: the fleet is resumed by Take alone.
  bool Ready() const {
    if (Busy) return true;
    if (RecordAsked && !Answered) return false;
    return Answered ? !Detail || !RecordAsked || Record.has_value() : Json.has_value();
  }
};

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kEventType = "text/event-stream";
constexpr const char* kTextType = "text/plain; charset=utf-8";
// While a page has asked within this, or a stream is open, every round is rendered.
constexpr auto kRenderWhileAskedWithin = std::chrono::minutes(5);
// A request waits for the fleet or a device no longer than this, then is answered 503.
constexpr auto kLongestWait = std::chrono::seconds(10);
constexpr std::size_t kMostWaiting = 64;
constexpr std::size_t kStreamBlock = 32 * 1024;
// Reads of the record that may wait or run at once; one more is answered busy.
constexpr std::size_t kMostRecordReads = 16;
constexpr const char* kRecordBusy = "the record is busy; try again shortly";
// A record that cannot be read is said once a minute, however many pages ask.
constexpr auto kRecordLogPeriod = std::chrono::seconds(60);

std::int64_t Milliseconds(TFleetPages::TClock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// What every answer of the pages carries: no script but the exporter's own, no guessing at
// types, no address passed on, no frame around them.
void AddPageHeaders(MHD_Response* response, const char* cache) {
  MHD_add_response_header(response, "Content-Security-Policy", std::string(kWebContentSecurityPolicy).c_str());
  MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(response, "X-Frame-Options", "DENY");
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, cache);
}

MHD_Result SendJson(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  if (response) AddPageHeaders(response, "no-store");
  return Send(connection, status, response, kJsonType);
}

MHD_Result SendError(MHD_Connection* connection, unsigned status, std::string_view message) {
  std::string body;
  TJsonWriter(body).BeginObject().Key("error").String(message).EndObject();
  body += '\n';
  return SendJson(connection, status, OwnedText(std::move(body)));
}

MHD_Result SendAsset(MHD_Connection* connection, const TWebAsset& asset) {
  const std::string etag(asset.ETag);
  const char* asked = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  const bool same = asked && ETagMatches(asked, etag);
  MHD_Response* response = same ? FixedText(std::string_view()) : FixedText(asset.Bytes);
  if (!response) return MHD_NO;
  AddPageHeaders(response, "no-cache");
  MHD_add_response_header(response, MHD_HTTP_HEADER_ETAG, etag.c_str());
  return Send(connection, same ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK, response, std::string(asset.ContentType).c_str());
}

// What a stream's answer would say, without opening one.
MHD_Result AnswerStreamHead(MHD_Connection* connection) {
  MHD_Response* response = FixedText(std::string_view());
  if (response) AddPageHeaders(response, "no-store");
  return Send(connection, MHD_HTTP_OK, response, kEventType);
}

// The round's document, sent from where it is and let go with the last answer sending it.
MHD_Response* DocumentOf(std::shared_ptr<const TWebRound> round) {
  auto* held = new std::shared_ptr<const TWebRound>(std::move(round));
  const std::string& document = (*held)->Document;
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      document.size(), const_cast<char*>(document.data()),
      [](void* cls) { delete static_cast<std::shared_ptr<const TWebRound>*>(cls); }, held);
  if (!response) delete held;
  return response;
}

struct TStreamReader {
  std::shared_ptr<TEventStreams::TStream> Stream;
  MHD_Connection* Connection = nullptr;
};

ssize_t ReadStream(void* cls, std::uint64_t, char* buffer, size_t max) {
  auto* reader = static_cast<TStreamReader*>(cls);
  const std::ptrdiff_t read = TEventStreams::Read(
      *reader->Stream, buffer, max, [reader] { MHD_suspend_connection(reader->Connection); },
      TFleetPages::TClock::now());
  return read == TEventStreams::kEnded ? MHD_CONTENT_READER_END_WITH_ERROR : ssize_t(read);
}

}  // namespace

TFleetPages::TFleetPages(TWebSettings settings, std::size_t streams)
    : Renderer(settings),
      Hub(TEventStreams::TLimits{streams}),
      LastAskedMs(Milliseconds(TClock::now() - 2 * kRenderWhileAskedWithin)),
      RecordLog(kRecordLogPeriod,
                [](const std::string& line) { std::fprintf(stderr, "velmora-exporter: %s\n", line.c_str()); }) {
  if (!settings.RecordPath.empty())
    Reads = std::make_unique<TRecordPageReads>(settings.RecordPath, kMostRecordReads,
                                               [this](const std::string& line) { RecordLog.Note(line); });
}

void TFleetPages::SetAsks(TAsks asks) {
  const std::lock_guard lock(Mutex);
  Asks = std::move(asks);
}

bool TFleetPages::Wanted(TClock::time_point now) const {
  const auto within = std::chrono::duration_cast<std::chrono::milliseconds>(kRenderWhileAskedWithin).count();
  return Hub.Count() > 0 || Milliseconds(now) - LastAskedMs.load() < within;
}

void TFleetPages::Asked(TClock::time_point now) { LastAskedMs.store(Milliseconds(now)); }

void TFleetPages::Take(const TFleetView& fleet) {
  const TClock::time_point now = TClock::now();
  if (!Wanted(now)) {
    std::shared_ptr<const TWebRound> idle;
    {
      const std::lock_guard lock(Mutex);
      idle = std::move(Latest);
    }
    Renderer.Forget();
    return;  // the round is let go here, outside the lock, unless an answer still sends it
  }
  {
    const std::lock_guard lock(Mutex);
    // A view handed over between rounds (a discovery, an output that asked again) changes no round.
    if (Stopped || (Latest && LatestRounds == fleet.Figures.Rounds)) return;
  }
  const std::int64_t generated =
      fleet.Figures.RoundEndedUnixSeconds
          ? std::int64_t(std::floor(*fleet.Figures.RoundEndedUnixSeconds))
          : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::shared_ptr<const TWebRound> round = Renderer.Render(fleet, generated);
  {
    const std::lock_guard lock(Mutex);
    Latest = round;
    LatestRounds = fleet.Figures.Rounds;
    for (auto wait = Waiting.begin(); wait != Waiting.end();) {
      if (!wait->second->ForFleet) {
        ++wait;
        continue;
      }
      MHD_resume_connection(wait->second->Connection);
      wait = Waiting.erase(wait);
    }
  }
  Hub.Publish(round);
}

MHD_Result TFleetPages::Answer(MHD_Connection* connection, const TWebTarget& target, bool head, TPageRequest& request) {
  {
    const std::lock_guard lock(Mutex);
    if (Stopped) return MHD_NO;
  }
  const TClock::time_point now = TClock::now();
  switch (target.Route) {
    case TWebRoute::Page:
      return SendAsset(connection, *target.Asset);
    case TWebRoute::Devices:
      Asked(now);
      return AnswerFleet(connection, request);
    case TWebRoute::Device:
      Asked(now);
      return AnswerDevice(connection, target.Mac, request);
    case TWebRoute::BadDevice:
      return SendError(connection, MHD_HTTP_BAD_REQUEST, "a MAC is 12 hexadecimal digits");
    case TWebRoute::History:
      Asked(now);
      return AnswerHistory(connection, request);
    case TWebRoute::Events:
      Asked(now);
      return head ? AnswerStreamHead(connection) : OpenStream(connection, request);
    case TWebRoute::ApiUnknown:
      return SendError(connection, MHD_HTTP_NOT_FOUND, "the API has nothing at this path");
    case TWebRoute::None:
      break;
  }
  return Send(connection, MHD_HTTP_NOT_FOUND, FixedText("Not Found\n"), kTextType);
}

bool TFleetPages::Suspend(MHD_Connection* connection, TPageRequest& request, bool forFleet) {
  const std::lock_guard lock(Mutex);
  // Once stopping, nothing may be left suspended: nobody would resume it.
  if (Stopped || Waiting.size() >= kMostWaiting) return false;
  auto wait = std::make_shared<TPageWait>();
  wait->ForFleet = forFleet;
  wait->Connection = connection;
  wait->Since = TClock::now();
  Waiting.emplace(wait.get(), wait);
  request.Wait = std::move(wait);
  MHD_suspend_connection(connection);
  return true;
}

MHD_Result TFleetPages::AnswerFleet(MHD_Connection* connection, TPageRequest& request) {
  std::shared_ptr<const TWebRound> round;
  std::function<void()> ask;
  {
    const std::lock_guard lock(Mutex);
    round = Latest;
    ask = Asks.Fleet;
  }
  const bool waited = request.Wait != nullptr;
  request.Wait.reset();
  if (round) return SendJson(connection, MHD_HTTP_OK, DocumentOf(std::move(round)));
  if (waited || !ask)
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the fleet's list is not ready yet; try again shortly");
  if (!Suspend(connection, request, true))
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "too many requests wait for the fleet; try again shortly");
  ask();
  return MHD_YES;
}

MHD_Result TFleetPages::AnswerDevice(MHD_Connection* connection, std::uint64_t mac, TPageRequest& request) {
  if (std::optional<TPageWait> got = Resumed(request)) {
    if (got->Busy) return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kRecordBusy);
    if (!got->Answered)
      return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the device was not looked up in time; try again");
    if (!got->Detail)
      return SendError(connection, MHD_HTTP_NOT_FOUND, "the exporter knows no device " + MacDigits(MacBytesOf(mac)));
    // A record read that did not end in time leaves the page without the device's past.
    return SendJson(connection, MHD_HTTP_OK,
                    OwnedText(DeviceDetailJson(*got->Detail, got->Record ? *got->Record : NoDeviceRecord())));
  }
  decltype(Asks.Device) ask;
  {
    const std::lock_guard lock(Mutex);
    ask = Asks.Device;
  }
  if (!ask || !Suspend(connection, request, false))
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many requests wait; try again shortly");
  std::weak_ptr<TPageWait> wait = request.Wait;
  if (Reads) {
    {
      const std::lock_guard lock(Mutex);
      request.Wait->RecordAsked = true;
    }
    // Read while the watch looks the device up; the answer waits for both.
    const bool queued = Reads->Device(MacBytesOf(mac), StillWaiting(wait), [this, wait](TDeviceRecordJson record) {
      Complete(wait, [&record](TPageWait& w) { w.Record = std::move(record); });
    });
    if (!queued) {
      Complete(wait, [](TPageWait& w) { w.Busy = true; });
      return MHD_YES;
    }
  }
  ask(MacBytesOf(mac), [this, wait](std::optional<TDeviceDetail> detail) {
    Complete(wait, [&detail](TPageWait& w) {
      w.Answered = true;
      w.Detail = std::move(detail);
    });
  });
  return MHD_YES;
}

void TFleetPages::Complete(const std::weak_ptr<TPageWait>& held, const std::function<void(TPageWait&)>& fill) {
  const std::lock_guard lock(Mutex);
  const std::shared_ptr<TPageWait> wait = held.lock();
  // Given up already (too late, or stopping): it has been answered otherwise.
  if (!wait || !Waiting.count(wait.get())) return;
  fill(*wait);
  if (!wait->Ready()) return;
  Waiting.erase(wait.get());
  MHD_resume_connection(wait->Connection);
}

std::optional<TPageWait> TFleetPages::Resumed(TPageRequest& request) {
  const std::shared_ptr<TPageWait> wait = std::exchange(request.Wait, nullptr);
  if (!wait) return std::nullopt;
  const std::lock_guard lock(Mutex);
  return std::move(*wait);
}

TRecordPageReads::TWanted TFleetPages::StillWaiting(const std::weak_ptr<TPageWait>& wait) {
  return [wait] { return !wait.expired(); };
}

MHD_Result TFleetPages::AnswerHistory(MHD_Connection* connection, TPageRequest& request) {
  if (std::optional<TPageWait> got = Resumed(request)) {
    if (got->Busy) return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kRecordBusy);
    if (!got->Json)
      return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "the record was not read in time; try again");
    return SendJson(connection, MHD_HTTP_OK, OwnedText(std::move(*got->Json)));
  }
  const char* macs = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "macs");
  const THistoryMacs list = ParseMacList(macs ? macs : "");
  if (!list.Error.empty()) return SendError(connection, MHD_HTTP_BAD_REQUEST, list.Error);
  // Without a record the pages draw what they have seen since they opened.
  if (!Reads) return SendJson(connection, MHD_HTTP_OK, FixedText(kNoRecordHistory));
  std::vector<TRecordMac> known;
  {
    const std::lock_guard lock(Mutex);
    for (const std::uint64_t mac : list.Macs)
      if (!Latest || !Latest->Device(mac).empty()) known.push_back(MacBytesOf(mac));
  }
  if (!Suspend(connection, request, false))
    return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many requests wait; try again shortly");
  std::weak_ptr<TPageWait> wait = request.Wait;
  if (!Reads->History(std::move(known), StillWaiting(wait), [this, wait](std::string json) {
        Complete(wait, [&json](TPageWait& w) { w.Json = std::move(json); });
      }))
    Complete(wait, [](TPageWait& w) { w.Busy = true; });
  return MHD_YES;
}

MHD_Result TFleetPages::OpenStream(MHD_Connection* connection, TPageRequest& request) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  const int fd = info ? info->connect_fd : -1;
  // The hooks are called only while the request lasts, so the number is still its socket.
  TEventStreams::THooks hooks{[connection] { MHD_resume_connection(connection); },
                              [fd] {
                                if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
                              },
                              [fd] {
                                pollfd socket{fd, POLLRDHUP, 0};
                                return fd >= 0 && ::poll(&socket, 1, 0) == 1 &&
                                       (socket.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
                              }};
  std::shared_ptr<TEventStreams::TStream> stream = Hub.Open(std::move(hooks), TClock::now());
  if (!stream) return SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "too many event streams; try again later");
  auto* reader = new TStreamReader{stream, connection};
  MHD_Response* response = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, kStreamBlock, &ReadStream, reader, [](void* cls) { delete static_cast<TStreamReader*>(cls); });
  if (!response) {
    delete reader;
    Hub.Close(stream);
    return MHD_NO;
  }
  request.Stream = std::move(stream);
  // Never compressed: each event leaves as it is written.
  AddPageHeaders(response, "no-store");
  return Send(connection, MHD_HTTP_OK, response, kEventType);
}

void TFleetPages::Completed(TPageRequest& request) {
  if (request.Stream) Hub.Close(request.Stream);
  request.Stream.reset();
  if (request.Wait) {
    const std::lock_guard lock(Mutex);
    Waiting.erase(request.Wait.get());
  }
  request.Wait.reset();
}

void TFleetPages::Tick(TClock::time_point now) {
  {
    const std::lock_guard lock(Mutex);
    for (auto wait = Waiting.begin(); wait != Waiting.end();) {
      if (now - wait->second->Since < kLongestWait) {
        ++wait;
        continue;
      }
      MHD_resume_connection(wait->second->Connection);
      wait = Waiting.erase(wait);
    }
  }
  Hub.Tick(now);
  RecordLog.Tick();
}

void TFleetPages::Stop() {
  {
    const std::lock_guard lock(Mutex);
    Stopped = true;
    for (auto& [key, wait] : Waiting) MHD_resume_connection(wait->Connection);
    Waiting.clear();
  }
  Hub.Stop();
  if (Reads) Reads->Stop();
  RecordLog.Flush();
}
