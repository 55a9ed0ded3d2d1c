// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ConnectionAcceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// Connections taken from one listening socket before the others get their turn.
constexpr int kAcceptBurst = 64;
// The kernel's send buffer of each connection, fixed rather than grown up to megabytes, so that
// hundreds of clients that do not read cannot pin much memory; a LAN fills it faster than needed.
constexpr int kSendBufferBytes = 128 * 1024;

std::string Reason(const char* what, const TListenAddress& address) {
  return std::string(what) + " " + ListenText(address) + ": " + std::strerror(errno);
}

}  // namespace

TConnectionAcceptor::TConnectionAcceptor(std::size_t limit, std::size_t perClient, TNote note)
    : Limit(limit), PerClient(perClient), Note(std::move(note)) {}

TConnectionAcceptor::~TConnectionAcceptor() { Stop(); }

std::string TConnectionAcceptor::AddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address && address->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address && address->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

std::string TConnectionAcceptor::Listen(const TListenAddress& listen) {
  // Our own listening socket, so that a port in use is reported as such.
  sockaddr_storage address{};
  socklen_t length = 0;
  const bool v6 = listen.Host.find(':') != std::string::npos;
  const auto port = htons(static_cast<std::uint16_t>(listen.Port));
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = port;
    if (inet_pton(AF_INET6, listen.Host.c_str(), &a.sin6_addr) != 1) return "not an address: " + listen.Host;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = port;
    if (inet_pton(AF_INET, listen.Host.c_str(), &a.sin_addr) != 1) return "not an address: " + listen.Host;
    length = sizeof a;
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Reason("cannot make a socket for", listen);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted connections inherit it.
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
  // A long backlog: a burst of connections beyond it would make a scrape wait for a SYN retry.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    std::string why = Reason("cannot listen on", listen);
    ::close(fd);
    return why;
  }
  Listeners.push_back({fd, std::make_unique<TConnectionAdmission>(Limit, PerClient)});
  return {};
}

bool TConnectionAcceptor::Start(THandOver handOver) {
  HandOver = std::move(handOver);
  WakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (WakeFd < 0) return false;
  Thread = std::thread([this] { Run(); });
  return true;
}

void TConnectionAcceptor::Run() {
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

void TConnectionAcceptor::AcceptFrom(TListener& listener) {
  for (int taken = 0; taken < kAcceptBurst; ++taken) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener.Fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        Note(std::string("http: cannot accept a connection: ") + std::strerror(errno));
        // The queue stays full; without a pause the loop would spin until a descriptor is free.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return;
    }
    const std::string client = AddressText(reinterpret_cast<const sockaddr*>(&peer));
    const auto verdict = listener.Admission->Admit(fd, client, peer, std::chrono::steady_clock::now());
    if (verdict != TConnectionAdmission::TVerdict::Admitted) {
      ::close(fd);
      // Many people behind one NAT share an address, and see their pages reconnect: say why.
      Note("http: refused a connection from " + client +
           (verdict == TConnectionAdmission::TVerdict::ShareUsed
                ? ": that address holds " + std::to_string(PerClient) + " connections already"
                : ": all " + std::to_string(Limit) + " connections are taken"));
      continue;
    }
    if (!HandOver(fd, peer, length)) listener.Admission->Gone(fd);
  }
}

void TConnectionAcceptor::Gone(int fd) {
  // The number is one listening address's; the others do not know it, or hold it from a connection
  // that went unannounced, which is gone as well.
  for (TListener& listener : Listeners) listener.Admission->Gone(fd);
}

void TConnectionAcceptor::Stop() {
  if (WakeFd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(WakeFd, &one, sizeof one);
  }
  if (Thread.joinable()) Thread.join();
  // The admissions stay: the HTTP library may still report connections gone until it has stopped.
  for (TListener& listener : Listeners)
    if (listener.Fd >= 0) ::close(std::exchange(listener.Fd, -1));
  if (WakeFd >= 0) ::close(WakeFd);
  WakeFd = -1;
}
