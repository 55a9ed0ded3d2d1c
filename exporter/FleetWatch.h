// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/ExporterOptions.h"
#include "fleet/FleetEngine.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>

// Finds the fleet, then polls it and finds it again on the exporter's schedule, and hands the
// rendered exposition on after every discovery and every poll round. Lives on the event loop's thread.
class TFleetWatch : public QObject {
  Q_OBJECT
 public:
  using TPublish = std::function<void(std::string metrics)>;

  TFleetWatch(const TExporterOptions& options, TPublish publish, QObject* parent = nullptr);

  // Opens the engine's sockets; empty on success, else what failed.
  QString Open();
  // The first discovery; polling starts when it ends.
  void Start();

 signals:
  // Once, when the first discovery has ended: from then on the exposition holds the fleet.
  void Ready();

 private:
  void Publish();

  TFleetEngine Engine;
  TPublish PublishText;
  QTimer Rediscover;
  int EveryMs;
  bool Polling = false;
  std::size_t DevicesLogged = std::size_t(-1);
  std::optional<double> LastRoundSeconds;
};
