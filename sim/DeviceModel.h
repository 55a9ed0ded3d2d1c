// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;
using Ip = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;
// The firmware record's text: four bytes, any of them.
using FirmwareBytes = std::array<char, 4>;

struct Settings {
  Ip Address{192, 168, 77, 10};
  Ip Gateway{192, 168, 77, 1};
  Ip Mask{255, 255, 255, 0};
  Ip Dns{192, 168, 77, 1};
  bool Dhcp = false;
  sim::Mac Mac{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
  std::uint16_t HostPort = 2222;
  bool ServerByName = true;
  std::string ServerName = "collector.lan";
  Ip ServerIp{192, 168, 77, 1};
  std::uint16_t ServerPort = 8283;
  std::uint8_t IntervalMinutes = 1;
  FirmwareBytes Firmware{'1', '.', '0', '5'};
};

struct Options {
  int Sensors = 2;
  bool Negative = false;
  // Without the interval record, the tool keeps polling at its own start-up pace.
  bool IntervalInDiscovery = true;
  // Where this device's readings sit and where in their slow swing they start.
  double Offset = 0;
  double Phase = 0;
};

// The sensor of a pinned reading that holds for every sensor.
inline constexpr int kEverySensor = -1;

// Whether a device answers as the simulator's shares drew it, never, or always.
enum class Answering : std::uint8_t { AsDrawn, Never, Always };

// What a test changed in a device while it runs (see Control.h): pinned readings, whether it
// answers, and texts it reports in place of its own.
struct Control {
  std::map<int, double> Celsius;  // sensor (or kEverySensor) -> the reading it reports
  Answering Answers = Answering::AsDrawn;
  std::optional<FirmwareBytes> FirmwareText;
  std::optional<std::string> ServerName;
  bool operator==(const Control&) const = default;
};

// What the device does with one datagram: the reply it sends (if any) and whether it reboots first.
struct Reaction {
  std::optional<Bytes> Reply;
  bool Reboot = false;
};

// A device as seen from the wire: settings being edited, settings stored, drifting sensors.
class Device {
 public:
  Device(Settings settings, Options options);

  Reaction Handle(const Bytes& frame);
  // The stored settings come into force; the reply announces them.
  Bytes Reboot();
  Bytes ConfigurationReply() const;
  const Settings& StoredSettings() const { return Stored; }
  // A test's changes, in force until the next call.
  void Change(Control changes) { Changes = std::move(changes); }
  const Control& Changed() const { return Changes; }

 private:
  Bytes TemperatureReply();

  Settings Pending;
  Settings Stored;
  Options Opts;
  Control Changes;
  unsigned Polls = 0;
};

// One record of the given code as this device writes it from `settings`, code byte first; empty
// for a code the device never sends. Lets a test hold the device's record kinds to the tool's.
Bytes EncodedRecord(std::uint8_t code, const Settings& settings, const Options& options);

// Sixteenths of a degree as a 16-bit two's-complement number, low byte first.
std::array<std::uint8_t, 2> EncodeCelsius(double celsius);

}  // namespace sim
