// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/DeviceConfig.h"

#include "protocol/Conversions.h"

#include <map>

namespace {

const QString kKeyOrder[] = {"address",   "gateway",     "mask",           "dns",         "dhcp",     "mac",
                             "host_port", "server_name", "server_address", "server_port", "interval", "firmware"};

// Collects what each record reports, the later record replacing the earlier.
struct TCollector {
  std::map<QString, QJsonValue>& Values;

  void operator()(const TNetworkRecord& r) const {
    Values["address"] = DottedText(r.Address);
    Values["gateway"] = DottedText(r.Gateway);
    Values["mask"] = DottedText(r.Mask);
    Values["dns"] = DottedText(r.Dns);
    Values["dhcp"] = r.Dhcp;
  }
  void operator()(const THostPortRecord& r) const { Values["host_port"] = r.Port; }
  void operator()(const TServerRecord& r) const {
    // A device reports its server one way only: the other form is no longer its setting.
    Values.erase(r.ByName ? "server_address" : "server_name");
    if (r.ByName)
      Values["server_name"] = r.Name;
    else
      Values["server_address"] = DottedText(r.Address);
    Values["server_port"] = r.Port;
    Values["interval"] = r.IntervalMinutes;
    Values["host_port"] = r.HostPort;
  }
  void operator()(const TMacRecord& r) const { Values["mac"] = MacBytesToText(r.Mac); }
  void operator()(const TIntervalRecord& r) const { Values["interval"] = r.Minutes; }
  void operator()(const TFirmwareRecord& r) const { Values["firmware"] = r.Version; }
  void operator()(const TTemperatureRecord&) const {}
  void operator()(const TUnassignedRecord&) const {}
};

}  // namespace

std::vector<TConfigEntry> ConfigEntries(const std::vector<TReplyRecord>& records) {
  std::map<QString, QJsonValue> values;
  for (const TReplyRecord& record : records) std::visit(TCollector{values}, record);
  std::vector<TConfigEntry> entries;
  for (const QString& key : kKeyOrder)
    if (const auto found = values.find(key); found != values.end()) entries.push_back({key, found->second});
  return entries;
}
