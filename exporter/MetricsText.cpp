/*
 * Renders a fleet snapshot as the Prometheus text exposition, appending everything into one
 * reserved string. Each family's # HELP and # TYPE lines come from a TFamily constant, followed by
 * its samples. Device samples are labelled by MAC through DeviceSample, and fleet-wide ones carry
 * no labels and go through Sample. Label values pass through AppendEscaped, which copies them
 * unchanged unless they hold a backslash, quote or line feed. Numbers go through SampleValueText,
 * which writes whole numbers, float-sized readings and other doubles in their shortest form into a
 * fixed 32-byte buffer.
 */
#include "exporter/MetricsText.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

// One metric family: its name, its type word and its help text, all static strings.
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
constexpr TFamily kInfo{"velmora_device_info", "gauge",
                        "The device's address and firmware version, as labels; always 1."};
constexpr TFamily kLastReply{"velmora_device_last_reply_timestamp_seconds", "gauge",
                             "Unix time of the device's last reply."};
constexpr TFamily kPolls{"velmora_polls_total", "counter", "Polls sent to the device."};
constexpr TFamily kMisses{"velmora_poll_misses_total", "counter", "Polls the device did not answer in time."};
constexpr TFamily kDevices{"velmora_devices", "gauge", "Devices found on the network now."};
constexpr TFamily kDrops{"velmora_kernel_drops_total", "counter",
                         "Datagrams the kernel dropped on the exporter's sockets for want of buffer space."};
constexpr TFamily kConflict{"velmora_device_address_conflict", "gauge",
                            "1 for a device whose address another MAC shares, or whose MAC answers from several "
                            "addresses: its readings are attributed to nobody."};
constexpr TFamily kUnattributed{"velmora_replies_unattributed_total", "counter",
                                "Poll replies attributed to no device: their address is shared or not confirmed."};
constexpr TFamily kMalformed{"velmora_replies_malformed_total", "counter",
                             "Replies that cut a record short; the cut record is ignored."};
constexpr TFamily kRefused{"velmora_devices_refused_total", "counter",
                           "New devices turned away because the device table was full (--max-devices)."};
constexpr TFamily kForgotten{"velmora_devices_forgotten_total", "counter",
                             "Devices dropped after being down longer than --forget-after."};

// The help text is written as it is; the format wants any backslash or line feed in it escaped,
// and none of the constants holds either.
void Header(std::string& out, const TFamily& family) {
  out.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
  out.append("# TYPE ").append(family.name).append(" ").append(family.type).append("\n");
}

// Appends the label value escaped as the format asks; most values need no escaping at all.
void AppendEscaped(std::string& out, std::string_view value) {
  // Fast path: a value with nothing to escape is appended without making a temporary string.
  if (value.find_first_of("\\\"\n") == std::string_view::npos)
    out.append(value);
  else
    out.append(EscapeLabelValue(value));
}

// Writes name="value" with no comma; callers add the separating commas.
void Label(std::string& out, const char* name, std::string_view value) {
  out.append(name).append("=\"");
  AppendEscaped(out, value);
  out.append("\"");
}

// The buffer is the fixed 32-byte size that SampleValueText writes into, and nothing is ever
// written past the returned length.
void AppendValue(std::string& out, double value) {
  char text[32];
  out.append(text, SampleValueText(value, text));
}

// name{labels} value, where labels is a ready-made label list (may be empty).
void Sample(std::string& out, const TFamily& family, std::string_view labels, double value) {
  // Used for the unlabelled fleet-wide families; with empty labels, no braces are written.
  out.append(family.name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ");
  AppendValue(out, value);
  out.append("\n");
}

// name{mac="…"[,extra]} value for one device, written straight into the page. The MAC is the
// device; its address is an attribute, on velmora_device_info only: so a device that moves keeps
// its series, and a /16 of devices makes a page a quarter smaller.
void DeviceSample(std::string& out, const TFamily& family, const TDeviceSnapshot& device, double value,
                  const char* extraName = nullptr, std::string_view extraValue = {}) {
  // The mac label always comes first; the optional extra label, such as sensor, follows it after a
  // comma.
  out.append(family.name).append("{");
  Label(out, "mac", device.Mac);
  if (extraName) {
    out += ',';
    Label(out, extraName, extraValue);
  }
  out.append("} ");
  AppendValue(out, value);
  out.append("\n");
}

}  // namespace

// Reserves the input's size as a lower bound, since escaping only grows the text: a"b becomes
// a\"b.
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

std::size_t SampleValueText(double value, char (&text)[32]) {
  // Copies the special spelling with no terminator; the returned length is all the caller uses.
  const auto put = [&text](std::string_view special) {
    special.copy(text, special.size());
    return special.size();
  };
  // NaN and infinities are handled first, because they must not reach the integer cast below.
  if (std::isnan(value)) return put("NaN");
  if (std::isinf(value)) return put(value > 0 ? "+Inf" : "-Inf");
  // Whole numbers (counters, up, sensor-free values) read as integers rather than as 1e+06.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 1e15;
  // A reading taken as a float prints as that float's shortest form (21.34, not
  // 21.340000152587891): the same number, and 11 bytes fewer a sample.
  const bool single = !whole && double(float(value)) == value;
  const auto result = whole    ? std::to_chars(text, text + sizeof text, static_cast<long long>(value))
                      : single ? std::to_chars(text, text + sizeof text, float(value))
                               : std::to_chars(text, text + sizeof text, value);
  return std::size_t(result.ptr - text);
}

std::string SampleValue(double value) {
  char text[32];
  return std::string(text, SampleValueText(value, text));
}

// Families are written in a fixed order: device families first, then fleet-wide counters.
std::string RenderMetrics(const TFleetSnapshot& fleet) {
  const std::vector<TDeviceSnapshot>& devices = fleet.Devices;
  std::string out;
  // About 430 bytes a device with two sensors. Large pages come from mmap, where the untouched
  // tail of the reservation costs no memory.
  out.reserve(4096 + devices.size() * 480);

  Header(out, kTemperature);
  // The sensor index is printed into this buffer and used as the sensor label's value.
  char sensor[16];
  for (const TDeviceSnapshot& device : devices) {
    // A device that is down writes no temperature samples at all, though its family header is
    // still present.
    if (!device.Up) continue;
    for (const TSensorReading& reading : device.Temperatures) {
      const auto end = std::to_chars(sensor, sensor + sizeof sensor, reading.Sensor).ptr;
      DeviceSample(out, kTemperature, device, reading.Celsius, "sensor", std::string_view(sensor, end - sensor));
    }
  }
  Header(out, kUp);
  // Every device gets an up sample, 1 or 0, whether it is reachable or not.
  for (const TDeviceSnapshot& device : devices) DeviceSample(out, kUp, device, device.Up ? 1 : 0);
  Header(out, kInfo);
  // Info is written inline with three labels, mac, address and firmware, and its value is always
  // 1.
  for (const TDeviceSnapshot& device : devices) {
    out.append(kInfo.name).append("{");
    Label(out, "mac", device.Mac);
    out += ',';
    Label(out, "address", device.Address);
    out += ',';
    Label(out, "firmware", device.Firmware);
    out.append("} 1\n");
  }
  Header(out, kLastReply);
  for (const TDeviceSnapshot& device : devices)
    if (device.LastReplyUnixSeconds) DeviceSample(out, kLastReply, device, *device.LastReplyUnixSeconds);
  Header(out, kPolls);
  for (const TDeviceSnapshot& device : devices) DeviceSample(out, kPolls, device, double(device.Polls));
  Header(out, kMisses);
  for (const TDeviceSnapshot& device : devices) DeviceSample(out, kMisses, device, double(device.Misses));
  Header(out, kConflict);
  for (const TDeviceSnapshot& device : devices)
    if (device.AddressConflict) DeviceSample(out, kConflict, device, 1);
  Header(out, kDevices);
  // Counts every device in the snapshot, down ones included.
  Sample(out, kDevices, {}, double(fleet.Devices.size()));
  Header(out, kDrops);
  Sample(out, kDrops, {}, double(fleet.KernelDrops));
  Header(out, kUnattributed);
  Sample(out, kUnattributed, {}, double(fleet.UnattributedReplies));
  Header(out, kMalformed);
  Sample(out, kMalformed, {}, double(fleet.MalformedReplies));
  Header(out, kRefused);
  Sample(out, kRefused, {}, double(fleet.RefusedDevices));
  Header(out, kForgotten);
  Sample(out, kForgotten, {}, double(fleet.ForgottenDevices));
  return out;
}
