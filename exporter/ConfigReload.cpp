// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/ConfigReload.h"

#include "exporter/ConfigFiles.h"

#include <QDateTime>

namespace {

// Wall-clock seconds since the epoch, with the milliseconds as a fraction.
double NowSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// A refused file's messages, and which version stays in force.
template <class T>
bool Take(TLoaded<T>& loaded, const char* what, TConfigReload::TOutcome& outcome) {
  // Returns whether the caller should put the new value in force; on a refusal the whole reload
  // counts as failed, and the file's messages are followed by a note of what stays.
  if (loaded.Value) return true;
  outcome.Successful = false;
  outcome.Messages.insert(outcome.Messages.end(), loaded.Messages.begin(), loaded.Messages.end());
  outcome.Messages.push_back(std::string("kept the ") + what + " in force before");
  return false;
}

}  // namespace

TConfigReload::TConfigReload(const TExporterOptions& options, TFleetWatch& watch, TMetricsServer& server,
                             std::shared_ptr<const TInventory> inventory)
    : Reach(options.Reach),
      LimitsFile(options.LimitsFile),
      WebConfigFile(options.WebConfigFile),
      Watch(watch),
      Server(server),
      Inventory(std::move(inventory)),
      SuccessAt(NowSeconds()) {
  // The start is published as a successful reload at the time of construction.
  Watch.SetReload({true, SuccessAt});
}

TConfigReload::TOutcome TConfigReload::Run() {
  TOutcome outcome;
  // The inventory comes first, so the limits read next resolve names against it, or against the
  // one kept when it is refused.
  if (auto inventory = ReadInventoryFile(Reach); Take(inventory, "inventory", outcome)) {
    Inventory = std::move(*inventory.Value);
    Watch.SetInventory(Inventory);
  }
  // When no limits file is named, the limits are left untouched and cannot fail the reload.
  if (!LimitsFile.empty())
    if (auto limits = ReadLimitsFile(LimitsFile, Inventory.get()); Take(limits, "limits", outcome))
      Watch.SetLimits(std::move(*limits.Value));
  if (!WebConfigFile.empty())
    if (auto web = ReadWebConfigFile(WebConfigFile); Take(web, "web configuration", outcome)) {
      // A file that parses can still be refused by the server; that refusal fails the reload and
      // is reported the same way as a refused file.
      if (const std::string error = Server.SetWebConfig(*web.Value); !error.empty()) {
        outcome.Successful = false;
        outcome.Messages.push_back(WebConfigFile + ": " + error);
        outcome.Messages.push_back("kept the web configuration in force before");
      }
    }
  // The time advances only on a fully successful run, so after a failure the page still shows when
  // the last good reload happened.
  if (outcome.Successful) SuccessAt = NowSeconds();
  Watch.SetReload({outcome.Successful, SuccessAt});
  // This runs even when every file was refused, so the failure itself is published.
  Watch.PublishNow();
  return outcome;
}

std::string OutcomeText(const TConfigReload::TOutcome& outcome) {
  std::string text;
  // The messages are joined with a newline between each pair and none after the last; no messages
  // give an empty text.
  for (const std::string& message : outcome.Messages) text += (text.empty() ? "" : "\n") + message;
  return text;
}
