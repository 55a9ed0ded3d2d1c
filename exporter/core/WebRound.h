// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "common/JsonText.h"
#include "exporter/core/DeviceDetail.h"
#include "exporter/core/FleetSnapshot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One poll round as the fleet pages read it (web/API.md): the fleet's document, served whole at
// /api/v1/devices; where each device's object lies in it; and the event that tells open pages
// what changed since the round before. Made once a round on the fleet watch's thread and shared,
// never copied, by every client that reads it.
struct TWebRound {
  struct TPlace {
    std::uint64_t Mac = 0;     // its six bytes as a number
    std::uint32_t Offset = 0;  // its object in Document
    std::uint32_t Length = 0;
    std::uint64_t Hash = 0;  // of that object: the next round tells by it whether it changed
  };
  using TRange = std::pair<std::uint32_t, std::uint32_t>;  // offset and length in Document

  std::int64_t Generated = 0;
  std::string Document;
  std::vector<TPlace> Places;  // by Mac
  // The event's text is EventHead, then the ranges of Document in Changed (each one after the
  // first begins with the comma before it there), then EventTail: the changed devices' objects
  // are sent from the document, not copied into the event. Neighbours form one range.
  std::string EventHead;
  std::vector<TRange> Changed;
  std::string EventTail;

  // The device's object in Document; empty when the round does not list it.
  std::string_view Device(std::uint64_t mac) const;
  std::size_t EventSize() const;
  // The event's text joined (for tests; a server sends it in its pieces).
  std::string EventText() const;
};

// Twelve hexadecimal digits (either case) as the number TPlace keys a device by; none for any
// other text.
std::optional<std::uint64_t> MacNumber(std::string_view text);
TMacBytes MacBytesOf(std::uint64_t mac);

// What the pages are told about the exporter itself.
struct TWebSettings {
  int IntervalSeconds = 10;
  bool Record = false;          // --record: history comes from it
  bool Limits = false;          // limits are configured: a sensor's state means something
  std::string RecordPath = {};  // the record the pages read history from; empty: none is read
};

// A device's past as the record tells it: the values (JSON each) of its object's keys history,
// excursions and events.
struct TDeviceRecordJson {
  std::string History, Excursions, Events;
};
// What they are without a record, or when it cannot be read.
TDeviceRecordJson NoDeviceRecord();

// /api/v1/devices/<mac>: the device's object with its configuration and its past. Any thread.
std::string DeviceDetailJson(const TDeviceDetail& detail, const TDeviceRecordJson& record = NoDeviceRecord());

// The keys of one device's object (DEVICE in web/API.md), into an object the caller has begun:
// its identity under the keys find --all --json gives it, whether it is up, its last reply, and
// its sensors (no reading while it is down) with their limits and where they stand against them.
void WriteDeviceKeys(TJsonWriter& out, const TDeviceSnapshot& device);

// Renders each round against the one before. Lives on the fleet watch's thread.
class TWebRenderer {
 public:
  explicit TWebRenderer(TWebSettings settings) : Settings(settings) {}

  // The round of the devices the view hands over, made at `generated` (Unix seconds).
  std::shared_ptr<const TWebRound> Render(const TFleetView& fleet, std::int64_t generated);
  // Forgets the round before: the next one lists every device as changed.
  void Forget();
  const TWebSettings& Options() const { return Settings; }

 private:
  TWebSettings Settings;
  std::vector<TWebRound::TPlace> Before;  // the round before's places, by Mac
  bool HaveBefore = false;
  std::size_t LastSize = 0;  // the last document's size, to reserve the next one at once
};
