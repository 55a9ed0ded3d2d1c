// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/MetricsText.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

struct TFamily {
  const char* name;
  const char* type;
  const char* help;
};

constexpr TFamily kTemperature{"velmora_temperature_celsius", "gauge",
                               "Latest reading of a device's temperature sensor, in degrees Celsius; "
                               "absent while the device is down."};
constexpr TFamily kUp{"velmora_device_up", "gauge",
                      "1 while the device answers its polls, 0 after it missed three polls in a row."};
constexpr TFamily kInfo{"velmora_device_info", "gauge", "The device's firmware version, as a label; always 1."};
constexpr TFamily kLastReply{"velmora_device_last_reply_timestamp_seconds", "gauge",
                             "Unix time of the device's last reply."};
constexpr TFamily kPolls{"velmora_polls_total", "counter", "Polls sent to the device."};
constexpr TFamily kMisses{"velmora_poll_misses_total", "counter", "Polls the device did not answer in time."};
constexpr TFamily kDevices{"velmora_devices", "gauge", "Devices found on the network now."};
constexpr TFamily kDrops{"velmora_kernel_drops_total", "counter",
                         "Datagrams the kernel dropped on the exporter's sockets for want of buffer space."};

constexpr TFamily kBuildInfo{"velmora_exporter_build_info", "gauge",
                             "The exporter's version and the commit it was built from, as labels; always 1."};
constexpr TFamily kPollRound{"velmora_poll_round_duration_seconds", "gauge",
                             "How long the last poll round took, from its first poll to its last answer or time-out."};
constexpr TFamily kProcessFamilies[] = {
    {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds."},
    {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
    {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
    {"process_open_fds", "gauge", "Number of open file descriptors."},
    {"process_max_fds", "gauge", "Maximum number of open file descriptors."},
    {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds."},
};

void Header(std::string& out, const TFamily& family) {
  out.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
  out.append("# TYPE ").append(family.name).append(" ").append(family.type).append("\n");
}

void Label(std::string& out, const char* name, std::string_view value) {
  out.append(name).append("=\"").append(EscapeLabelValue(value)).append("\"");
}

// name{labels} value, where labels is a ready-made label list (may be empty).
void Sample(std::string& out, const TFamily& family, std::string_view labels, double value) {
  out.append(family.name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ").append(SampleValue(value)).append("\n");
}

std::string DeviceLabels(const TDeviceSnapshot& device) {
  std::string labels;
  Label(labels, "address", device.Address);
  labels += ',';
  Label(labels, "mac", device.Mac);
  return labels;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string SampleValue(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  // Whole numbers (counters, up, sensor-free values) read as integers rather than as 1e+06.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 1e15;
  const auto result = whole ? std::to_chars(text, text + sizeof text, static_cast<long long>(value))
                            : std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string RenderMetrics(const TFleetSnapshot& fleet) {
  std::vector<std::string> labels;
  labels.reserve(fleet.Devices.size());
  for (const TDeviceSnapshot& device : fleet.Devices) labels.push_back(DeviceLabels(device));

  std::string out;
  // About 550 bytes a device with two sensors; a larger guess would only fatten every copy held.
  out.reserve(1024 + fleet.Devices.size() * 600);

  Header(out, kTemperature);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i) {
    const TDeviceSnapshot& device = fleet.Devices[i];
    if (!device.Up) continue;
    for (const TSensorReading& reading : device.Temperatures) {
      std::string sensorLabels = labels[i];
      sensorLabels += ',';
      Label(sensorLabels, "sensor", std::to_string(reading.Sensor));
      Sample(out, kTemperature, sensorLabels, reading.Celsius);
    }
  }
  Header(out, kUp);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i) Sample(out, kUp, labels[i], fleet.Devices[i].Up ? 1 : 0);
  Header(out, kInfo);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i) {
    std::string infoLabels = labels[i];
    infoLabels += ',';
    Label(infoLabels, "firmware", fleet.Devices[i].Firmware);
    Sample(out, kInfo, infoLabels, 1);
  }
  Header(out, kLastReply);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i)
    if (fleet.Devices[i].LastReplyUnixSeconds)
      Sample(out, kLastReply, labels[i], *fleet.Devices[i].LastReplyUnixSeconds);
  Header(out, kPolls);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i) Sample(out, kPolls, labels[i], double(fleet.Devices[i].Polls));
  Header(out, kMisses);
  for (std::size_t i = 0; i < fleet.Devices.size(); ++i)
    Sample(out, kMisses, labels[i], double(fleet.Devices[i].Misses));
  Header(out, kDevices);
  Sample(out, kDevices, {}, double(fleet.Devices.size()));
  Header(out, kDrops);
  Sample(out, kDrops, {}, double(fleet.KernelDrops));
  return out;
}

std::string RenderBuildInfo(std::string_view version, std::string_view revision) {
  std::string out;
  Header(out, kBuildInfo);
  std::string labels;
  Label(labels, "version", version);
  labels += ',';
  Label(labels, "revision", revision);
  Sample(out, kBuildInfo, labels, 1);
  return out;
}

std::string RenderProcessMetrics(const TProcessFigures& process) {
  const double values[] = {process.CpuSeconds, process.ResidentBytes, process.VirtualBytes,
                           process.OpenFds,    process.MaxFds,        process.StartUnixSeconds};
  static_assert(std::size(values) == std::size(kProcessFamilies));
  std::string out;
  for (std::size_t i = 0; i < std::size(values); ++i) {
    Header(out, kProcessFamilies[i]);
    Sample(out, kProcessFamilies[i], {}, values[i]);
  }
  return out;
}

std::string RenderPollRound(std::optional<double> seconds) {
  std::string out;
  Header(out, kPollRound);
  if (seconds) Sample(out, kPollRound, {}, *seconds);
  return out;
}
