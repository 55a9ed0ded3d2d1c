// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Chosen outside 9100-9999, the range Prometheus's list of exporter ports has filled.
inline constexpr int kDefaultListenPort = 19333;

struct TExporterOptions {
  std::string ListenHost = "127.0.0.1";  // an IPv4 address, or an IPv6 one without brackets
  int ListenPort = kDefaultListenPort;
  std::vector<std::string> Locals;  // empty: every local IPv4 address of an interface that is up
  int HostPort = 2222;
  double EverySeconds = 10;
  double RediscoverSeconds = 60;  // 0: find the fleet at start only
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
