// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/ConfigFiles.h"

#include "alarms/LimitsFile.h"

namespace {

std::vector<std::string> Texts(const QStringList& messages) {
  std::vector<std::string> texts;
  for (const QString& message : messages) texts.push_back(message.toStdString());
  return texts;
}

}  // namespace

TLoaded<std::shared_ptr<const TInventory>> ReadInventoryFile(const TReachOptions& reach) {
  try {
    // A TFleetError from loading becomes the refusal's messages; any other exception passes on to
    // the caller.
    return {LoadInventory(reach), {}};
  } catch (const TFleetError& e) {
    return {std::nullopt, Texts(e.Messages)};
  }
}

TLoaded<TLimitsTable> ReadLimitsFile(const std::string& path, const TInventory* inventory) {
  try {
    return {ReadLimits(QString::fromStdString(path), inventory), {}};
  } catch (const TFleetError& e) {
    return {std::nullopt, Texts(e.Messages)};
  }
}

TLoaded<TWebConfig> ReadWebConfigFile(const std::string& path) {
  TWebConfig web;
  // LoadWebConfig reports a failure as a non-empty text, which becomes the only message; on
  // success the filled TWebConfig is moved out.
  if (std::string error = LoadWebConfig(path, web); !error.empty()) return {std::nullopt, {std::move(error)}};
  return {std::move(web), {}};
}
