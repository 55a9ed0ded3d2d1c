// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceModel.h"

#include <netinet/in.h>

#include <csignal>
#include <functional>

namespace sim {

// Many devices behind one socket: each has its own address (made local to the simulator's
// network namespace by a route), MAC, settings and readings.
struct FleetOptions {
  int Count = 0;
  Ip First{10, 77, 0, 1};  // addresses count up from here, skipping .0 and .255
  Ip Gateway{10, 77, 15, 254};
  Ip Mask{255, 255, 240, 0};
  std::uint8_t MacId = 0;  // the third byte of every device's MAC
  double Silent = 0;       // share of devices that never answer
  double Mute = 0;         // share that answers discovery and MuteAfter polls, then MutePolls no more
  int MuteAfter = 0;
  int MutePolls = 1 << 30;
  double Late = 0;  // share whose every reply comes LateMs late
  long LateMs = 1500;
  int SharedPairs = 0;  // pairs of devices that answer from one address (the last devices)
  long DelayMs = 0;     // every reply
  long RebootMs = 500;
  double Loss = 0;
  unsigned Seed = 1;
  Settings Template;
  Options Device;
};

// Frame received: its bytes, sender, and the address it was sent to.
using FrameLog = std::function<void(const Bytes& frame, const sockaddr_in& from, const in_addr& to)>;

// Serves the fleet on `socket` (bound, with IP_PKTINFO on) until `stop` is set.
int RunFleet(int socket, const FleetOptions& options, const FrameLog& log, const volatile std::sig_atomic_t& stop);

}  // namespace sim
