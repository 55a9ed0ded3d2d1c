// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/MetricsServer.h"

#include "exporter/core/MetricsText.h"
#include "exporter/core/ProcessFigures.h"
#include "exporter/http/Authorization.h"
#include "exporter/http/HttpGzip.h"
#include "exporter/http/ServerLog.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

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
// Connections taken from one listening socket before the others get their turn.
constexpr int kAcceptBurst = 64;
// Held-back messages from the HTTP library are summed up at most this often.
constexpr auto kLogPeriod = std::chrono::seconds(60);
// The kernel's send buffer of each connection, fixed rather than grown up to megabytes, so that
// hundreds of clients that do not read cannot pin much memory; a LAN fills it faster than needed.
constexpr int kSendBufferBytes = 128 * 1024;

constexpr const char* kRealm = "velmora-exporter";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kNotFound = "Not Found\n";
constexpr std::string_view kBadRequest = "Bad Request\n";
constexpr std::string_view kNotAllowed = "Method Not Allowed\n";
constexpr std::string_view kUnauthorized = "Unauthorized\n";
constexpr std::string_view kForbidden = "Forbidden: no trusted client certificate\n";
constexpr std::string_view kHealthy = "Healthy\n";
constexpr std::string_view kReady = "Ready\n";
constexpr std::string_view kNotReady = "Not ready: the first discovery has not ended\n";
constexpr std::string_view kBusy = "Too many scrapes in flight; try again shortly\n";
constexpr std::string_view kShareUsed = "Too many scrapes in flight from your address; try again shortly\n";
constexpr std::string_view kChecksBusy = "Too many password checks waiting; try again shortly\n";
constexpr std::string_view kClientChecksBusy =
    "Too many password checks waiting from your address; try again shortly\n";
constexpr const char* kAllowed = "GET, HEAD";

// What the server keeps of one request, in the library's per-request slot.
struct TRequest {
  enum TAuth : int { Unchecked, Waiting, Allowed, Refused, Busy, ClientBusy, Stopped };
  std::string Client;  // the address, without the port
  // Written by the password worker before it resumes the connection, read after.
  std::atomic<int> Auth{Unchecked};
  bool Slot = false;  // holds a scrape slot until the request is done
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

MHD_Response* FixedText(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

// Larger pages are compressed only on the packer's thread: a scrape compressing tens of MiB itself
// would take half a second and as much memory again.
constexpr std::size_t kGzipHereAtMost = 1 << 20;

MHD_Response* OwnedText(std::string text) {
  auto* holder = new std::string(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      holder->size(), holder->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, holder);
  if (!response) delete holder;
  return response;
}

// The published page's parts followed by what this scrape adds, sent from where they are: a page
// of tens of MiB is neither joined nor copied for each scrape, and is let go with the last scrape
// sending it.
MHD_Response* PageText(std::shared_ptr<const TMetricsPage> page, std::string tail) {
  struct THeld {
    std::shared_ptr<const TMetricsPage> Page;
    std::string Tail;
  };
  auto* held = new THeld{std::move(page), std::move(tail)};
  std::vector<MHD_IoVec> parts;
  parts.reserve(held->Page->size() + 1);
  for (const std::string& part : *held->Page)
    if (!part.empty()) parts.push_back({part.data(), part.size()});
  parts.push_back({held->Tail.data(), held->Tail.size()});
  MHD_Response* response = MHD_create_response_from_iovec(
      parts.data(), unsigned(parts.size()), [](void* cls) { delete static_cast<THeld*>(cls); }, held);
  if (!response) delete held;
  return response;
}

// The page gzip-compressed, with this scrape's tail: finished from the packed page where there is
// one; a small page is compressed here while none is; none when neither (the page then goes
// plain, which a client that accepts gzip takes as well) or when zlib fails.
MHD_Response* PackedText(TPagePacker& packer, const std::shared_ptr<const TMetricsPage>& page, std::string_view tail) {
  const std::shared_ptr<const TGzipStart> start = packer.Packed(page);
  if (!start) {
    std::size_t size = 0;
    for (const std::string& part : *page) size += part.size();
    if (size > kGzipHereAtMost) return nullptr;
    std::vector<std::string_view> texts(page->begin(), page->end());
    texts.push_back(tail);
    std::optional<std::string> packed = GzipParts(texts);
    return packed ? OwnedText(std::move(*packed)) : nullptr;
  }
  std::optional<std::string> rest = GzipFinish(*start, tail);
  if (!rest) return nullptr;
  struct THeld {
    std::shared_ptr<const TGzipStart> Start;
    std::string Rest;
  };
  auto* held = new THeld{start, std::move(*rest)};
  const std::string_view header = GzipHeader();
  const MHD_IoVec parts[] = {{header.data(), header.size()},
                             {held->Start->Deflated.data(), held->Start->Deflated.size()},
                             {held->Rest.data(), held->Rest.size()}};
  MHD_Response* response = MHD_create_response_from_iovec(
      parts, 3, [](void* cls) { delete static_cast<THeld*>(cls); }, held);
  if (!response) delete held;
  return response;
}

MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType) {
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowed);
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE || status == MHD_HTTP_TOO_MANY_REQUESTS)
    MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
  const MHD_Result queued = status == MHD_HTTP_UNAUTHORIZED
                                ? MHD_queue_basic_auth_fail_response(connection, kRealm, response)
                                : MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

std::string LandingPage(std::string_view version) {
  return "<!DOCTYPE html>\n"
         "<html><head><meta charset=\"utf-8\"><title>Velmora exporter</title></head>\n"
         "<body><h1>Velmora exporter</h1>\n"
         "<p>velmora-exporter " +
         std::string(version) +
         ": the temperatures and states of the Velmora devices on this network, for Prometheus.</p>\n"
         "<ul><li><a href=\"/metrics\">/metrics</a></li>"
         "<li><a href=\"/-/healthy\">/-/healthy</a></li><li><a href=\"/-/ready\">/-/ready</a></li></ul>\n"
         "</body></html>\n";
}

std::string StaleText(std::chrono::milliseconds limit) {
  return "Not ready: no poll round has ended for more than " + std::to_string(limit.count() / 1000) +
         " s; the page is stale\n";
}

std::string Reason(const char* what, const TListenAddress& address) {
  return std::string(what) + " " + ListenText(address) + ": " + std::strerror(errno);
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

// A client's address without its port: what its shares are kept by.
std::string PeerAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address && address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address && address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return PeerAddress(info ? info->client_addr : nullptr);
}

}  // namespace

struct TMetricsServer::TCallbacks {
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char*, size_t*, void** slot) {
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
    if (server.Settings.Web.Tls() && !ClientCertificateAccepted(connection, server.Settings.Web.ClientAuth))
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
    const bool known = path == "/" || path == "/metrics" || path == "/-/healthy" || path == "/-/ready";
    if (!known) return Send(connection, MHD_HTTP_NOT_FOUND, FixedText(kNotFound), kTextType);
    const std::string_view verb(method);
    if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
      return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, FixedText(kNotAllowed), kTextType);

    if (path == "/")
      return Send(connection, MHD_HTTP_OK, OwnedText(LandingPage(server.Settings.Version)), "text/html; charset=utf-8");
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
    return Scrape(server, connection, *request);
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

  static MHD_Result Scrape(TMetricsServer& server, MHD_Connection* connection, TRequest& request) {
    switch (server.Slots.Take(request.Client)) {
      case TScrapeSlots::TTake::Full:
        return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kBusy), kTextType);
      case TScrapeSlots::TTake::ShareUsed:
        return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kShareUsed), kTextType);
      case TScrapeSlots::TTake::Taken:
        request.Slot = true;
        break;
    }
    const std::shared_ptr<const TMetricsPage> page = server.Published();
    std::string tail = server.BuildInfo;
    if (const auto process = ReadProcessFigures()) tail += RenderProcessMetrics(*process);
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    const bool gzip = accept && AcceptsGzip(accept);
    MHD_Response* response = gzip ? PackedText(server.Packer, page, tail) : nullptr;
    if (response)
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_ENCODING, "gzip");
    else
      response = PageText(page, std::move(tail));  // also where zlib failed: the page unpacked
    if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_VARY, MHD_HTTP_HEADER_ACCEPT_ENCODING);
    server.Watch.Answering(connection, std::chrono::steady_clock::now());
    return Send(connection, MHD_HTTP_OK, response, kMetricsContentType);
  }

  static void Completed(void* cls, MHD_Connection* connection, void** slot, MHD_RequestTerminationCode) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    if (auto* request = static_cast<TRequest*>(*slot)) {
      if (request->Slot) server.Slots.Give(request->Client);
      delete request;
    }
    *slot = nullptr;
    server.Watch.AnswerSent(connection, std::chrono::steady_clock::now());
  }

  static void Connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      server.Watch.Closed(connection);
      // Before the library closes the socket: until then its number is this connection's.
      if (info)
        for (TListener& listener : server.Listeners) listener.Admission->Gone(info->connect_fd);
      return;
    }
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
      Readiness(readiness),
      BuildInfo(RenderBuildInfo(Settings.Version, Settings.Revision)),
      Slots(Settings.MaxRequests),
      Auth(Settings.Web.Users),
      Checks(Auth),
      Log(kLogPeriod, [](const std::string& line) { std::fprintf(stderr, "velmora-exporter: %s\n", line.c_str()); }),
      Watch(kRequestDeadline, kSendDeadline) {}

TMetricsServer::~TMetricsServer() { Stop(); }

bool TMetricsServer::Start(std::string& error) {
  for (const TListenAddress& address : Settings.Listen) {
    if (!Listen(address, error)) {
      Stop();
      return false;
    }
  }
  // Connections come from our own accepting thread, which picks who may stay. The inter-thread
  // channel wakes the library's thread at once for a new connection, a resumed one and the stop.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET |
                   MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  const TWebConfig& web = Settings.Web;
  if (web.Tls()) flags |= MHD_USE_TLS;
  const bool trust = web.Tls() && !web.ClientCaPem.empty();
  MHD_OptionItem tls[] = {
      {web.Tls() ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(web.CertPem.c_str())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(web.KeyPem.c_str())},
      {trust ? MHD_OPTION_HTTPS_MEM_TRUST : MHD_OPTION_END, 0, const_cast<char*>(web.ClientCaPem.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  const unsigned limit = unsigned(Listeners.size()) * (kConnectionLimit + kClosingRoom);
  Daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &TCallbacks::Answer, this,  //
                            MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::Logger,
                            this,                                         // first, or earlier options log to stderr
                            MHD_OPTION_CONNECTION_LIMIT, limit,           //
                            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,  //
                            MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this,    //
                            MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::Connection, this,  //
                            MHD_OPTION_ARRAY, tls,                                        //
                            MHD_OPTION_END);
  WakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (!Daemon || WakeFd < 0) {
    error = "cannot start the HTTP" + std::string(web.Tls() ? "S" : "") + " server on " +
            ListenText(Settings.Listen.front());
    Stop();
    return false;
  }
  Stopping = false;
  Acceptor = std::thread([this] { Accept(); });
  Sweeper = std::thread([this] { Sweep(); });
  return true;
}

bool TMetricsServer::Listen(const TListenAddress& listen, std::string& error) {
  // Our own listening socket, so that a port in use is reported as such.
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool v6 = listen.Host.find(':') != std::string::npos;
  const auto port = htons(static_cast<std::uint16_t>(listen.Port));
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = port;
    if (inet_pton(AF_INET6, listen.Host.c_str(), &a.sin6_addr) != 1)
      return error = "not an address: " + listen.Host, false;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = port;
    if (inet_pton(AF_INET, listen.Host.c_str(), &a.sin_addr) != 1)
      return error = "not an address: " + listen.Host, false;
    length = sizeof a;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error = Reason("cannot make a socket for", listen), false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted connections inherit it.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  // A long backlog: a burst of connections beyond it would make a scrape wait for a SYN retry.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    error = Reason("cannot listen on", listen);
    ::close(fd);
    return false;
  }
  Listeners.push_back({fd, std::make_unique<TConnectionAdmission>(kConnectionLimit, kConnectionsPerClient)});
  return true;
}

void TMetricsServer::Accept() {
  std::vector<pollfd> polled;
  for (const TListener& listener : Listeners) polled.push_back({listener.Fd, POLLIN, 0});
  polled.push_back({WakeFd, POLLIN, 0});
  for (;;) {
    if (::poll(polled.data(), nfds_t(polled.size()), -1) < 0 && errno != EINTR) return;
    if (polled.back().revents != 0) return;
    for (std::size_t i = 0; i < Listeners.size(); ++i)
      if (polled[i].revents != 0) AcceptFrom(Listeners[i]);
  }
}

void TMetricsServer::AcceptFrom(TListener& listener) {
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener.Fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Log.Note(std::string("http: cannot accept a connection: ") + std::strerror(errno));
        // The queue stays full; without a pause the loop would spin until a descriptor is free.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    const std::string client = PeerAddress(reinterpret_cast<const sockaddr*>(&peer));
    if (!listener.Admission->Admit(fd, client, peer, std::chrono::steady_clock::now())) {
      ::close(fd);
      continue;
    }
    // On failure the library has closed the socket already.
    if (MHD_add_connection(Daemon, fd, reinterpret_cast<const sockaddr*>(&peer), length) != MHD_YES)
      listener.Admission->Gone(fd);
  }
}

void TMetricsServer::Sweep() {
  std::unique_lock lock(SweepMutex);
  while (!SweepWake.wait_for(lock, std::chrono::seconds(1), [this] { return Stopping; })) {
    Watch.CutOverdue(std::chrono::steady_clock::now());
    Log.Tick();
  }
}

void TMetricsServer::Stop() {
  if (WakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(WakeFd, &one, sizeof one);
  }
  if (Acceptor.joinable()) Acceptor.join();
  {
    const std::lock_guard lock(SweepMutex);
    Stopping = true;
  }
  SweepWake.notify_all();
  if (Sweeper.joinable()) Sweeper.join();
  // Every connection waiting for a password check is resumed, as the library needs before it stops.
  Checks.Stop();
  if (Daemon) MHD_stop_daemon(Daemon);
  Daemon = nullptr;
  for (const TListener& listener : Listeners) ::close(listener.Fd);
  Listeners.clear();
  if (WakeFd >= 0) ::close(WakeFd);
  WakeFd = -1;
  Log.Flush();
}

void TMetricsServer::Publish(TMetricsPage metrics) {
  auto text = std::make_shared<const TMetricsPage>(std::move(metrics));
  {
    const std::lock_guard lock(Mutex);
    Metrics = text;
  }
  Packer.Offer(std::move(text));
}

std::shared_ptr<const TMetricsPage> TMetricsServer::Published() const {
  const std::lock_guard lock(Mutex);
  return Metrics;
}
