// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/MetricsServer.h"

#include "exporter/core/MetricsText.h"
#include "exporter/core/ProcessFigures.h"
#include "exporter/http/HttpGzip.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Connections one listening address keeps at once, and from one client address: Prometheus keeps
// one or two, a person with a browser a few; the rest of the slots stay free for everyone else.
constexpr unsigned kConnectionLimit = 512;
constexpr unsigned kConnectionsPerClient = 16;
// A silent connection is closed after this, and so is one that has not sent a whole request.
constexpr unsigned kIdleSeconds = 10;
constexpr auto kRequestDeadline = std::chrono::seconds(kIdleSeconds);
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
constexpr const char* kAllowed = "GET, HEAD";

// Marks, in the library's per-request slot, a scrape that counts as in flight until it is done.
char kCountedScrape;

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
  if (status == MHD_HTTP_SERVICE_UNAVAILABLE) MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "1");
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

// The client's address without its port: what a pause after a failed password is kept by.
std::string ClientAddress(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  char text[INET6_ADDRSTRLEN] = "";
  if (info && info->client_addr) {
    const sockaddr* address = info->client_addr;
    if (address->sa_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    else if (address->sa_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  }
  return text;
}

}  // namespace

struct TMetricsServer::TCallbacks {
  static MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                           const char* version, const char*, size_t*, void** request) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    server.Watch.RequestArrived(connection);
    // HTTP/1.1 makes Host mandatory; libmicrohttpd leaves the refusal to us.
    if (std::string_view(version) == MHD_HTTP_VERSION_1_1 &&
        !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
      return Send(connection, MHD_HTTP_BAD_REQUEST, FixedText(kBadRequest), kTextType);
    // Who asks comes before what is asked: a stranger learns nothing, not even which paths exist.
    if (server.Settings.Web.Tls() && !ClientCertificateAccepted(connection, server.Settings.Web.ClientAuth))
      return Send(connection, MHD_HTTP_FORBIDDEN, FixedText(kForbidden), kTextType);
    if (server.Auth.Enabled() && !Authorized(server, connection))
      return Send(connection, MHD_HTTP_UNAUTHORIZED, FixedText(kUnauthorized), kTextType);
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
    return Scrape(server, connection, request);
  }

  static bool Authorized(TMetricsServer& server, MHD_Connection* connection) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    const bool allowed = user && password && server.Auth.Allows(user, password, ClientAddress(connection));
    MHD_free(user);
    MHD_free(password);
    return allowed;
  }

  static MHD_Result Scrape(TMetricsServer& server, MHD_Connection* connection, void** request) {
    const int limit = server.Settings.MaxRequests;
    if (limit > 0 && server.InFlight.fetch_add(1) >= limit) {
      server.InFlight.fetch_sub(1);
      return Send(connection, MHD_HTTP_SERVICE_UNAVAILABLE, FixedText(kBusy), kTextType);
    }
    if (limit > 0) *request = &kCountedScrape;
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
    return Send(connection, MHD_HTTP_OK, response, kMetricsContentType);
  }

  static void Completed(void* cls, MHD_Connection* connection, void** request, MHD_RequestTerminationCode) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    if (*request == &kCountedScrape) server.InFlight.fetch_sub(1);
    *request = nullptr;
    server.Watch.AnswerSent(connection, std::chrono::steady_clock::now());
  }

  static void Connection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto& server = *static_cast<TMetricsServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) return server.Watch.Closed(connection);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) server.Watch.Opened(connection, info->connect_fd, std::chrono::steady_clock::now());
  }

  static void Logger(void* cls, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line(text);
    // The library quotes its whole error page; the status code before it says enough.
    if (const std::size_t page = line.find(" ('<html>"); page != std::string::npos) {
      const std::size_t after = line.find("')", page);
      line.erase(page, after == std::string::npos ? std::string::npos : after + 2 - page);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<TMetricsServer*>(cls)->Log.Note("http: " + line);
  }
};

TMetricsServer::TMetricsServer(TServerSettings settings, const TReadiness& readiness)
    : Settings(std::move(settings)),
      Readiness(readiness),
      BuildInfo(RenderBuildInfo(Settings.Version, Settings.Revision)),
      Auth(Settings.Web.Users),
      Log(kLogPeriod, [](const std::string& line) { std::fprintf(stderr, "velmora-exporter: %s\n", line.c_str()); }),
      Watch(kRequestDeadline) {}

TMetricsServer::~TMetricsServer() { Stop(); }

bool TMetricsServer::Start(std::string& error) {
  for (const TListenAddress& address : Settings.Listen) {
    if (!StartOne(address, error)) {
      Stop();
      return false;
    }
  }
  Stopping = false;
  Sweeper = std::thread([this] { Sweep(); });
  return true;
}

bool TMetricsServer::StartOne(const TListenAddress& listen, std::string& error) {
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
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  // The inter-thread channel wakes the server's thread at once on stop; without it, the thread
  // sleeps out its poll time-out when the connection limit has taken the listening socket off its list.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
  if (v6) flags |= MHD_USE_IPv6;
  if (Settings.Web.Tls()) flags |= MHD_USE_TLS;
  const TWebConfig& web = Settings.Web;
  const bool trust = web.Tls() && !web.ClientCaPem.empty();
  MHD_OptionItem tls[] = {
      {web.Tls() ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char*>(web.CertPem.c_str())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(web.KeyPem.c_str())},
      {trust ? MHD_OPTION_HTTPS_MEM_TRUST : MHD_OPTION_END, 0, const_cast<char*>(web.ClientCaPem.c_str())},
      {MHD_OPTION_END, 0, nullptr},
  };
  MHD_Daemon* daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &TCallbacks::Answer, this,  //
                                        MHD_OPTION_EXTERNAL_LOGGER, &TCallbacks::Logger,
                                        this,                          // first, or earlier options log to stderr
                                        MHD_OPTION_LISTEN_SOCKET, fd,  //
                                        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,                //
                                        MHD_OPTION_PER_IP_CONNECTION_LIMIT, kConnectionsPerClient,    //
                                        MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,                  //
                                        MHD_OPTION_NOTIFY_COMPLETED, &TCallbacks::Completed, this,    //
                                        MHD_OPTION_NOTIFY_CONNECTION, &TCallbacks::Connection, this,  //
                                        MHD_OPTION_ARRAY, tls,                                        //
                                        MHD_OPTION_END);
  if (!daemon) {
    error = "cannot start the HTTP" + std::string(web.Tls() ? "S" : "") + " server on " + ListenText(listen);
    ::close(fd);
    return false;
  }
  Daemons.push_back(daemon);
  return true;
}

void TMetricsServer::Sweep() {
  std::unique_lock lock(SweepMutex);
  while (!SweepWake.wait_for(lock, std::chrono::seconds(1), [this] { return Stopping; })) {
    Watch.CutOverdue(std::chrono::steady_clock::now());
    Log.Tick();
  }
}

void TMetricsServer::Stop() {
  {
    const std::lock_guard lock(SweepMutex);
    Stopping = true;
  }
  SweepWake.notify_all();
  if (Sweeper.joinable()) Sweeper.join();
  for (MHD_Daemon* daemon : Daemons) MHD_stop_daemon(daemon);
  Daemons.clear();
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
