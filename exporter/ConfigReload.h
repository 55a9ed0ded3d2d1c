// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/ExporterOptions.h"
#include "exporter/core/FleetWatch.h"
#include "exporter/http/MetricsServer.h"

#include <memory>
#include <string>
#include <vector>

// Reads the configuration files again without a restart (SIGHUP, POST /-/reload): the inventory,
// then the limits (whose device names the new inventory resolves), then the web configuration.
// Each file that is refused keeps its last good version in force; the outcome goes on the page
// (velmora_config_last_reload_successful and its time) and to the log. Lives on the event loop.
class TConfigReload {
 public:
  // What the start read: `inventory` (null without one) and whether limits are in force are the
  // last good versions; the start counts as the first successful reload.
  TConfigReload(const TExporterOptions& options, TFleetWatch& watch, TMetricsServer& server,
                std::shared_ptr<const TInventory> inventory);

  struct TOutcome {
    bool Successful = true;
    std::vector<std::string> Messages;  // each refusal, naming its file, and what was kept
  };
  TOutcome Run();

 private:
  const TReachOptions Reach;
  const std::string LimitsFile, WebConfigFile;
  TFleetWatch& Watch;
  TMetricsServer& Server;
  std::shared_ptr<const TInventory> Inventory;
  double SuccessAt;
};

// The outcome's messages as one text, one line each.
std::string OutcomeText(const TConfigReload::TOutcome& outcome);
