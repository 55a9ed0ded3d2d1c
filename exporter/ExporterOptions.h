// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/MqttOptions.h"
#include "fleet/FleetReach.h"

#include <cstddef>
#include <string>
#include <vector>

// Chosen outside 9100-9999, the range Prometheus's list of exporter ports has filled.
inline constexpr int kDefaultListenPort = 19333;
// Read when it exists and no --inventory is given, so that an installed exporter names its devices.
inline constexpr const char* kPackagedInventory = "/etc/velmora/inventory.csv";

// Node exporter's default: enough for several Prometheus servers scraping at once.
inline constexpr int kDefaultMaxRequests = 40;

struct TListenAddress {
  std::string Host;  // an IPv4 address, or an IPv6 one without brackets
  int Port = kDefaultListenPort;
  bool operator==(const TListenAddress&) const = default;
};

// ADDRESS:PORT as it is written on the command line, an IPv6 address in brackets.
std::string ListenText(const TListenAddress& address);

struct TExporterOptions {
  std::vector<TListenAddress> Listen = {{"127.0.0.1", kDefaultListenPort}};
  std::string WebConfigFile;              // empty: plain HTTP, no authentication
  int MaxRequests = kDefaultMaxRequests;  // scrapes answered at once; 0: no limit
  std::vector<std::string> Locals;        // empty: every local IPv4 address of an interface that is up
  int HostPort = kDefaultHostPort;
  double EverySeconds = 10;
  double RediscoverSeconds = 60;     // 0: find the fleet at start only
  std::size_t MaxDevices = 65536;    // new MACs beyond it are refused and counted
  double ForgetAfterSeconds = 3600;  // a device down this long is dropped; 0 never
  bool ServeHttp = true;             // false: --no-http
  TMqttOptions Mqtt;
  TReachOptions Reach;  // --broadcast, --scan, --inventory and the like, as velmora-cli takes them
};

enum class TExporterAction { Run, Help, Version, Refuse };

struct TParsedOptions {
  TExporterAction Action = TExporterAction::Run;
  TExporterOptions Options;
  std::string Error;  // why the arguments were refused
};

// The command line without the program name. Accepts "--name value" and "--name=value".
TParsedOptions ParseExporterOptions(const std::vector<std::string>& args);

std::string ExporterUsage();
