// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/MetricsServer.h"

#include "exporter/core/MetricsText.h"
#include "exporter/core/ProcessFigures.h"
#include "exporter/http/Authorization.h"
#include "exporter/http/FleetPages.h"
#include "exporter/http/Responses.h"
#include "exporter/http/ServerLog.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// Connections one listening address keeps at once, and from one client address: Prometheus keeps
// one or two, a person with a browser a few; the rest of the slots stay free for everyone else.
constexpr unsigned kConnectionLimit = 512;
constexpr unsigned kConnectionsPerClient = 16;
// Room in the HTTP library for connections shut down to make room and not yet closed by it.
constexpr unsigned kClosingRoom = 64;
// A silent connection is closed after this, and so is one that has not sent a whole request.
constexpr unsigned kIdleSeconds = 10;
constexpr auto kRequestDeadline = std::chrono::seconds(kIdleSeconds);
// An answer the client has taken nothing of for this long is cut: a client that asks and never
// reads would otherwise hold its scrape slot until the idle time-out, and ask again.
constexpr auto kSendDeadline = std::chrono::seconds(5);
// Held-back messages from the HTTP library are summed up at most this often.
constexpr auto kLogPeriod = std::chrono::seconds(60);
// Event streams open at once: a few dozen people with a page each. At most half the request
// slots, so that Prometheus always finds the other half.
constexpr std::size_t kMostStreams = 64;

std::size_t StreamLimit(int maxRequests) {
  return maxRequests > 0 ? std::min(kMostStreams, std::max<std::size_t>(1, std::size_t(maxRequests) / 2))
                         : kMostStreams;
}

constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kNotFound = "Not Found\n";
constexpr std::string_view kBadRequest = "Bad Request\n";
constexpr std::string_view kNotAllowed = "Method Not Allowed\n";
constexpr std::string_view kUnauthorized = "Unauthorized\n";
constexpr std::string_view kForbidden = "Forbidden: no trusted client certificate\n";
constexpr std::string_view kHealthy = "Healthy\n";
constexpr std::string_view kReady = "Ready\n";
constexpr std::string_view kNotReady = "Not ready: the first discovery has not ended\n";
constexpr std::string_view kBusy = "Too many requests in flight; try again shortly\n";
constexpr std::string_view kShareUsed = "Too many requests in flight from your address; try again shortly\n";
constexpr std::string_view kChecksBusy = "Too many password checks waiting; try again shortly\n";
constexpr std::string_view kClientChecksBusy =
    "Too many password checks waiting from your address; try again shortly\n";
constexpr const char* kReloadAllowed = "POST, PUT";
// Prometheus's own words for a reload it is not allowed to run, and for one that failed.
constexpr std::string_view kNoLifecycle = "Lifecycle API is not enabled.";
constexpr const char* kReloadFailed = "failed to reload config: ";

// What the server keeps of one request, in the library's per-request slot.
struct TRequest {
  enum TAuth : int { Unchecked, Waiting, Allowed, Refused, Busy, ClientBusy, Stopped };
  std::string Client;  // the address, without the port
  // Written by the password worker before it resumes the connection, read after.
  std::atomic<int> Auth{Unchecked};
  bool Slot = false;       // holds a request slot until the request is done
  TPageRequest Page = {};  // a request for the fleet pages
  // POST /-/reload: 0 before, 1 while its body comes, 2 once asked; the outcome is written by
  // whoever ran it before the connection is resumed, read after.
  int ReloadStep = 0;
  std::atomic<int> Reloaded{-1};  // a TReloadRequests::TOutcome::TKind
  std::string ReloadFailure = {};
};

TRequest::TAuth AuthOf(TPasswordChecks::TVerdict verdict) {
  switch (verdict) {
    case TPasswordChecks::TVerdict::Allowed:
      return TRequest::Allowed;
    case TPasswordChecks::TVerdict::Refused:
      return TRequest::Refused;
    case TPasswordChecks::TVerdict::Busy:
      return TRequest::Busy;
    case TPasswordChecks::TVerdict::Stopped:
      break;
  }
  return TRequest::Stopped;
}

std::string StaleText(std::chrono::milliseconds limit) {
  return "Not ready: no poll round has ended for more than " + std::to_string(limit.count() / 1000) +
         " s; the page is stale\n";
}

// Whether the client's certificate satisfies the configured policy; the TLS library only asks
// for one, judging it is left to us.
bool ClientCertificateAccepted(MHD_Connection* connection, TClientAuth policy) {
  if (policy == TClientAuth::None || policy == TClientAuth::Request) return true;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  if (!info || !info->tls_session) return false;
  auto session = static_cast<gnutls_session_t>(info->tls_session);
  unsigned count = 0;
  const bool given = gnutls_certificate_get_peers(session, &count) && count > 0;
  if (!given) return policy == TClientAuth::VerifyIfGiven;
  if (policy == TClientAuth::RequireAny) return true;
  unsigned status = 0;
  return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return TConnectionAcceptor::AddressText(info ? info->client_addr : nullptr);
}

}  // namespace

struct TMetricsServer::TCallbacks {
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char*, size_t* uploadSize, void** slot) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    auto* request = static_cast<TRequest*>(*slot);
    if (!request) {
      request = new TRequest{ClientAddress(connection)};
      *slot = request;
      server.Watch.RequestArrived(connection);
    }
    if (request->Auth == TRequest::Stopped) return MHD_NO;
    // HTTP/1.1 makes Host mandatory; libmicrohttpd leaves the refusal to us.
    if (std::string_view(version) == MHD_HTTP_VERSION_1_1 &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
      return Send(connection, MHD_HTTP_BAD_REQUEST, FixedText(kBadRequest), kTextType);
    // Who asks comes before what is asked: a stranger learns nothing, not even which paths exist.
    if (server.Settings.Web.Tls() && !ClientCertificateAccepted(connection, server.ClientAuth))
      return Send(connection, MHD_HTTP_FORBIDDEN, FixedText(kForbidden), kTextType);
    if (server.Auth.Enabled()) {
      if (request->Auth == TRequest::Unchecked && CheckLater(server, connection, *request)) return MHD_YES;
      switch (request->Auth) {
        case TRequest::Allowed:
          break;
        case TRequest::Busy:
          return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kChecksBusy), kTextType);
        case TRequest::ClientBusy:
          return Send(connection, MHD_HTTP_TOO_MANY_REQUESTS, FixedText(kClientChecksBusy), kTextType);
        default:
          return Send(connection, MHD_HTTP_UNAUTHORIZED, FixedText(kUnauthorized), kTextType);
      }
    }
    const std::string_view path(url);
    const TWebTarget page = RouteWebPath(path);
    if (path == "/-/reload") return Reload(server, connection, *request, method, uploadSize);
    const bool known =
        path == "/metrics" || path == "/-/healthy" || path == "/-/ready" || page.Route != TWebRoute::None;
    if (!known) return Send(connection, MHD_HTTP_NOT_FOUND, FixedText(kNotFound), kTextType);
    const std::string_view verb(method);
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
      return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, FixedText(kNotAllowed), kTextType);

    if (path == "/-/healthy") return Send(connection, MHD_HTTP_OK, FixedText(kHealthy), kTextType);
    if (path == "/-/ready") {
      switch (server.Readiness.State(TReadiness::TClock::now())) {
        case TReadiness::TState::Ready:
          return Send(connection, MHD_HTTP_OK, FixedText(kReady), kTextType);
        case TReadiness::TState::NotYet:
          return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kNotReady), kTextType);
        case TReadiness::TState::Stale:
          return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, OwnedText(StaleText(server.Readiness.Limit())),
                      kTextType);
      }
    }
    if (const std::optional<MHD_Result> refused = TakeSlot(server, connection, *request)) return *refused;
    if (page.Route != TWebRoute::None)
      return server.Pages.Answer(connection, page, verb == MHD_HTTP_METHOD_HEAD, request->Page);
    return Scrape(server, connection);
  }

  // Settles the request's credentials: at once when they are missing, malformed or remembered;
  // else the connection is suspended until the password worker has checked them, and true.
  static bool CheckLater(TMetricsServer& server, MHD_Connection* connection, TRequest& request) {
    const char* header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    const std::optional<TCredentials> credentials = header ? BasicCredentials(header) : std::nullopt;
    if (!credentials) {
      request.Auth = TRequest::Refused;
      return false;
    }
    switch (server.Auth.Decide(credentials->User, credentials->Password)) {
      case TBasicAuth::TDecision::Allowed:
        request.Auth = TRequest::Allowed;
        return false;
      case TBasicAuth::TDecision::Refused:
        request.Auth = TRequest::Refused;
        return false;
      case TBasicAuth::TDecision::Check:
        break;
    }
    // Suspended first: the worker may answer before Submit returns, and resumes what it answers.
    request.Auth = TRequest::Waiting;
    MHD_suspend_connection(connection);
    const TCheckQueue::TAdd added = server.Checks.Submit(credentials->User, credentials->Password, request.Client,
                                                         [&request, connection](TPasswordChecks::TVerdict verdict) {
                                                           request.Auth = AuthOf(verdict);
                                                           MHD_resume_connection(connection);
                                                         });
    if (added != TCheckQueue::TAdd::Queued) {
      request.Auth = added == TCheckQueue::TAdd::ClientFull ? TRequest::ClientBusy : TRequest::Busy;
      MHD_resume_connection(connection);
    }
    return true;
  }

  // POST (or PUT) /-/reload, as Prometheus answers it: the connection waits suspended while the
  // event loop reads the files again, then hears 200, or 500 with why.
  static MHD_Result Reload(TMetricsServer& server, MHD_Connection* connection, TRequest& request, std::string_view verb,
                           size_t* uploadSize) {
    if (verb != MHD_HTTP_METHOD_POST && verb != MHD_HTTP_METHOD_PUT)
      return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, FixedText(kNotAllowed), kTextType, kReloadAllowed);
    if (!server.Settings.EnableLifecycle)
      return Send(connection, MHD_HTTP_FORBIDDEN, FixedText(kNoLifecycle), kTextType);
    using TKind = TReloadRequests::TOutcome::TKind;
    switch (request.ReloadStep) {
      case 0:  // the headers: a body, if any, comes next
        request.ReloadStep = 1;
        return MHD_YES;
      case 1:
        if (*uploadSize > 0) {  // a body means nothing here; the request's deadline bounds it
          *uploadSize = 0;
          return MHD_YES;
        }
        request.ReloadStep = 2;
        // Suspended first: the outcome may come before Ask returns, and resumes what it answers.
        MHD_suspend_connection(connection);
        server.Reloads.Ask([&request, connection](const TReloadRequests::TOutcome& outcome) {
          request.ReloadFailure = outcome.Failure;
          request.Reloaded = int(outcome.Kind);
          MHD_resume_connection(connection);
        });
        return MHD_YES;
      default:
        break;
    }
    switch (TKind(request.Reloaded.load())) {
      case TKind::Reloaded:
        return Send(connection, MHD_HTTP_OK, FixedText(std::string_view()), kTextType);
      case TKind::Failed:
        return Send(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, OwnedText(kReloadFailed + request.ReloadFailure + "\n"),
                    kTextType);
      case TKind::Stopped:
        break;
    }
    return MHD_NO;
  }

  // A slot of --web.max-requests for the request's whole life, an event stream's included: none
  // when it has one already (a request resumed after a wait), else the answer that it is refused.
  static std::optional<MHD_Result> TakeSlot(TMetricsServer& server, MHD_Connection* connection, TRequest& request) {
    if (request.Slot) return std::nullopt;
    switch (server.Slots.Take(request.Client)) {
      case TScrapeSlots::TTake::Full:
        return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kBusy), kTextType);
      case TScrapeSlots::TTake::ShareUsed:
        return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kShareUsed), kTextType);
      case TScrapeSlots::TTake::Taken:
        break;
    }
    request.Slot = true;
    return std::nullopt;
  }

  static MHD_Result Scrape(TMetricsServer& server, MHD_Connection* connection) {
    const std::shared_ptr<const TGzipStart> page = server.Published();
    std::string tail = server.BuildInfo + RenderEventStreams(server.Pages.Streams(), server.Pages.StreamsDropped());
    if (const auto process = ReadProcessFigures()) tail += RenderProcessMetrics(*process);
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    const bool gzip = accept && AcceptsGzip(accept);
    MHD_Response* response = gzip ? GzipText(page, tail) : nullptr;
    if (response)
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    else
      response = InflatedText(page, std::move(tail));  // also where zlib failed: the page plain
    if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    server.Watch.Answering(connection, std::chrono::steady_clock::now());
    return Send(connection, MHD_HTTP_OK, response, kMetricsContentType);
  }

  static void Completed(void* cls, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    if (auto* request = static_cast<TRequest*>(*slot)) {
      server.Pages.Completed(request->Page);
      if (request->Slot) server.Slots.Give(request->Client);
      delete request;
    }
    *slot = nullptr;
    server.Watch.AnswerSent(connection, std::chrono::steady_clock::now());
  }

  static void Connection(void* cls, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      server.Watch.Closed(connection);
      // Before the library closes the socket: until then its number is this connection's.
      if (info) server.Acceptor.Gone(info->connect_fd);
      return;
    }
    // Before the TLS handshake, whose certificate callback finds the server's identity here.
    *context = &server.Identity;
    if (info) server.Watch.Opened(connection, info->connect_fd, std::chrono::steady_clock::now());
  }

  static void Logger(void* cls, const char* format, va_list arguments) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    server.Log.Note("http: " + ServerLogLine(text, server.Settings.Web.Tls()));
  }
};

TMetricsServer::TMetricsServer(TServerSettings settings, const TReadiness& readiness)
    : Settings(std::move(settings)),
      ClientAuth(Settings.Web.ClientAuth),
      Readiness(readiness),
      BuildInfo(RenderBuildInfo(Settings.Version, Settings.Revision)),
      Metrics(std::make_shared<const TGzipStart>()),  // nothing, until the first discovery
      Slots(Settings.MaxRequests),
      Auth(Settings.Web.Users),
      Checks(Auth),
      Reloads(Settings.Reload),
      Log(kLogPeriod, [](const std::string& line) { std::fprintf(stderr, "velmora-exporter: %s\n", line.c_str()); }),
      Acceptor(kConnectionLimit, kConnectionsPerClient, [this](const std::string& line) { Log.Note(line); }),
      Watch(kRequestDeadline, kSendDeadline),
      Pages(Settings.Fleet, StreamLimit(Settings.MaxRequests)) {}

TMetricsServer::~TMetricsServer() { Stop(); }

std::string TMetricsServer::Start() {
  for (const TListenAddress& address : Settings.Listen) {
    if (std::string why = Acceptor.Listen(address); !why.empty()) {
      Stop();
      return why;
    }
  }
  // Connections come from our own accepting thread, which picks who may stay. The inter-thread
  // channel wakes the library's thread at once for a new connection, a resumed one and the stop.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET |
                   MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  const TWebConfig& web = Settings.Web;
  if (web.Tls()) flags |= MHD_USE_TLS;
  const bool trust = web.Tls() && !web.ClientCaPem.empty();
  // The certificate and key come from Identity at each handshake, so that a reload can change them.
  if (std::string why = web.Tls() ? Identity.Set(web.CertPem, web.KeyPem) : std::string(); !why.empty()) {
    Stop();
    return why;
  }
  gnutls_certificate_retrieve_function2* certificate = &TTlsIdentity::Retrieve;
  MHD_OptionItem tls[] = {
      {web.Tls() ? MHD_OPTION_HTTPS_CERT_CALLBACK : MHD_OPTION_END, 0, reinterpret_cast<void*>(certificate)},
      {trust ? MHD_OPTION_HTTPS_MEM_TRUST : MHD_OPTION_END, 0, const_cast<char*>(web.ClientCaPem.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  const unsigned limit = unsigned(Acceptor.Listening()) * (kConnectionLimit + kClosingRoom);
  Daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &TCallbacks::Answer, this,  //
                            MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::Logger,
                            this,                                         // first, or earlier options log to stderr
                            MHD_OPTION_CONNECTION_LIMIT, limit,           //
                            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,  //
                            MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this,    //
                            MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::Connection, this,  //
                            MHD_OPTION_ARRAY, tls,                                        //
                            MHD_OPTION_END);
  const auto handOver = [this](int fd, const sockaddr_storage& peer, socklen_t length) {
    return MHD_add_connection(Daemon, fd, reinterpret_cast<const sockaddr*>(&peer), length) == MHD_YES;
  };
  if (!Daemon || !Acceptor.Start(handOver)) {
    std::string why = "cannot start the HTTP" + std::string(web.Tls() ? "S" : "") + " server on " +
                      ListenText(Settings.Listen.front());
    Stop();
    return why;
  }
  Stopping = false;
  Sweeper = std::thread([this] { Sweep(); });
  return {};
}

void TMetricsServer::Sweep() {
  std::unique_lock lock(SweepMutex);
  while (!SweepWake.wait_for(lock, std::chrono::seconds(1), [this] { return Stopping; })) {
    Watch.CutOverdue(std::chrono::steady_clock::now());
    Pages.Tick(std::chrono::steady_clock::now());
    Log.Tick();
  }
}

void TMetricsServer::Stop() {
  Acceptor.Stop();
  {
    const std::lock_guard lock(SweepMutex);
    Stopping = true;
  }
  SweepWake.notify_all();
  if (Sweeper.joinable()) Sweeper.join();
  // Every connection waiting for a password check, a reload, the fleet or a device is resumed,
  // as the library needs before it stops.
  Checks.Stop();
  Reloads.Stop();
  Pages.Stop();
  if (Daemon) MHD_stop_daemon(Daemon);
  Daemon = nullptr;
  Log.Flush();
}

void TMetricsServer::Publish(TGzipStart metrics) {
  auto page = std::make_shared<const TGzipStart>(std::move(metrics));
  const std::lock_guard lock(Mutex);
  Metrics = std::move(page);
}

std::string TMetricsServer::SetWebConfig(const TWebConfig& web) {
  const TWebConfig& running = Settings.Web;
  if (web.Tls() != running.Tls())
    return web.Tls() ? "turning TLS on needs a restart" : "turning TLS off needs a restart";
  if (web.ClientCaPem != running.ClientCaPem) return "a new client CA needs a restart";
  if (web.Tls())
    if (std::string why = Identity.Set(web.CertPem, web.KeyPem); !why.empty()) return why;
  Auth.SetUsers(web.Users);
  ClientAuth = web.ClientAuth;
  return {};
}

void TMetricsServer::PublishFleet(const TFleetView& fleet) { Pages.Take(fleet); }

void TMetricsServer::AskFleetWith(TFleetPages::TAsks asks) { Pages.SetAsks(std::move(asks)); }

std::shared_ptr<const TGzipStart> TMetricsServer::Published() const {
  const std::lock_guard lock(Mutex);
  return Metrics;
}
