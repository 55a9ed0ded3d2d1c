// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-device: a stand-in for the temperature-monitoring device, answering on UDP.
#include "Control.h"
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
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace {

// Written only by the SIGTERM and SIGINT handlers; volatile sig_atomic_t is the type a handler may
// write. Both serve loops test it each turn.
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
  --firmware TEXT      the firmware text it reports: at most 4 bytes, padded with NUL bytes
  --server-name TEXT   the server name it reports, at most 255 bytes (the record's length byte)
                       In TEXT, \xNN stands for any byte and \\ for a backslash; in fleet mode
                       both are the first device's only.
  --control FILE       take changes from FILE while running, read again whenever it changes
                       (write a new file and rename it over the old one); one line each:
                         MAC celsius SENSOR VALUE   SENSOR (a number, or * for all) reads VALUE °C,
                                                    -2048 to 2047.9375
                         MAC silent                 it answers nothing, discovery included
                         MAC answer                 it answers everything at once, whatever
                                                    --silent, --mute, --late or --loss drew
                         MAC firmware TEXT          it reports this firmware text
                         MAC server-name TEXT       it reports this server name
                         # comment
                       MAC is 12 hexadecimal digits. The file holds every change in force: what
                       it no longer says is undone. A later line about the same thing wins. A
                       file with a bad line is refused whole (the changes in force stay). After
                       each reading FILE.ack says "applied" or "refused: WHY" on its first line,
                       then holds the text that was read.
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

// A value the command line cannot take: main says why and ends with status 2.
struct BadArgument {
  std::string Message;
};

// inet_pton stores the address in network order, first octet first in memory, which is Ip's byte
// order. On failure ip is left unchanged.
bool ParseIp(const char* text, sim::Ip& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, text, &a) != 1) return false;
  std::memcpy(ip.data(), &a.s_addr, 4);
  return true;
}

sim::Ip Address(const char* text) {
  sim::Ip ip{};
  if (!ParseIp(text, ip)) throw BadArgument{std::string("'") + text + "' is not an IPv4 address"};
  return ip;
}

// Rejects empty text, any trailing character ("12x" stops at 'x') and values outside [low, high];
// strtol skips leading spaces, so " 5" passes.
long Number(const char* text, long low, long high, const char* what) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high)
    throw BadArgument{std::string(what) + " must be a number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not '" + text + "'"};
  return v;
}

// The negated comparison also rejects NaN, since every comparison with NaN is false.
double Share(const char* text, const char* what) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (!*text || *end || !(v >= 0 && v <= 1))
    throw BadArgument{std::string(what) + " must lie between 0 and 1, not '" + text + "'"};
  return v;
}

// Any non-empty reason from UnescapeText becomes a BadArgument naming the option.
std::string Text(const char* text, std::size_t maxBytes, const char* what) {
  std::string bytes;
  if (const std::string why = sim::UnescapeText(text, maxBytes, bytes); !why.empty())
    throw BadArgument{std::string(what) + ": " + why};
  return bytes;
}

// Two uppercase hex digits per byte, with no separator: {0xEE, 0x0B} gives "EE0B". b holds two
// digits and the NUL.
std::string Hex(const sim::Bytes& bytes) {
  std::string out;
  char b[3];
  for (auto v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    out += b;
  }
  return out;
}

// What the command line asks for.
struct Arguments {
  bool Help = false;
  bool Version = false;
  std::string Bind = "0.0.0.0";
  std::string Reported;  // empty: from the bind address
  int Port = 3333;
  long DelayMs = 0;
  long RebootMs = 500;
  double Loss = 0;
  unsigned Seed = 1;
  std::string LogPath;
  bool Detail = false;
  std::string ControlPath;
  std::optional<sim::FirmwareBytes> Firmware;
  std::optional<std::string> ServerName;
  sim::Settings Settings;
  sim::Options Options;
  sim::FleetOptions Fleet;
};

// Throws BadArgument.
Arguments Parse(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    // Steps i past the value it hands back; an option given as the last word throws instead of
    // reading past argv.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) throw BadArgument{word + " needs a value"};
      return argv[++i];
    };
    // --help and --version return at once: later words go unchecked and the reported address is
    // never parsed.
    if (word == "--help") {
      a.Help = true;
      return a;
    } else if (word == "--version") {
      a.Version = true;
      return a;
    } else if (word == "--bind") {
      a.Bind = value();
    } else if (word == "--port") {
      a.Port = static_cast<int>(Number(value(), 1, 65535, "--port"));
    } else if (word == "--ip") {
      a.Reported = value();
    } else if (word == "--delay") {
      a.DelayMs = Number(value(), 0, 600000, "--delay");
    } else if (word == "--reboot-ms") {
      a.RebootMs = Number(value(), 0, 600000, "--reboot-ms");
    } else if (word == "--sensors") {
      a.Options.Sensors = static_cast<int>(Number(value(), 0, 255, "--sensors"));
    } else if (word == "--negative") {
      a.Options.Negative = true;
    } else if (word == "--loss") {
      a.Loss = Share(value(), "--loss");
    } else if (word == "--seed") {
      a.Seed = static_cast<unsigned>(Number(value(), 0, 1L << 30, "--seed"));
    } else if (word == "--interval") {
      a.Settings.IntervalMinutes = static_cast<std::uint8_t>(Number(value(), 0, 255, "--interval"));
    } else if (word == "--no-interval-record") {
      a.Options.IntervalInDiscovery = false;
    } else if (word == "--log") {
      a.LogPath = value();
    } else if (word == "--log-detail") {
      a.Detail = true;
    } else if (word == "--control") {
      a.ControlPath = value();
    } else if (word == "--firmware") {
      a.Firmware = sim::FirmwareOf(Text(value(), 4, "--firmware"));
    } else if (word == "--server-name") {
      a.ServerName = Text(value(), sim::kMaxServerNameBytes, "--server-name");
    } else if (word == "--fleet") {
      // The lower bound is 1, so Count > 0 later means fleet mode.
      a.Fleet.Count = static_cast<int>(Number(value(), 1, sim::LargestFleet, "--fleet"));
    } else if (word == "--fleet-first") {
      a.Fleet.First = Address(value());
    } else if (word == "--fleet-gateway") {
      a.Fleet.Gateway = Address(value());
    } else if (word == "--fleet-mask") {
      a.Fleet.Mask = Address(value());
    } else if (word == "--fleet-id") {
      a.Fleet.MacId = static_cast<std::uint8_t>(Number(value(), 0, 255, "--fleet-id"));
    } else if (word == "--silent") {
      a.Fleet.Silent = Share(value(), "--silent");
    } else if (word == "--mute") {
      a.Fleet.Mute = Share(value(), "--mute");
    } else if (word == "--mute-after") {
      a.Fleet.MuteAfter = static_cast<int>(Number(value(), 0, 1L << 30, "--mute-after"));
    } else if (word == "--mute-polls") {
      a.Fleet.MutePolls = static_cast<int>(Number(value(), 0, 1L << 30, "--mute-polls"));
    } else if (word == "--late") {
      a.Fleet.Late = Share(value(), "--late");
    } else if (word == "--late-ms") {
      a.Fleet.LateMs = Number(value(), 0, 600000, "--late-ms");
    } else if (word == "--shared-address") {
      // More pairs than the fleet can form are cut in the Fleet constructor, which stops once 2p+1
      // reaches Count.
      a.Fleet.SharedPairs = static_cast<int>(Number(value(), 0, 30000, "--shared-address"));
    } else {
      throw BadArgument{"unknown option '" + word + "' (see --help)"};
    }
  }
  if (a.Reported.empty()) a.Reported = a.Bind == "0.0.0.0" ? "192.168.77.10" : a.Bind;
  // In fleet mode each device's address is later replaced, but --ip is still checked.
  a.Settings.Address = Address(a.Reported.c_str());
  if (a.Fleet.Count > 0) {
    // FitFleet may widen Fleet to the whole /16 and change its mask and gateway before the texts
    // are copied in.
    if (const std::string why = sim::FitFleet(a.Fleet); !why.empty()) throw BadArgument{why};
    // The texts are one device's: the fleet's first.
    a.Fleet.FirstFirmware = a.Firmware;
    a.Fleet.FirstServerName = a.ServerName;
    a.Fleet.ControlPath = a.ControlPath;
    return a;
  }
  // Single-device mode: the texts go straight into the one device's settings.
  if (a.Firmware) a.Settings.Firmware = *a.Firmware;
  if (a.ServerName) {
    a.Settings.ServerByName = true;
    a.Settings.ServerName = *a.ServerName;
  }
  return a;
}

// One device on the socket until `g_stop`.
void ServeOne(int s, const Arguments& a, const sim::FrameLog& logFrame) {
  sim::Device device(a.Settings, a.Options);
  std::optional<sim::ControlFile> control;
  // Sensors is passed along so the control file's sensor numbers can be read against this device's
  // count.
  if (!a.ControlPath.empty()) control.emplace(a.ControlPath, a.Options.Sensors);
  std::mt19937 random(a.Seed);
  std::uniform_real_distribution<double> chance(0, 1);
  std::uint8_t buffer[65536];

  // The blocking receive below returns after at most 200 ms (SO_RCVTIMEO in main), so g_stop and
  // the control file are checked that often.
  while (!g_stop) {
    if (control)
      if (const std::optional<sim::Controls> changes = control->Poll()) {
        const auto it = changes->find(device.StoredSettings().Mac);
        device.Change(it == changes->end() ? sim::Control{} : it->second);
      }
    // An empty result means the timeout, a signal or a failed receive; the loop simply goes round
    // again.
    const auto got = sim::ReceiveDatagram(s, buffer, sizeof buffer, 0);
    if (!got) continue;
    const sim::Bytes& frame = got->Frame;
    sockaddr_in from = got->From;
    // Every frame is logged, including the ones then left unanswered.
    logFrame(frame, from, got->To);
    const sim::Answering answers = device.Changed().Answers;
    if (answers == sim::Answering::Never) continue;

    sim::Reaction reaction = device.Handle(frame);
    // The sleep blocks the loop, so frames that arrive meanwhile wait in the socket. The
    // announcement takes the reply's place and, unlike in fleet mode, may still be dropped by loss
    // or delayed.
    if (reaction.Reboot) {
      std::this_thread::sleep_for(std::chrono::milliseconds(a.RebootMs));
      reaction.Reply = device.Reboot();
    }
    if (!reaction.Reply) continue;
    // Loss applies only while the device answers as drawn; Always bypasses it.
    if (answers == sim::Answering::AsDrawn && a.Loss > 0 && chance(random) < a.Loss) continue;
    if (a.DelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.DelayMs));
    // Sent from the socket's own address to the sender; only fleet mode chooses the source per
    // reply.
    sendto(s, reaction.Reply->data(), reaction.Reply->size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  try {
    a = Parse(argc, argv);
  } catch (const BadArgument& e) {
    std::fprintf(stderr, "velmora-device: %s\n", e.Message.c_str());
    // Bad arguments end with kExitBadArguments after one line on stderr.
    return kExitBadArguments;
  }
  if (a.Help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (a.Version) {
    std::puts("velmora-device " VELMORA_VERSION);
    return kExitOk;
  }
  FILE* log = nullptr;
  // The log is appended to, never truncated; an unopenable path counts as a bad argument.
  if (!a.LogPath.empty() && !(log = std::fopen(a.LogPath.c_str(), "a"))) {
    std::fprintf(stderr, "velmora-device: cannot open log file %s\n", a.LogPath.c_str());
    return kExitBadArguments;
  }

  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  const int on = 1;
  // IP_PKTINFO is on because RunFleet requires it, and it lets the log report each frame's
  // destination address; SO_BROADCAST lets the socket send to broadcast addresses.
  setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<std::uint16_t>(a.Port));
  // A bind text that is no IPv4 literal fails here just as a failed bind does, with exit status
  // kExitFailed.
  if (inet_pton(AF_INET, a.Bind.c_str(), &local.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    std::fprintf(stderr, "velmora-device: cannot listen on %s:%d: %s\n", a.Bind.c_str(), a.Port, std::strerror(errno));
    return kExitFailed;
  }
  // The handlers only set the flag; each serve loop ends at its next check.
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  // Wakes ServeOne's blocking receive every 200 ms; the fleet polls with its own timeout.
  timeval tick{0, 200000};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);

  // Said once every device can answer: a fleet of tens of thousands takes a moment to build.
  const auto listening = [&] {
    std::printf("velmora-device listening on %s:%d\n", a.Bind.c_str(), a.Port);
    std::fflush(stdout);
  };

  const sim::FrameLog logFrame = [&](const sim::Bytes& frame, const sockaddr_in& from, const in_addr& to) {
    if (!log) return;
    std::string line = Hex(frame);
    if (a.Detail) {
      char src[INET_ADDRSTRLEN], dst[INET_ADDRSTRLEN];
      inet_ntop(AF_INET, &from.sin_addr, src, sizeof src);
      inet_ntop(AF_INET, &to, dst, sizeof dst);
      line += " " + std::string(src) + ":" + std::to_string(ntohs(from.sin_port)) + " " + dst;
    }
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
  };

  int status = kExitOk;
  if (a.Fleet.Count > 0) {
    // Options shared by all devices come from the command line: Template carries --interval and
    // the reported address, Device carries --sensors, --negative and --no-interval-record.
    sim::FleetOptions fleet = a.Fleet;
    fleet.Template = a.Settings;
    fleet.Device = a.Options;
    fleet.DelayMs = a.DelayMs;
    fleet.RebootMs = a.RebootMs;
    fleet.Loss = a.Loss;
    fleet.Seed = a.Seed;
    // RunFleet calls listening itself once the fleet is built, and returns only after g_stop is
    // set.
    status = sim::RunFleet(s, fleet, logFrame, g_stop, listening);
  } else {
    listening();
    ServeOne(s, a, logFrame);
  }
  if (log) std::fclose(log);
  return status;
}
