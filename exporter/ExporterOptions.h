// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/WatchOptions.h"
#include "exporter/http/HttpOptions.h"
#include "exporter/mqtt/MqttOptions.h"
#include "exporter/record/RecordOptions.h"

#include <string>
#include <vector>

// The program's whole command line: what the exporter watches, and the options of each face.
struct TExporterOptions : THttpOptions, TWatchOptions {
  TMqttOptions Mqtt;
  TRecordOptions Record;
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
