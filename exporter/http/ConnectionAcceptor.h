// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/http/ConnectionAdmission.h"
#include "exporter/http/HttpOptions.h"

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The listening sockets and one thread that accepts on all of them, ahead of the HTTP library:
// each connection is admitted or closed by its listening address's TConnectionAdmission, then
// handed over. The library's own accepting takes whoever comes first and stops taking anyone once
// its slots are full; this lets a newcomer in by shutting down the connection that holds a slot
// least fairly.
class TConnectionAcceptor {
 public:
  // Hands an admitted connection to the HTTP library; false when the library refused it (and
  // closed it).
  using THandOver = std::function<bool(int fd, const sockaddr_storage& peer, socklen_t length)>;
  // What the accepting thread has to say, such as a refused accept.
  using TNote = std::function<void(const std::string& line)>;

  TConnectionAcceptor(std::size_t limit, std::size_t perClient, TNote note);
  TConnectionAcceptor(const TConnectionAcceptor&) = delete;
  TConnectionAcceptor& operator=(const TConnectionAcceptor&) = delete;
  ~TConnectionAcceptor();

  // Binds and listens; empty, or why it cannot.
  std::string Listen(const TListenAddress& address);
  std::size_t Listening() const { return Listeners.size(); }
  // Starts the accepting thread; false when it cannot.
  bool Start(THandOver handOver);
  // The connection is closed, or about to be (before its socket is): its slot is free.
  void Gone(int fd);
  // Ends the thread and closes the listening sockets; Gone may still be called.
  void Stop();

  // A client's address without its port: what its shares are kept by.
  static std::string AddressText(const sockaddr* address);

 private:
  struct TListener {
    int Fd = -1;
    std::unique_ptr<TConnectionAdmission> Admission;
  };
  void Run();
  void AcceptFrom(TListener& listener);

  const std::size_t Limit;
  const std::size_t PerClient;
  TNote Note;
  THandOver HandOver;
  std::vector<TListener> Listeners;
  int WakeFd = -1;  // tells the thread to end
  std::thread Thread;
};
