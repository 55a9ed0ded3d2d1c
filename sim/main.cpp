// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-device: a stand-in for the temperature-monitoring device, answering on UDP.
#include "Datagram.h"
#include "DeviceModel.h"
#include "FleetSim.h"
#include "common/ExitStatus.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

const char* const kUsage = R"(Usage: velmora-device [options]
Answers the Velmora protocol on UDP as a device would, to whoever asked.

  --bind ADDRESS       local address to listen on (default 0.0.0.0)
  --port PORT          UDP port (default 3333)
  --ip ADDRESS         the device address it reports (default: the bind address, or 192.168.77.10)
  --delay MS           wait this long before each reply (default 0)
  --reboot-ms MS       silence after Save&Reboot before the stored settings are announced (default 500)
  --sensors N          temperature sensors to report, 0 to 255 (default 2)
  --negative           report temperatures below zero
  --loss FRACTION      drop this share of replies, 0 to 1 (default 0)
  --seed N             seed for --loss (default 1)
  --interval MINUTES   reporting interval it reports, 0 to 255 (default 1)
  --no-interval-record leave the interval record out of the discovery reply, so that the
                       tool keeps polling at its start-up pace (10 s) instead of every minute
  --log FILE           append every frame received to FILE, as hex, one a line
  --log-detail         add the sender and the destination address to each log line
  --help               show this text
  --version            print the version
Fleet mode (one socket answers for many devices, each from its own address, which the network
must route to this host and make local, e.g. "ip route add local 10.77.0.0/20 dev lo"):
  --fleet N            stand for N devices (at most 65534), addresses counting up from
                       --fleet-first in its /20, skipping .0 and .255; past 4064 devices
                       they take every host address of its /16 (route the /16 then), and
                       report mask 255.255.0.0 and gateway .255.254 unless told otherwise
  --fleet-first ADDRESS the first device's address (default 10.77.0.1); MACs are 0277IIxxxxxx
  --fleet-id N         II in those MACs, 0 to 255 (default 0), so that several simulators'
                       fleets on one network do not share MACs
  --fleet-gateway ADDRESS, --fleet-mask MASK
                       the gateway and mask the devices report (default 10.77.15.254, 255.255.240.0)
  --silent FRACTION    this share of the devices never answers
  --mute FRACTION      this share answers discovery and --mute-after polls, then no more polls
  --mute-after N       polls a muted device still answers (default 0)
  --mute-polls N       polls a muted device then leaves unanswered before it answers again
                       (default: all of them)
  --late FRACTION      this share answers everything --late-ms late
  --late-ms MS         (default 1500)
  --shared-address N   N pairs of devices answer from one address each (the last devices)
)";

bool ParseIp(const char* text, sim::Ip& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  std::memcpy(ip.data(), &a.s_addr, 4);
  return true;
}

long Number(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) {
    std::fprintf(stderr, "velmora-device: %s must be a number from %ld to %ld, not '%s'\n", what, low, high, text);
    std::exit(kExitBadArguments);
  }
  return v;
}

std::string Hex(const sim::Bytes& bytes) {
  std::string out;
  char b[3];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "0.0.0.0";
  std::string reported;
  int port = 3333;
  long delayMs = 0;
  long rebootMs = 500;
  double loss = 0;
  unsigned seed = 1;
  bool detail = false;
  FILE* log = nullptr;
  sim::Settings settings;
  sim::Options options;
  sim::FleetOptions fleet;
  auto share = [](const char* text, const char* what) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!*text || *end || v < 0 || v > 1) {
      std::fprintf(stderr, "velmora-device: %s must lie between 0 and 1, not '%s'\n", what, text);
      std::exit(kExitBadArguments);
    }
    return v;
  };

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "velmora-device: %s needs a value\n", name);
        std::exit(kExitBadArguments);
      }
      return argv[++i];
    };
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::puts("velmora-device " VELMORA_VERSION);
      return kExitOk;
    } else if (a == "--bind") {
      bind = value("--bind");
    } else if (a == "--port") {
      port = static_cast<int>(Number(value("--port"), 1, 65535, "--port"));
    } else if (a == "--ip") {
      reported = value("--ip");
    } else if (a == "--delay") {
      delayMs = Number(value("--delay"), 0, 600000, "--delay");
    } else if (a == "--reboot-ms") {
      rebootMs = Number(value("--reboot-ms"), 0, 600000, "--reboot-ms");
    } else if (a == "--sensors") {
      options.Sensors = static_cast<int>(Number(value("--sensors"), 0, 255, "--sensors"));
    } else if (a == "--negative") {
      options.Negative = true;
    } else if (a == "--loss") {
      loss = std::atof(value("--loss"));
      if (loss < 0 || loss > 1) {
        std::fprintf(stderr, "velmora-device: --loss must lie between 0 and 1\n");
        return kExitBadArguments;
      }
    } else if (a == "--seed") {
      seed = static_cast<unsigned>(Number(value("--seed"), 0, 1L << 30, "--seed"));
    } else if (a == "--interval") {
      settings.IntervalMinutes = static_cast<std::uint8_t>(Number(value("--interval"), 0, 255, "--interval"));
    } else if (a == "--no-interval-record") {
      options.IntervalInDiscovery = false;
    } else if (a == "--log") {
      const char* path = value("--log");
      log = std::fopen(path, "a");
      if (!log) {
        std::fprintf(stderr, "velmora-device: cannot open log file %s\n", path);
        return kExitBadArguments;
      }
    } else if (a == "--fleet") {
      fleet.Count = static_cast<int>(Number(value("--fleet"), 1, sim::LargestFleet, "--fleet"));
    } else if (a == "--fleet-first" || a == "--fleet-gateway" || a == "--fleet-mask") {
      const char* text = value(a.c_str());
      sim::Ip& ip = a == "--fleet-first" ? fleet.First : a == "--fleet-gateway" ? fleet.Gateway : fleet.Mask;
      if (!ParseIp(text, ip)) {
        std::fprintf(stderr, "velmora-device: '%s' is not an IPv4 address\n", text);
        return kExitBadArguments;
      }
    } else if (a == "--fleet-id") {
      fleet.MacId = static_cast<std::uint8_t>(Number(value("--fleet-id"), 0, 255, "--fleet-id"));
    } else if (a == "--silent") {
      fleet.Silent = share(value("--silent"), "--silent");
    } else if (a == "--mute") {
      fleet.Mute = share(value("--mute"), "--mute");
    } else if (a == "--mute-after") {
      fleet.MuteAfter = static_cast<int>(Number(value("--mute-after"), 0, 1L << 30, "--mute-after"));
    } else if (a == "--mute-polls") {
      fleet.MutePolls = static_cast<int>(Number(value("--mute-polls"), 0, 1L << 30, "--mute-polls"));
    } else if (a == "--late") {
      fleet.Late = share(value("--late"), "--late");
    } else if (a == "--late-ms") {
      fleet.LateMs = Number(value("--late-ms"), 0, 600000, "--late-ms");
    } else if (a == "--shared-address") {
      fleet.SharedPairs = static_cast<int>(Number(value("--shared-address"), 0, 30000, "--shared-address"));
    } else if (a == "--log-detail") {
      detail = true;
    } else {
      std::fprintf(stderr, "velmora-device: unknown option '%s' (see --help)\n", a.c_str());
      return kExitBadArguments;
    }
  }
  if (reported.empty()) reported = bind == "0.0.0.0" ? "192.168.77.10" : bind;
  if (!ParseIp(reported.c_str(), settings.Address)) {
    std::fprintf(stderr, "velmora-device: '%s' is not an IPv4 address\n", reported.c_str());
    return kExitBadArguments;
  }

  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, bind.c_str(), &local.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "velmora-device: cannot listen on %s:%d: %s\n", bind.c_str(), port, std::strerror(errno));
    return kExitFailed;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  timeval tick{0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);

  // Said once every device can answer: a fleet of tens of thousands takes a moment to build.
  const auto listening = [&] {
    std::printf("velmora-device listening on %s:%d\n", bind.c_str(), port);
    std::fflush(stdout);
  };

  const sim::FrameLog logFrame = [&](const sim::Bytes& frame, const sockaddr_in& from, const in_addr& to) {
    if (!log) return;
    std::string line = Hex(frame);
    if (detail) {
      char src[INET_ADDRSTRLEN], dst[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
      inet_ntop(AF_INET, &to, dst, sizeof dst);
      line += " " + std::string(src) + ":" + std::to_string(ntohs(from.sin_port)) + " " + dst;
    }
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };

  if (fleet.Count > 0) {
    if (const std::string why = sim::FitFleet(fleet); !why.empty()) {
      std::fprintf(stderr, "velmora-device: %s\n", why.c_str());
      return kExitBadArguments;
    }
    fleet.Template = settings;
    fleet.Device = options;
    fleet.DelayMs = delayMs;
    fleet.RebootMs = rebootMs;
    fleet.Loss = loss;
    fleet.Seed = seed;
    const int status = sim::RunFleet(s, fleet, logFrame, g_stop, listening);
    if (log) std::fclose(log);
    return status;
  }

  sim::Device device(settings, options);
  std::mt19937 random(seed);
  listening();
  std::uniform_real_distribution<double> chance(0, 1);
  std::uint8_t buffer[65536];

  while (!g_stop) {
    const auto got = sim::ReceiveDatagram(s, buffer, sizeof buffer, 0);
    if (!got) continue;
    const sim::Bytes& frame = got->Frame;
    sockaddr_in from = got->From;
    logFrame(frame, from, got->To);

    sim::Reaction reaction = device.Handle(frame);
    if (reaction.Reboot) {
      std::this_thread::sleep_for(std::chrono::milliseconds(rebootMs));
      reaction.Reply = device.Reboot();
    }
    if (!reaction.Reply || (loss > 0 && chance(random) < loss)) continue;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    sendto(s, reaction.Reply->data(), reaction.Reply->size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
  if (log) std::fclose(log);
  return kExitOk;
}
