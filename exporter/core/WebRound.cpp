// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/WebRound.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>

namespace {

// A server-sent event named round: its JSON goes on one data line, and the blank line after it
// ends the event.
constexpr std::string_view kEventStart = "event: round\ndata: ";
constexpr std::string_view kEventEnd = "\n\n";

struct TCounts {
  std::int64_t Devices = 0, Up = 0, Excursion = 0, Conflicts = 0;
};

// Down is not counted but derived: 10 devices with 7 up give down 3.
void WriteCounts(TJsonWriter& out, const TCounts& counts, std::uint64_t unlisted) {
  out.BeginObject()
      .Key("devices")
      .Integer(counts.Devices)
      .Key("up")
      .Integer(counts.Up)
      .Key("down")
      .Integer(counts.Devices - counts.Up)
      .Key("excursion")
      .Integer(counts.Excursion)
      .Key("unlisted")
      .Integer(std::int64_t(unlisted))
      .Key("conflicts")
      .Integer(counts.Conflicts)
      .EndObject();
}

bool ByMac(const TWebRound::TPlace& a, const TWebRound::TPlace& b) { return a.Mac < b.Mac; }

}  // namespace

// Each digit shifts the number four bits left, so "00000000001f" gives 31; the length check keeps
// the result within 48 bits.
std::optional<std::uint64_t> MacNumber(std::string_view text) {
  if (text.size() != 12) return std::nullopt;
  std::uint64_t mac = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    mac = mac << 4 | std::uint64_t(digit);
  }
  return mac;
}

// The inverse of MacNumber, filled from the last byte backwards: 31 gives the bytes 00 00 00 00 00
// 1f.
TMacBytes MacBytesOf(std::uint64_t mac) {
  TMacBytes bytes{};
  for (int i = 5; i >= 0; --i, mac >>= 8) bytes[std::size_t(i)] = std::uint8_t(mac & 0xFF);
  return bytes;
}

std::string_view TWebRound::Device(std::uint64_t mac) const {
  // A binary search, so Places must be sorted by Mac, which Render does before it returns the
  // round.
  const auto found = std::lower_bound(Places.begin(), Places.end(), TPlace{mac, 0, 0, 0}, ByMac);
  if (found == Places.end() || found->Mac != mac) return {};
  return std::string_view(Document).substr(found->Offset, found->Length);
}

// Adds the pieces' lengths without joining them, so it equals EventText's length.
std::size_t TWebRound::EventSize() const {
  std::size_t size = EventHead.size() + EventTail.size();
  for (const TRange& range : Changed) size += range.second;
  return size;
}

std::string TWebRound::EventText() const {
  std::string text = EventHead;
  for (const TRange& range : Changed) text.append(Document, range.first, range.second);
  return text + EventTail;
}

void WriteDeviceKeys(TJsonWriter& out, const TDeviceSnapshot& device) {
  ForEachIdentityKey(device, [&out](const char* key, const auto& value) {
    using TValue = std::decay_t<decltype(value)>;
    out.Key(key);
    if constexpr (std::is_same_v<TValue, std::optional<std::string_view>>) {
      if (value)
        out.String(*value);
      else
        out.Null();
    } else if constexpr (std::is_same_v<TValue, std::string_view>) {
      out.String(value);
    } else if constexpr (std::is_same_v<TValue, bool>) {
      out.Bool(value);
    } else {
      out.Integer(value);
    }
  });
  out.Key("up").Bool(device.Up).Key("last_reply");
  if (device.LastReplyUnixSeconds)
    out.Integer(std::int64_t(std::floor(*device.LastReplyUnixSeconds)));
  else
    out.Null();
  out.Key("sensors").BeginArray();
  for (std::size_t i = 0; i < device.Temperatures.size(); ++i) {
    const TSensorReading& reading = device.Temperatures[i];
    // A device that is down has no reading now: the last one is not passed off as current.
    out.BeginObject().Key("sensor").Integer(reading.Sensor).Key("celsius");
    // A down device's sensor keeps its key but shows null celsius.
    if (device.Up)
      out.Number(reading.Celsius);
    else
      out.Null();
    // Null where no limits judge the sensor.
    const auto alarm = std::find_if(device.Alarms.begin(), device.Alarms.end(),
                                    [&](const TSensorAlarm& a) { return a.Sensor == reading.Sensor; });
    const bool judged = alarm != device.Alarms.end();
    out.Key("state");
    if (judged)
      out.String(AlarmStateName(alarm->State));
    else
      out.Null();
    // Without a matching alarm entry both bounds are null, even where the limits would define
    // them.
    for (const auto& [key, bound] : {std::pair{"low", judged ? alarm->Low : std::nullopt},
                                     std::pair{"high", judged ? alarm->High : std::nullopt}}) {
      out.Key(key);
      if (bound)
        out.Number(*bound);
      else
        out.Null();
    }
    out.EndObject();
  }
  out.EndArray();
}

std::shared_ptr<const TWebRound> TWebRenderer::Render(const TFleetView& fleet, std::int64_t generated) {
  auto round = std::make_shared<TWebRound>();
  round->Generated = generated;
  std::string& document = round->Document;
  // Reserved at once: a string growing by doubling would hold up to twice the page for a moment.
  document.reserve(LastSize + LastSize / 8 + 4096);
  round->Places.reserve(fleet.Count);
  TJsonWriter out(document);
  out.BeginObject()
      .Key("generated")
      .Integer(generated)
      .Key("interval")
      .Integer(Settings.IntervalSeconds)
      .Key("history")
      .String(Settings.Record ? "record" : "page")
      .Key("limits")
      .Bool(Settings.Limits)
      .Key("devices")
      .BeginArray();

  TCounts counts;
  std::size_t index = 0;
  std::size_t lastChanged = std::size_t(-1);
  fleet.EachDevice([&](const TDeviceSnapshot& device) {
    out.BeginObject();
    // One back, so the object's text begins at the brace BeginObject has just written.
    const std::size_t start = document.size() - 1;
    WriteDeviceKeys(out, device);
    out.EndObject();
    const auto length = std::uint32_t(document.size() - start);
    // The hash of the object's exact text is what the next round compares with.
    const std::uint64_t hash = std::hash<std::string_view>{}(std::string_view(document).substr(start, length));
    const std::optional<std::uint64_t> mac = MacNumber(device.Mac);
    // A device whose Mac is not twelve hex digits gets no place: Device cannot find it and it is
    // marked changed every round.
    if (mac) round->Places.push_back({*mac, std::uint32_t(start), length, hash});

    // With no round before, every device counts as changed.
    bool changed = !HaveBefore || !mac;
    if (!changed) {
      const auto before = std::lower_bound(Before.begin(), Before.end(), TWebRound::TPlace{*mac, 0, 0, 0}, ByMac);
      changed = before == Before.end() || before->Mac != *mac || before->Hash != hash;
    }
    if (changed) {
      auto& ranges = round->Changed;
      // Neighbours merge: a range at 100 of length 50 followed by an object at 151 of length 40
      // becomes length 91, the comma between included.
      if (!ranges.empty() && lastChanged + 1 == index)
        ranges.back().second = std::uint32_t(start + length - ranges.back().first);
      else if (ranges.empty())
        ranges.push_back({std::uint32_t(start), length});
      else  // with the comma before it, which the document holds between two objects
        ranges.push_back({std::uint32_t(start - 1), length + 1});
      lastChanged = index;
    }
    ++counts.Devices;
    if (device.Up) ++counts.Up;
    if (device.DuplicateAddress || device.DuplicateMac) ++counts.Conflicts;
    // An excursion open on a silent device counts: still out as far as anyone knows. A sensor
    // that was in range when its device fell silent is stale too, but not in excursion.
    if (std::any_of(device.Alarms.begin(), device.Alarms.end(),
                    [](const TSensorAlarm& alarm) { return alarm.Open.has_value(); }))
      ++counts.Excursion;
    ++index;
  });
  out.EndArray().Key("counts");
  WriteCounts(out, counts, fleet.Figures.Unlisted);
  out.EndObject();
  // Remembered so the next round reserves its document at once.
  LastSize = document.size();

  // Sorted by Mac for Device's search, for the walk that finds removed devices, and for the next
  // round's lookups in Before.
  std::sort(round->Places.begin(), round->Places.end(), ByMac);
  std::string removed;
  TJsonWriter gone(removed);
  gone.BeginArray();
  if (HaveBefore) {
    // Both lists are sorted by Mac, so one forward pass finds each MAC of the round before that is
    // missing now.
    auto now = round->Places.begin();
    for (const TWebRound::TPlace& before : Before) {
      while (now != round->Places.end() && now->Mac < before.Mac) ++now;
      if (now == round->Places.end() || now->Mac != before.Mac) gone.String(MacDigits(MacBytesOf(before.Mac)));
    }
  }
  gone.EndArray();

  // EventHead opens the event and an object with generated, counts and a changed array; EventTail
  // closes the array, adds the removed MACs, closes the object and ends the event.
  TJsonWriter head(round->EventHead.append(kEventStart));
  head.BeginObject().Key("generated").Integer(generated).Key("counts");
  WriteCounts(head, counts, fleet.Figures.Unlisted);
  head.Key("changed").BeginArray();
  round->EventTail.append("],\"removed\":").append(removed).append("}").append(kEventEnd);

  // This round's places become the next round's comparison.
  Before.assign(round->Places.begin(), round->Places.end());
  HaveBefore = true;
  return round;
}

// Releases the memory too, not just the contents.
void TWebRenderer::Forget() {
  Before.clear();
  Before.shrink_to_fit();
  HaveBefore = false;
}

// A source of none, no sensors, and empty excursion and event lists.
TDeviceRecordJson NoDeviceRecord() { return {R"({"source":"none","sensors":{}})", "[]", "[]"}; }

std::string DeviceDetailJson(const TDeviceDetail& detail, const TDeviceRecordJson& record) {
  std::string json;
  TJsonWriter out(json);
  out.BeginObject();
  WriteDeviceKeys(out, detail.Device);
  // Raw copies ready-made JSON in, so each value must already be valid JSON.
  out.Key("configuration").Raw(ConfigJson(detail.Configuration).toStdString());
  out.Key("history").Raw(record.History);
  out.Key("excursions").Raw(record.Excursions);
  out.Key("events").Raw(record.Events);
  out.EndObject();
  return json;
}
