// SPDX-License-Identifier: GPL-3.0-or-later
#include "FleetSim.h"

#include "Control.h"
#include "Datagram.h"
#include "common/ExitStatus.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

namespace sim {
namespace {

using Clock = std::chrono::steady_clock;

std::uint32_t ToHost(const Ip& ip) {
  return std::uint32_t(ip[0]) << 24 | std::uint32_t(ip[1]) << 16 | std::uint32_t(ip[2]) << 8 | ip[3];
}
Ip FromHost(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// The mask used in place of options.Mask once WholeSegment is set, whatever Mask the devices
// report.
constexpr std::uint32_t kSlash16 = 0xFFFF0000;

// Addresses no device takes: the segment's network and broadcast, and in a small fleet also
// .0 and .255 of every /24, as networks numbered by /24s leave them.
bool Skipped(std::uint32_t address, const FleetOptions& options) {
  const std::uint32_t mask = options.WholeSegment ? kSlash16 : ToHost(options.Mask);
  const std::uint32_t host = address & ~mask;
  if (host == 0 || host == ~mask) return true;
  return !options.WholeSegment && ((address & 0xFF) == 0 || (address & 0xFF) == 0xFF);
}

// The three flags are the shares drawn once in the constructor; PollsSeen counts the poll frames a
// muted device has received, answered or not.
struct FleetDevice {
  Device Model;
  bool Silent = false;
  bool Mute = false;
  bool Late = false;
  int PollsSeen = 0;
};

// Order breaks ties between events due at the same instant, so they run in the order they were
// scheduled; operator> with std::greater makes Events a min-heap on (At, Order).
struct Scheduled {
  Clock::time_point At;
  std::uint64_t Order;
  std::function<void()> Run;
  bool operator>(const Scheduled& other) const { return std::tie(At, Order) > std::tie(other.At, other.Order); }
};

class Fleet {
 public:
  Fleet(int socket, const FleetOptions& options) : Socket(socket), Opts(options), Random(options.Seed) {
    std::uint32_t next = ToHost(options.First);
    std::vector<std::uint32_t> addresses;
    addresses.reserve(std::size_t(options.Count));
    for (int i = 0; i < options.Count; ++i) {
      while (Skipped(next, options)) ++next;
      addresses.push_back(next++);
    }
    // The last devices pair up on one address each.
    for (int p = 0; p < options.SharedPairs && 2 * p + 1 < options.Count; ++p)
      addresses[std::size_t(options.Count - 1 - 2 * p)] = addresses[std::size_t(options.Count - 2 - 2 * p)];

    // Drawn for each device in index order before the shuffle below, so a fleet's offsets, phases
    // and shares all follow from Seed and Count.
    std::uniform_real_distribution<double> spread(-3.0, 3.0), phase(0, 6.28);
    for (int i = 0; i < options.Count; ++i) {
      Settings s = options.Template;
      s.Address = FromHost(addresses[std::size_t(i)]);
      s.Gateway = options.Gateway;
      s.Mask = options.Mask;
      s.Dns = options.Gateway;
      // Numbering from 1 gives device 0 the MAC 02:77:II:00:00:01, where II is MacId; the last
      // three bytes hold counts up to 65534.
      const auto n = static_cast<std::uint32_t>(i + 1);
      s.Mac = {0x02, 0x77, options.MacId, std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
      // Devices 9, 19, 29 and so on report this firmware text; device 0 never does, so
      // FirstFirmware below is never overwritten.
      if (i % 10 == 9) s.Firmware = {'1', '.', '0', '6'};
      if (i == 0 && options.FirstFirmware) s.Firmware = *options.FirstFirmware;
      if (i == 0 && options.FirstServerName) {
        s.ServerByName = true;
        s.ServerName = *options.FirstServerName;
      }
      Options o = options.Device;
      o.Offset = spread(Random);
      o.Phase = phase(Random);
      Devices.push_back({Device(s, o)});
    }
    // Disjoint shares, drawn once from the seed.
    std::vector<int> order(std::size_t(options.Count));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), Random);
    // `at` lives on across the three calls, so the silent, mute and late devices take consecutive
    // runs of the shuffled order and never overlap. Example: Count 100, Silent 0.1, Mute 0.2 gives
    // 10 silent, then 20 mute. lround rounds half away from zero (0.05 x 30 = 1.5 gives 2), and a
    // total above the fleet stops at its end.
    auto take = [&, at = std::size_t(0)](double share, bool FleetDevice::*flag) mutable {
      const auto count = static_cast<std::size_t>(std::lround(share * options.Count));
      for (std::size_t k = 0; k < count && at < order.size(); ++k) Devices[std::size_t(order[at++])].*flag = true;
    };
    take(options.Silent, &FleetDevice::Silent);
    take(options.Mute, &FleetDevice::Mute);
    take(options.Late, &FleetDevice::Late);
    Reindex();
  }

  void Serve(const FrameLog& log, const volatile std::sig_atomic_t& stop) {
    std::uint8_t buffer[2048];
    std::optional<ControlFile> control;
    if (!Opts.ControlPath.empty()) control.emplace(Opts.ControlPath, Opts.Device.Sensors);
    while (!stop) {
      if (control)
        if (const std::optional<Controls> changes = control->Poll()) Change(*changes);
      // Without pending events the wait is 200 ms, so stop and the control file are checked at
      // least that often. The +1 keeps poll from waking just before an event is due: 49.6 ms left
      // truncates to 49 and waits 50. Overdue events clamp to 0.
      int waitMs = 200;
      if (!Events.empty())
        waitMs = static_cast<int>(std::clamp<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Events.top().At - Clock::now()).count() + 1, 0, 200));
      pollfd watch{Socket, POLLIN, 0};
      ::poll(&watch, 1, waitMs);
      // Drains every queued datagram without blocking, so a burst is answered in one pass instead
      // of one datagram per poll.
      for (;;) {
        const auto got = ReceiveDatagram(Socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (!got) break;
        if (log) log(got->Frame, got->From, got->To);
        Dispatch(got->Frame, got->From, ntohl(got->To.s_addr));
      }
      // Run is copied before pop because pop destroys the element holding it.
      while (!Events.empty() && Events.top().At <= Clock::now()) {
        auto run = Events.top().Run;
        Events.pop();
        run();
      }
    }
  }

 private:
  // Maps each stored address to the indices of the devices holding it; a vector because shared
  // pairs put two devices on one address. Rebuilt after every reboot, since stored settings may
  // move a device to another address.
  void Reindex() {
    ByAddress.clear();
    for (std::size_t i = 0; i < Devices.size(); ++i)
      ByAddress[ToHost(Devices[i].Model.StoredSettings().Address)].push_back(i);
  }

  // Every device gets its changes, or none: the file holds all that is changed.
  void Change(const Controls& changes) {
    // A device the file does not name gets an empty Control, which undoes whatever an earlier file
    // changed.
    for (FleetDevice& d : Devices) {
      const auto it = changes.find(d.Model.StoredSettings().Mac);
      d.Model.Change(it == changes.end() ? Control{} : it->second);
    }
  }

  void Dispatch(const Bytes& frame, const sockaddr_in& from, std::uint32_t to) {
    const auto found = ByAddress.find(to);
    if (found != ByAddress.end()) {
      for (const std::size_t i : found->second) Handle(i, frame, from);
    } else if (to == INADDR_BROADCAST || (to & 0xFF) == 0xFF) {
      for (std::size_t i = 0; i < Devices.size(); ++i) Handle(i, frame, from);
    }
  }

  void Handle(std::size_t i, const Bytes& frame, const sockaddr_in& from) {
    FleetDevice& d = Devices[i];
    const Answering answers = d.Model.Changed().Answers;
    if (answers == Answering::Never) return;
    const bool drawn = answers == Answering::AsDrawn;  // the shares drawn at the start hold
    if (drawn && d.Silent) return;
    // A muted device still answers discovery, so it is found, then leaves polls unanswered for a while.
    if (drawn && d.Mute && frame.size() >= 3 && frame[2] == 9) {
      const int poll = d.PollsSeen++;
      if (poll >= Opts.MuteAfter && poll - Opts.MuteAfter < Opts.MutePolls) return;
    }
    Reaction reaction = d.Model.Handle(frame);
    // Nothing is sent now. After RebootMs the stored settings take effect, the address map is
    // rebuilt so the new address is heard, and the announcement goes to whoever asked. It is
    // neither delayed nor dropped by Loss.
    if (reaction.Reboot) {
      Schedule(Opts.RebootMs, [this, i, from] {
        Bytes announcement = Devices[i].Model.Reboot();
        Reindex();
        Reply(i, announcement, from);
      });
      return;
    }
    // Loss and lateness apply only to devices answering as drawn; Always bypasses both.
    if (!reaction.Reply || (drawn && Opts.Loss > 0 && Chance(Random) < Opts.Loss)) return;
    // Example: DelayMs 100 on a late device with LateMs 1500 sends the reply 1600 ms later.
    const long delay = Opts.DelayMs + (drawn && d.Late ? Opts.LateMs : 0);
    if (delay > 0)
      Schedule(delay, [this, i, from, reply = *reaction.Reply] { Reply(i, reply, from); });
    else
      Reply(i, *reaction.Reply, from);
  }

  // From the device's own address: the kernel takes it as local through the test bed's route.
  void Reply(std::size_t i, const Bytes& reply, const sockaddr_in& to) {
    // IP_PKTINFO's ipi_spec_dst sets the source address of this one datagram, which lets every
    // device answer from its own address although all share one socket.
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec io{const_cast<std::uint8_t*>(reply.data()), reply.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // The address is read at send time, so a reboot announcement leaves from the address the
    // device has just taken.
    info.ipi_spec_dst.s_addr = htonl(ToHost(Devices[i].Model.StoredSettings().Address));
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ::sendmsg(Socket, &msg, 0);
  }

  void Schedule(long ms, std::function<void()> run) {
    Events.push({Clock::now() + std::chrono::milliseconds(ms), NextOrder++, std::move(run)});
  }

  int Socket;
  FleetOptions Opts;
  std::mt19937 Random;
  std::uniform_real_distribution<double> Chance{0, 1};
  std::vector<FleetDevice> Devices;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> ByAddress;
  std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> Events;
  std::uint64_t NextOrder = 0;
};

}  // namespace

std::string FitFleet(FleetOptions& options) {
  if (options.Count > LargestFleet) return "a fleet holds at most " + std::to_string(LargestFleet) + " devices";
  if (options.Count <= SmallFleetLimit) return {};
  const std::uint32_t first = ToHost(options.First);
  options.WholeSegment = true;
  // The /20's mask and gateway would leave most of the fleet off its own segment; ones the user
  // chose stay.
  const FleetOptions defaults;
  // A mask or gateway is replaced only while it still equals FleetOptions' default, so values the
  // user chose stay.
  if (options.Mask == defaults.Mask) options.Mask = FromHost(kSlash16);
  if (options.Gateway == defaults.Gateway) options.Gateway = FromHost((first & kSlash16) | 0xFFFE);
  // The devices count up from First and must all fit before the segment's broadcast address.
  const std::uint32_t room = 0xFFFE - std::max<std::uint32_t>(first & 0xFFFF, 1) + 1;
  if (std::uint32_t(options.Count) > room)
    return std::to_string(options.Count) + " devices do not fit in the /16 from the first address on (" +
           std::to_string(room) + " do)";
  return {};
}

int RunFleet(int socket, const FleetOptions& options, const FrameLog& log, const volatile std::sig_atomic_t& stop,
             const std::function<void()>& ready) {
  // 4 MiB buffers let the kernel queue a large fleet's burst of datagrams instead of dropping
  // them.
  const int buffer = 4 * 1024 * 1024;
  ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  // The whole fleet is built before ready runs, so the "listening" line means every device can
  // answer.
  Fleet fleet(socket, options);
  ready();
  fleet.Serve(log, stop);
  return kExitOk;
}

}  // namespace sim
