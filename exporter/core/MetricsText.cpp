// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/MetricsText.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

// Builds the metrics text page from family descriptions of name, type and help, each written as a
// # HELP and # TYPE header before its samples. RenderMetrics walks the view's devices once and
// appends each device's lines to one string per family, so each family's samples stay together
// even though they are produced device by device. It can hand full parts to a drain during the
// walk, and it adds the fleet-wide and poll-round families afterwards. The smaller renderers build
// the build-info, process, event-stream and poll-round pages from the same helpers, and
// SampleValueText decides how every number is printed.
struct TFamily {
  const char* name;
  const char* type;
  const char* help;
};

// Each constant's type is copied verbatim into its # TYPE line and its help into # HELP, so the
// help text must stay on one line.
constexpr TFamily kTemperature{"velmora_temperature_celsius", "gauge",
                               "Latest reading of a device's temperature sensor, in degrees Celsius; "
                               "absent while the device is down."};
constexpr TFamily kUp{"velmora_device_up", "gauge",
                      "1 while the device answers its polls, 0 after it missed three polls in a row."};
constexpr TFamily kInfo{
    "velmora_device_info", "gauge",
    "The device's firmware version, and its name and location in the inventory, as labels; always 1."};
constexpr TFamily kExpected{"velmora_device_expected", "gauge",
                            "A device the inventory lists, whether or not it answers; always 1."};
constexpr TFamily kUnlisted{"velmora_devices_unlisted", "gauge",
                            "Devices that answer but are not in the inventory (left alone with --only-inventory)."};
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
constexpr TFamily kUnasked{"velmora_replies_unasked_total", "counter",
                           "Configuration replies that answered no request of ours, or claimed a device that its "
                           "own address still confirmed: they changed nothing."};
constexpr TFamily kCrowded{"velmora_replies_crowded_total", "counter",
                           "Configuration replies of a MAC turned away because its address already answers for "
                           "8 MACs: one host claiming many devices makes no more of them."};
constexpr TFamily kMalformed{"velmora_replies_malformed_total", "counter",
                             "Replies that cut a record short; the cut record is ignored."};
constexpr TFamily kRefused{"velmora_devices_refused_total", "counter",
                           "New devices turned away because the device table was full (--max-devices)."};
constexpr TFamily kForgotten{"velmora_devices_forgotten_total", "counter",
                             "Devices dropped after being down longer than --forget-after."};

constexpr TFamily kMqttConnected{"velmora_mqtt_connected", "gauge",
                                 "1 while the exporter is connected to its MQTT broker."};
constexpr TFamily kMqttPublished{"velmora_mqtt_messages_published_total", "counter",
                                 "MQTT messages the broker has taken (sent, for QoS 0; acknowledged, for QoS 1)."};
constexpr TFamily kMqttReconnects{"velmora_mqtt_reconnects_total", "counter",
                                  "Attempts to connect to the MQTT broker after the first one."};

constexpr TFamily kRecordErrors{"velmora_record_errors_total", "counter",
                                "Attempts to write the record (--record) that failed, such as on a full disk or a "
                                "read-only file; the minutes wait in memory and are written once it can take them."};
constexpr TFamily kMqttCommands{"velmora_mqtt_commands_total", "counter",
                                "Commands from MQTT to the devices (--mqtt-control), by how they ended: applied (the "
                                "device shows them), refused (nothing sent) or unconfirmed (sent, not shown in time)."};

constexpr TFamily kBuildInfo{"velmora_exporter_build_info", "gauge",
                             "The exporter's version and the commit it was built from, as labels; always 1."};
constexpr TFamily kPollRound{"velmora_poll_round_duration_seconds", "gauge",
                             "How long the last poll round took, from its first poll to its last answer or time-out."};
constexpr TFamily kStreams{"velmora_web_event_streams", "gauge",
                           "Event streams of the fleet pages open now (/api/v1/events)."};
constexpr TFamily kStreamsDropped{"velmora_web_event_streams_dropped_total", "counter",
                                  "Event streams dropped because their reader fell two rounds behind."};
// RenderProcessMetrics pairs this array with its own values array by index, and a static_assert
// there keeps the two the same length.
constexpr TFamily kProcessFamilies[] = {
    {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds."},
    {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes."},
    {"process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes."},
    {"process_open_fds", "gauge", "Number of open file descriptors."},
    {"process_max_fds", "gauge", "Maximum number of open file descriptors."},
    {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds."},
};

// A family gets its header even when no samples follow: kConflicts is always headed, although only
// conflicting devices add lines.
void Header(std::string& out, const TFamily& family) {
  out.append("# HELP ").append(family.name).append(" ").append(family.help).append("\n");
  out.append("# TYPE ").append(family.name).append(" ").append(family.type).append("\n");
}

// Appends the label value escaped as the format asks; most values need no escaping at all.
void AppendEscaped(std::string& out, std::string_view value) {
  // Scans for the three characters EscapeLabelValue rewrites, so the common value is appended
  // directly without building a temporary string.
  if (value.find_first_of("\\\"\n") == std::string_view::npos)
    out.append(value);
  else
    out.append(EscapeLabelValue(value));
}

void Label(std::string& out, const char* name, std::string_view value) {
  out.append(name).append("=\"");
  AppendEscaped(out, value);
  out.append("\"");
}

// SampleValueText writes into this stack buffer, and only the bytes it reports are appended, with
// no terminator involved.
void AppendValue(std::string& out, double value) {
  char text[32];
  out.append(text, SampleValueText(value, text));
}

// A device series carries who the device is and nothing that may change: its address, name,
// location and firmware are on velmora_device_info alone, so that a device that moves keeps its
// series (and its counters' rate()), and a page of a /16 carries each of them once.
void DeviceLabels(std::string& out, const TDeviceSnapshot& device) { Label(out, "mac", device.Mac); }

// name{labels} value, where labels is a ready-made label list (may be empty).
void Sample(std::string& out, const TFamily& family, std::string_view labels, double value) {
  out.append(family.name);
  if (!labels.empty()) out.append("{").append(labels).append("}");
  out.append(" ");
  AppendValue(out, value);
  out.append("\n");
}

// name{mac="…"[,sensor="…"[,bound="…"]]} value for one device, written straight into the page:
// a page of tens of thousands of devices is built without a label text per device.
void DeviceSample(std::string& out, const TFamily& family, const TDeviceSnapshot& device, double value,
                  std::string_view sensor = {}, const char* bound = nullptr) {
  out.append(family.name).append("{");
  DeviceLabels(out, device);
  if (!sensor.empty()) {
    out += ',';
    Label(out, "sensor", sensor);
  }
  if (bound) {
    out += ',';
    Label(out, "bound", bound);
  }
  out.append("} ");
  AppendValue(out, value);
  out.append("\n");
}

// The division treats TInstant's count as milliseconds since the epoch: a count of 12345 gives
// 12.345 seconds.
double UnixSeconds(TInstant at) { return double(at.time_since_epoch().count()) / 1000.0; }

// The families of the sensors' limits and excursions, one part each, in TAlarmPart's order.
enum TAlarmPart { kLimitPart, kExcursionPart, kStartPart, kPeakPart, kCountPart, kAlarmParts };
// Indexed by TAlarmPart, so the kAlarms + part slot in RenderMetrics gets the header and samples
// of the family at index part. Reordering the enum or this array without the other puts samples
// under the wrong header.
constexpr TFamily kAlarmFamilies[kAlarmParts] = {
    {"velmora_temperature_limit_celsius", "gauge",
     "A limit a sensor's readings are judged against (--limits), in degrees Celsius; bound is low or high."},
    {"velmora_excursion", "gauge",
     "1 while the sensor has been beyond the bound for its delay and has not come back past its deadband (it stays "
     "1 while the device is silent), else 0."},
    {"velmora_excursion_start_timestamp_seconds", "gauge",
     "Unix time of the first reading beyond the bound of the excursion that is on."},
    {"velmora_excursion_peak_celsius", "gauge",
     "The reading furthest beyond the bound of the excursion that is on, in degrees Celsius."},
    {"velmora_excursions_total", "counter", "Excursions begun beyond the bound since the exporter started."},
};

// Every configured bound of the device's sensors: its limit, whether an excursion is on, when it
// began and how far it went while it is, and how many began.
void AlarmSamples(std::string* parts, const TDeviceSnapshot& device) {
  // Reused for every bound of every alarm of the device, and overwritten each time a sensor number
  // is converted.
  char sensor[16];
  for (const TSensorAlarm& alarm : device.Alarms) {
    // to_chars returns the end of the digits it wrote, and the view covers only those: sensor 3
    // gives the text 3.
    const std::string_view number(
        sensor, std::size_t(std::to_chars(sensor, sensor + sizeof sensor, alarm.Sensor).ptr - sensor));
    // Each alarm adds series only for the bounds that have a limit. A bound without one writes
    // nothing, not even its excursion count.
    for (const EBound bound : {EBound::Low, EBound::High}) {
      const std::optional<double> limit = bound == EBound::Low ? alarm.Low : alarm.High;
      if (!limit) continue;
      const char* name = BoundName(bound);
      // An alarm holds at most one open excursion, tied to one bound, so the other bound of the
      // same sensor reads 0.
      const bool on = alarm.Open && alarm.Open->Bound == bound;
      DeviceSample(parts[kLimitPart], kAlarmFamilies[kLimitPart], device, *limit, number, name);
      DeviceSample(parts[kExcursionPart], kAlarmFamilies[kExcursionPart], device, on ? 1 : 0, number, name);
      // Start time and peak are written only while the excursion is open, so these series appear
      // and vanish with it.
      if (on) {
        DeviceSample(parts[kStartPart], kAlarmFamilies[kStartPart], device, UnixSeconds(alarm.Open->Start), number,
                     name);
        DeviceSample(parts[kPeakPart], kAlarmFamilies[kPeakPart], device, alarm.Open->Peak, number, name);
      }
      // Begun holds the low bound's count at index 0 and the high bound's at index 1.
      DeviceSample(parts[kCountPart], kAlarmFamilies[kCountPart], device,
                   double(alarm.Begun[bound == EBound::Low ? 0 : 1]), number, name);
    }
  }
}

constexpr TFamily kReloadSuccessful{"velmora_config_last_reload_successful", "gauge",
                                    "1 when the last reading of the configuration files (at start, on SIGHUP or "
                                    "POST /-/reload) took every one of them; 0 when one was refused and its last "
                                    "good version kept."};
constexpr TFamily kReloadSuccessTime{"velmora_config_last_reload_success_timestamp_seconds", "gauge",
                                     "Unix time of the last reading of the configuration files that took every one "
                                     "of them."};

}  // namespace

// Rewrites only backslash, double quote and newline into their two-character escapes. Every other
// byte, including non-ASCII bytes, is copied unchanged, so a"b becomes a\"b.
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

// Writes the value into `text` and returns the length, with no terminator. NaN and infinities get
// the spellings NaN, +Inf and -Inf. Whole values below 1e15 in magnitude print as integers, so
// 1000000.0 prints as 1000000 and -0.0 as 0. Other values that survive a round trip through float
// print in float's shortest form, so 21.5 prints as 21.5. Anything else, such as 0.1, prints in
// double's shortest form.
std::size_t SampleValueText(double value, char (&text)[32]) {
  const auto put = [&text](std::string_view special) {
    special.copy(text, special.size());
    return special.size();
  };
  if (std::isnan(value)) return put("NaN");
  if (std::isinf(value)) return put(value > 0 ? "+Inf" : "-Inf");
  // Whole numbers (counters, up, sensor-free values) read as integers rather than as 1e+06.
  const bool whole = std::trunc(value) == value && std::fabs(value) < 1e15;
  // A reading taken as a float prints as that float's shortest form (21.34, not
  // 21.340000152587891): the same number, and 11 bytes fewer a sample.
  const bool single = !whole && double(float(value)) == value;
  // The 1e15 limit keeps the cast to long long in range, and every whole value under it is exact
  // in a double.
  const auto result = whole    ? std::to_chars(text, text + sizeof text, static_cast<long long>(value))
                      : single ? std::to_chars(text, text + sizeof text, float(value))
                               : std::to_chars(text, text + sizeof text, value);
  return std::size_t(result.ptr - text);
}

std::string SampleValue(double value) {
  char text[32];
  return std::string(text, SampleValueText(value, text));
}

// With no drain, the chunk is never read, and every part keeps all its lines until it is returned.
TMetricsPage RenderMetrics(const TFleetView& view) { return RenderMetrics(view, {}, 0); }

// Joining the returned parts in index order gives the page. With a drain, whatever is drained for
// a part comes before what that part still holds at return, and a drained part's header goes out
// in its first chunk.
TMetricsPage RenderMetrics(const TFleetView& view, const TPartDrain& drain, std::size_t chunk) {
  const TFleetSnapshot& fleet = view.Figures;
  const TEachDevice& each = view.EachDevice;
  const std::size_t count = view.Count;
  // One part a family of device series, each written as the devices come; the fleet's own
  // families last, then the poll round's.
  enum {
    kTemperatures,
    kUps,
    kInfos,
    kExpectedPart,
    kLastReplies,
    kPollCounts,
    kMissCounts,
    kConflicts,
    kAlarms,  // kAlarmParts of them
    kFleet = kAlarms + kAlarmParts,
    kPollRoundPart,
    kParts
  };
  // One string per enum entry. The expected part stays empty without an inventory, the alarm parts
  // without limits, and the poll-round part without a timed round. An empty part adds nothing when
  // the parts are joined.
  TMetricsPage page(kParts);
  // About what a device's lines take in each part (about 420 bytes a device with two sensors), or
  // a chunk and a device's lines when they are drained. A large part comes from mmap (the
  // exporter sets the threshold), where an untouched tail costs no memory.
  const auto room = [&](std::size_t perDevice) { return 1024 + (drain ? chunk : count * perDevice); };
  page[kTemperatures].reserve(room(160));
  page[kUps].reserve(room(48));
  page[kInfos].reserve(room(fleet.Inventory ? 160 : 96));
  page[kLastReplies].reserve(room(88));
  page[kPollCounts].reserve(room(56));
  page[kMissCounts].reserve(room(56));

  Header(page[kTemperatures], kTemperature);
  Header(page[kUps], kUp);
  Header(page[kInfos], kInfo);
  Header(page[kLastReplies], kLastReply);
  Header(page[kPollCounts], kPolls);
  Header(page[kMissCounts], kMisses);
  Header(page[kConflicts], kConflict);
  // Alarm headers are written only when limits are in force, just as AlarmSamples runs only then,
  // so a page without limits carries none of these families.
  if (fleet.Limits)
    for (int part = 0; part < kAlarmParts; ++part) Header(page[kAlarms + part], kAlarmFamilies[part]);
  // Counted during the walk rather than taken from view.Count, so velmora_devices equals the
  // number of devices whose lines were actually written.
  std::size_t devices = 0;
  char sensor[16];
  each([&](const TDeviceSnapshot& device) {
    ++devices;
    // A down device keeps its other series but writes no temperature samples.
    if (device.Up) {
      for (const TSensorReading& reading : device.Temperatures) {
        const auto end = std::to_chars(sensor, sensor + sizeof sensor, reading.Sensor).ptr;
        DeviceSample(page[kTemperatures], kTemperature, device, reading.Celsius,
                     std::string_view(sensor, std::size_t(end - sensor)));
      }
    }
    DeviceSample(page[kUps], kUp, device, device.Up ? 1 : 0);
    // Written inline rather than through DeviceSample because it carries labels beyond mac. Name
    // and location are added only with an inventory, so this family's label set changes when an
    // inventory is set or removed.
    std::string& info = page[kInfos];
    info.append(kInfo.name).append("{");
    DeviceLabels(info, device);
    info += ',';
    Label(info, "address", device.Address);
    info += ',';
    Label(info, "firmware", device.Firmware);
    if (fleet.Inventory) {
      info += ',';
      Label(info, "name", device.Name);
      info += ',';
      Label(info, "location", device.Location);
    }
    info.append("} 1\n");
    // Omitted, rather than written as 0, when the snapshot has no last reply time.
    if (device.LastReplyUnixSeconds) DeviceSample(page[kLastReplies], kLastReply, device, *device.LastReplyUnixSeconds);
    DeviceSample(page[kPollCounts], kPolls, device, double(device.Polls));
    DeviceSample(page[kMissCounts], kMisses, device, double(device.Misses));
    // Only conflicting devices get a sample, and it is always 1. The others have no series at all
    // rather than a 0.
    if (device.AddressConflict) DeviceSample(page[kConflicts], kConflict, device, 1);
    if (fleet.Limits) AlarmSamples(&page[kAlarms], device);
    // Checked after each whole device, so a drained chunk never splits a line, and a part may
    // exceed chunk by one device's lines. Only the device parts below kFleet are drained.
    if (drain)
      for (std::size_t part = 0; part < kFleet; ++part)
        if (page[part].size() >= chunk) {
          drain(part, page[part]);
          page[part].clear();
        }
  });
  // Expected rows come from the snapshot's inventory list rather than the walk, so a listed device
  // that never answered still gets a series. They are written after the walk and are never
  // drained.
  if (fleet.Inventory) {
    std::string& out = page[kExpectedPart];
    Header(out, kExpected);
    for (const TExpectedDevice& expected : fleet.Expected) {
      std::string expectedLabels;
      Label(expectedLabels, "mac", expected.Mac);
      expectedLabels += ',';
      Label(expectedLabels, "name", expected.Name);
      expectedLabels += ',';
      Label(expectedLabels, "location", expected.Location);
      Sample(out, kExpected, expectedLabels, 1);
    }
  }
  // Each fleet-wide family is a header followed by its one sample, or by three samples for MQTT
  // commands. The optional groups below appear only when their figures are set in the snapshot.
  std::string& out = page[kFleet];
  Header(out, kDevices);
  Sample(out, kDevices, {}, double(devices));
  if (fleet.Inventory) {
    Header(out, kUnlisted);
    Sample(out, kUnlisted, {}, double(fleet.Unlisted));
  }
  Header(out, kDrops);
  Sample(out, kDrops, {}, double(fleet.KernelDrops));
  Header(out, kUnattributed);
  Sample(out, kUnattributed, {}, double(fleet.UnattributedReplies));
  Header(out, kUnasked);
  Sample(out, kUnasked, {}, double(fleet.UnaskedReplies));
  Header(out, kCrowded);
  Sample(out, kCrowded, {}, double(fleet.CrowdedReplies));
  Header(out, kMalformed);
  Sample(out, kMalformed, {}, double(fleet.MalformedReplies));
  Header(out, kRefused);
  Sample(out, kRefused, {}, double(fleet.RefusedDevices));
  Header(out, kForgotten);
  Sample(out, kForgotten, {}, double(fleet.ForgottenDevices));
  // The MQTT families appear only when the snapshot carries MQTT counters. The command breakdown
  // appears only when commands are counted, as three series of one family told apart by result.
  if (fleet.Mqtt) {
    Header(out, kMqttConnected);
    Sample(out, kMqttConnected, {}, fleet.Mqtt->Connected ? 1 : 0);
    Header(out, kMqttPublished);
    Sample(out, kMqttPublished, {}, double(fleet.Mqtt->Published));
    Header(out, kMqttReconnects);
    Sample(out, kMqttReconnects, {}, double(fleet.Mqtt->Reconnects));
    if (const auto& commands = fleet.Mqtt->Commands) {
      Header(out, kMqttCommands);
      Sample(out, kMqttCommands, "result=\"applied\"", double(commands->Applied));
      Sample(out, kMqttCommands, "result=\"refused\"", double(commands->Refused));
      Sample(out, kMqttCommands, "result=\"unconfirmed\"", double(commands->Unconfirmed));
    }
  }
  // Present only once the snapshot carries reload figures, and then both families are written
  // together.
  if (fleet.Reload) {
    Header(out, kReloadSuccessful);
    Sample(out, kReloadSuccessful, {}, fleet.Reload->Successful ? 1 : 0);
    Header(out, kReloadSuccessTime);
    Sample(out, kReloadSuccessTime, {}, fleet.Reload->SuccessUnixSeconds);
  }
  if (fleet.RecordErrors) {
    Header(out, kRecordErrors);
    Sample(out, kRecordErrors, {}, double(*fleet.RecordErrors));
  }
  // Uses the same function that renders the poll round alone, so both produce identical text. The
  // part stays empty, with no header, when no round duration is set.
  if (fleet.PollRoundSeconds) page[kPollRoundPart] = RenderPollRound(fleet.PollRoundSeconds);
  return page;
}

// Reserves the total size first, so joining the parts in index order copies each byte once.
std::string RenderMetrics(const TFleetSnapshot& fleet) {
  // No drain is passed, so every line ends up in the returned parts.
  const TMetricsPage parts = RenderMetrics(ViewOf(fleet));
  std::size_t size = 0;
  for (const std::string& part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (const std::string& part : parts) out += part;
  return out;
}

// The version and revision are escaped like any label value, so quotes or backslashes in them
// still give a valid line.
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

// Each value becomes one unlabelled sample under the family at the same index, in
// kProcessFamilies' order.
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

// The open count is a gauge and the dropped count a counter, each written as one unlabelled
// sample.
std::string RenderEventStreams(std::size_t open, std::uint64_t dropped) {
  std::string out;
  Header(out, kStreams);
  Sample(out, kStreams, {}, double(open));
  Header(out, kStreamsDropped);
  Sample(out, kStreamsDropped, {}, double(dropped));
  return out;
}

std::string RenderPollRound(std::optional<double> seconds) {
  std::string out;
  Header(out, kPollRound);
  // Without seconds, only the header is written, so the family is declared even when it has no
  // sample.
  if (seconds) Sample(out, kPollRound, {}, *seconds);
  return out;
}
