// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceModel.h"

#include <netinet/in.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>

namespace sim {

// Many devices behind one socket: each has its own address (made local to the simulator's
// network namespace by a route), MAC, settings and readings.
struct FleetOptions {
  int Count = 0;
  Ip First{10, 77, 0, 1};  // addresses count up from here, skipping .0 and .255 (see WholeSegment)
  Ip Gateway{10, 77, 15, 254};
  Ip Mask{255, 255, 240, 0};
  // Every host address of First's /16 is a device's, .0 and .255 of each /24 included: only the
  // segment's own network and broadcast addresses are skipped. Needed past SmallFleetLimit devices.
  bool WholeSegment = false;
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
  // The first device's own firmware text and server name, in place of the template's.
  std::optional<FirmwareBytes> FirstFirmware;
  std::optional<std::string> FirstServerName;
  std::string ControlPath;  // a test's changes while it runs (Control.h); empty for none
};

// The most devices the default /20 holds with .0 and .255 skipped (16 x 254); a larger fleet
// takes a whole /16 (WholeSegment).
inline constexpr int SmallFleetLimit = 4064;
// A whole /16 less its network and broadcast addresses.
inline constexpr int LargestFleet = 65534;

// Widens `options` to a whole /16 when its count needs it. Empty on success, else why the
// fleet cannot start at options.First.
std::string FitFleet(FleetOptions& options);

// Frame received: its bytes, sender, and the address it was sent to.
using FrameLog = std::function<void(const Bytes& frame, const sockaddr_in& from, const in_addr& to)>;

// Serves the fleet on `socket` (bound, with IP_PKTINFO on) until `stop` is set; calls `ready`
// once the fleet is built.
int RunFleet(int socket, const FleetOptions& options, const FrameLog& log, const volatile std::sig_atomic_t& stop,
             const std::function<void()>& ready);

}  // namespace sim
