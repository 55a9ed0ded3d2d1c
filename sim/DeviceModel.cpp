// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceModel.h"

#include <cmath>

namespace sim {
namespace {

constexpr std::uint8_t kDhcpOnByte = 0xAE;

// Multi-byte values are written little-endian, low byte first.
void Put(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void PutIp(Bytes& out, const Ip& ip) { out.insert(out.end(), ip.begin(), ip.end()); }
void PutLe16(Bytes& out, std::uint16_t v) {
  Put(out, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
}
// For example, bytes 0x90 0x1F give 0x1F90, which is 8080.
std::uint16_t Le16(const Bytes& f, std::size_t at) { return static_cast<std::uint16_t>(f[at] | f[at + 1] << 8); }
Ip IpAt(const Bytes& f, std::size_t at) { return {f[at], f[at + 1], f[at + 2], f[at + 3]}; }

// Every reply starts with these four bytes, while requests start with 0xEE 0xBB and a code.
Bytes Header() { return {0xAA, 0x55, 0x00, 0x00}; }

// Code 1, four addresses of four bytes each, and a DHCP byte: 18 bytes in all.
void NetworkRecord(Bytes& out, const Settings& s) {
  out.push_back(1);
  PutIp(out, s.Address);
  PutIp(out, s.Gateway);
  PutIp(out, s.Mask);
  PutIp(out, s.Dns);
  out.push_back(s.Dhcp ? kDhcpOnByte : 0x00);
}

void HostPortRecord(Bytes& out, const Settings& s) {
  out.push_back(2);
  PutLe16(out, s.HostPort);
}

// Kind, name length, server port, then the name or the address, then interval and host port.
void ServerRecord(Bytes& out, const Settings& s) {
  out.push_back(3);
  out.push_back(s.ServerByName ? 1 : 2);
  // The name's length has to fit in this single byte, which is why a control file limits server
  // names to 255 bytes.
  out.push_back(s.ServerByName ? static_cast<std::uint8_t>(s.ServerName.size()) : 0);
  PutLe16(out, s.ServerPort);
  if (s.ServerByName)
    out.insert(out.end(), s.ServerName.begin(), s.ServerName.end());
  else
    PutIp(out, s.ServerIp);
  out.push_back(s.IntervalMinutes);
  PutLe16(out, s.HostPort);
}

void MacRecord(Bytes& out, const Settings& s) {
  out.push_back(4);
  out.insert(out.end(), s.Mac.begin(), s.Mac.end());
}

void IntervalRecord(Bytes& out, const Settings& s) { Put(out, {5, s.IntervalMinutes}); }

void FirmwareRecord(Bytes& out, const Settings& s) {
  out.push_back(7);
  for (const char c : s.Firmware) out.push_back(static_cast<std::uint8_t>(c));
}

// Each sensor swings slowly around its own level, unless a test pinned its reading.
void TemperatureRecord(Bytes& out, const Options& o, unsigned poll, const std::map<int, double>& pinned = {}) {
  out.push_back(9);
  out.push_back(static_cast<std::uint8_t>(o.Sensors));
  // The phase moves 0.35 radians per poll, so successive replies drift slowly.
  const double t = poll * 0.35;
  const auto every = pinned.find(kEverySensor);
  for (int i = 0; i < o.Sensors; ++i) {
    const double base = (o.Negative ? -12.0 - 3 * i : 21.0 + 3 * i) + o.Offset;
    const auto own = pinned.find(i);
    // A sensor's own pinned value comes first, then the '*' value, then the swing.
    const double celsius = own != pinned.end()     ? own->second
                           : every != pinned.end() ? every->second
                                                   : base + 2.5 * std::sin(t + i + o.Phase);
    const auto raw = EncodeCelsius(celsius);
    out.insert(out.end(), raw.begin(), raw.end());
  }
}

}  // namespace

std::array<std::uint8_t, 2> EncodeCelsius(double celsius) {
  // Sixteenths rounded to the nearest whole count; for example, −12.5 gives −200, which is 0xFF38
  // and goes out as the bytes 0x38 0xFF.
  const auto count = static_cast<std::int16_t>(std::lround(celsius * 16.0));
  const auto raw = static_cast<std::uint16_t>(count);
  return {static_cast<std::uint8_t>(raw & 0xFF), static_cast<std::uint8_t>(raw >> 8)};
}

// A new device starts with Pending and Stored the same; setting requests change only Pending.
Device::Device(Settings settings, Options options) : Pending(settings), Stored(settings), Opts(options) {}

Bytes Device::ConfigurationReply() const {
  // What a test changed is reported in place of what is stored, and only while it is in force.
  Settings shown = Stored;
  // Changes from the control file are applied to a copy, so clearing them brings back what is
  // stored.
  if (Changes.FirmwareText) shown.Firmware = *Changes.FirmwareText;
  if (Changes.ServerName) {
    shown.ServerByName = true;
    shown.ServerName = *Changes.ServerName;
  }
  Bytes out = Header();
  NetworkRecord(out, shown);
  ServerRecord(out, shown);
  MacRecord(out, shown);
  if (Opts.IntervalInDiscovery) IntervalRecord(out, shown);
  FirmwareRecord(out, shown);
  return out;
}

Bytes Device::Reboot() {
  // Only here do the requested settings take effect in what the configuration reply shows.
  Stored = Pending;
  return ConfigurationReply();
}

Bytes Device::TemperatureReply() {
  Bytes out = Header();
  // Polls is incremented on each reply, moving the swing along.
  TemperatureRecord(out, Opts, Polls++, Changes.Celsius);
  return out;
}

Bytes EncodedRecord(std::uint8_t code, const Settings& settings, const Options& options) {
  Bytes out;
  switch (code) {
    case 1:
      NetworkRecord(out, settings);
      break;
    case 2:
      HostPortRecord(out, settings);
      break;
    case 3:
      ServerRecord(out, settings);
      break;
    case 4:
      MacRecord(out, settings);
      break;
    case 5:
      IntervalRecord(out, settings);
      break;
    case 7:
      FirmwareRecord(out, settings);
      break;
    case 9:
      // Poll 0 with no pinned values, so this record never reflects a test's changes.
      TemperatureRecord(out, options, 0);
      break;
    default:
      // Any unknown code gives an empty record.
      break;
  }
  return out;
}

Reaction Device::Handle(const Bytes& f) {
  // Anything too short or without the 0xEE 0xBB prefix gets no reaction at all.
  if (f.size() < 3 || f[0] != 0xEE || f[1] != 0xBB) return {};
  Bytes out = Header();
  switch (f[2]) {
    case 1:
      if (f.size() != 15) return {};
      // Only the address, gateway and mask can be set; DNS and the DHCP byte keep their pending
      // values.
      Pending.Address = IpAt(f, 3);
      Pending.Gateway = IpAt(f, 7);
      Pending.Mask = IpAt(f, 11);
      NetworkRecord(out, Pending);
      return {out};
    case 2:
      if (f.size() != 5) return {};
      Pending.HostPort = Le16(f, 3);
      HostPortRecord(out, Pending);
      return {out};
    case 3:
      // By address: kind 2, four address bytes, then the port at bytes 8 and 9; extra bytes after
      // them are ignored.
      if (f.size() >= 10 && f[3] == 2) {
        Pending.ServerByName = false;
        Pending.ServerIp = IpAt(f, 4);
        Pending.ServerPort = Le16(f, 8);
      } else if (f.size() >= 7 && f[3] == 1 && f.size() == 7u + f[4]) {
        Pending.ServerByName = true;
        Pending.ServerName.assign(f.begin() + 5, f.begin() + 5 + f[4]);
        Pending.ServerPort = Le16(f, 5 + f[4]);
      } else {
        return {};
      }
      ServerRecord(out, Pending);
      return {out};
    case 4:
      if (f.size() != 9) return {};
      // The six bytes after the code become the new MAC.
      std::copy(f.begin() + 3, f.end(), Pending.Mac.begin());
      MacRecord(out, Pending);
      return {out};
    case 5:
      if (f.size() != 4) return {};
      Pending.IntervalMinutes = f[3];
      IntervalRecord(out, Pending);
      return {out};
    case 6:
      // A reboot request gets no reply frame, only the reaction's flag set.
      return {std::nullopt, true};
    case 8:
      return {ConfigurationReply()};
    case 9:
      return {TemperatureReply()};
    default:
      return {};
  }
}

}  // namespace sim
