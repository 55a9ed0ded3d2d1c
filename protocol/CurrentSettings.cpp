// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CurrentSettings.h"

namespace {

// One overload per record kind, so that a new kind does not compile until it is placed here.
struct TLaterWins {
  // The settings being built; each call overwrites only the fields its record reports.
  TCurrentSettings& Now;

  void operator()(const TNetworkRecord& r) const { Now.Network = r; }
  void operator()(const THostPortRecord& r) const { Now.HostPort = r.Port; }
  // A server record also carries an interval and a host port. After an interval record of 5 and
  // then a server record with 10, Interval is 10; in the reverse order it is 5.
  void operator()(const TServerRecord& r) const {
    Now.Server = r;
    Now.Interval = r.IntervalMinutes;
    Now.HostPort = r.HostPort;
  }
  void operator()(const TMacRecord& r) const { Now.Mac = r.Mac; }
  void operator()(const TIntervalRecord& r) const { Now.Interval = r.Minutes; }
  void operator()(const TFirmwareRecord& r) const { Now.Firmware = r.Version; }
  // Temperature and unassigned records report no setting.
  void operator()(const TTemperatureRecord&) const {}
  void operator()(const TUnassignedRecord&) const {}
};

}  // namespace

// A network record anywhere in the reply is enough. `mac` keeps the last MAC record, and without a
// network record even a present MAC gives nothing.
std::optional<TMacBytes> ConfigurationMac(const std::vector<TReplyRecord>& records) {
  bool network = false;
  std::optional<TMacBytes> mac;
  for (const TReplyRecord& record : records) {
    network = network || std::holds_alternative<TNetworkRecord>(record);
    if (const auto* m = std::get_if<TMacRecord>(&record)) mac = m->Mac;
  }
  return network ? mac : std::nullopt;
}

TCurrentSettings CurrentSettings(const std::vector<TReplyRecord>& records) {
  TCurrentSettings now;
  // Visiting the records in their order is what lets the later record win.
  for (const TReplyRecord& record : records) std::visit(TLaterWins{now}, record);
  return now;
}
