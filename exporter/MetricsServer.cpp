// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/MetricsServer.h"

#include "exporter/MetricsText.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Velmora exporter</title></head>\n"
    "<body><h1>Velmora exporter</h1>\n"
    "<p>The temperatures and states of the Velmora devices on this network, for Prometheus: "
    "<a href=\"/metrics\">/metrics</a></p>\n"
    "</body></html>\n";
constexpr std::string_view kNotFound = "Not Found\n";
constexpr std::string_view kBadRequest = "Bad Request\n";
constexpr std::string_view kNotAllowed = "Method Not Allowed\n";
constexpr const char* kAllowed = "GET, HEAD";

// Owns the response: it is destroyed right after queueing, since MHD_queue_response keeps its own
// reference. A null response, from a failed create, returns MHD_NO, which ends the connection. The
// Allow header is added only to 405 answers, as HTTP requires for that status.
MHD_Result Send(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* contentType) {
  if (!response) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, kAllowed);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

// With MHD_RESPMEM_PERSISTENT, libmicrohttpd sends straight from the buffer and never copies or
// frees it. This only suits text that lives as long as the program, such as the constants above.
MHD_Response* FixedText(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

// The response keeps the published text alive until libmicrohttpd has sent it.
MHD_Response* SharedText(std::shared_ptr<const std::string> text) {
  // A heap copy of the shared_ptr is the callback's context, and the free callback deletes it once
  // the response is done. So a later Publish can replace metrics_ while a scrape is still sending
  // the older text. If the create fails, the callback never runs, so the holder is deleted here.
  auto* holder = new std::shared_ptr<const std::string>(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      (*holder)->size(), const_cast<char*>((*holder)->data()),
      [](void* cls) { delete static_cast<std::shared_ptr<const std::string>*>(cls); }, holder);
  if (!response) delete holder;
  return response;
}

// Called by libmicrohttpd on its own thread, with cls being the server passed to MHD_start_daemon.
// The checks run in order: Host, then path, then method. So a POST to an unknown path gets 404,
// not 405.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                  const char*, size_t*, void**) {
  const auto& server = *static_cast<const TMetricsServer*>(cls);
  // HTTP/1.1 makes Host mandatory; libmicrohttpd leaves the refusal to us.
  if (std::string_view(version) == MHD_HTTP_VERSION_1_1 &&
      !MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
    return Send(connection, MHD_HTTP_BAD_REQUEST, FixedText(kBadRequest), "text/plain; charset=utf-8");
  const std::string_view path(url);
  // Only / and /metrics exist; any other path is refused before the method is even looked at.
  const bool known = path == "/" || path == "/metrics";
  if (!known) return Send(connection, MHD_HTTP_NOT_FOUND, FixedText(kNotFound), "text/plain; charset=utf-8");
  const std::string_view verb(method);
  if (verb != MHD_HTTP_METHOD_GET && verb != MHD_HTTP_METHOD_HEAD)
    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, FixedText(kNotAllowed), "text/plain; charset=utf-8");
  if (path == "/") return Send(connection, MHD_HTTP_OK, FixedText(kPage), "text/html; charset=utf-8");
  // Published() takes the latest text under the mutex, and the response then keeps it alive
  // without holding the lock.
  return Send(connection, MHD_HTTP_OK, SharedText(server.Published()), kMetricsContentType);
}

std::string Reason(const char* what, const std::string& host, int port) {
  return std::string(what) + " " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
}

}  // namespace

TMetricsServer::~TMetricsServer() { Stop(); }

bool TMetricsServer::Start(const std::string& host, int port, std::string& error) {
  // Our own listening socket, so that a port in use is reported as such.
  sockaddr_storage address{};
  socklen_t length = 0;
  // Any host with a colon is treated as IPv6. Only numeric addresses parse, so host names are
  // refused.
  const bool v6 = host.find(':') != std::string::npos;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    // The comma operator sets error and then returns false.
    if (inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return error = "not an address: " + host, false;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return error = "not an address: " + host, false;
    length = sizeof a;
  }
  // SOCK_CLOEXEC keeps the socket out of any child processes.
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return error = Reason("cannot make a socket for", host, port), false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // SO_REUSEADDR lets a restart bind while old connections linger; its result is not checked. The
  // listen backlog is 64.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0) {
    error = Reason("cannot listen on", host, port);
    ::close(fd);
    return false;
  }
  // The daemon serves on our bound socket through MHD_OPTION_LISTEN_SOCKET, so the port argument
  // of 0 is not used. It allows at most 128 connections and closes idle ones after 10 seconds.
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
  if (v6) flags |= MHD_USE_IPv6;
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Answer, this,  //
                             MHD_OPTION_LISTEN_SOCKET, fd,               //
                             MHD_OPTION_CONNECTION_LIMIT, 128u,          //
                             MHD_OPTION_CONNECTION_TIMEOUT, 10u,         //
                             MHD_OPTION_END);
  // When the daemon fails to start, the socket is closed here.
  if (!daemon_) {
    error = "cannot start the HTTP server on " + host + ":" + std::to_string(port);
    ::close(fd);
    return false;
  }
  return true;
}

void TMetricsServer::Stop() {
  // Clearing daemon_ makes a second Stop, such as the destructor's after an explicit Stop, do
  // nothing.
  if (daemon_) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

void TMetricsServer::Publish(std::string metrics) {
  // The string moves into its own shared block before the lock is taken, so the lock covers only a
  // pointer swap.
  auto text = std::make_shared<const std::string>(std::move(metrics));
  const std::lock_guard lock(mutex_);
  metrics_ = std::move(text);
}

std::shared_ptr<const std::string> TMetricsServer::Published() const {
  const std::lock_guard lock(mutex_);
  return metrics_;
}
