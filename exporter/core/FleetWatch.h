// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/FleetSnapshot.h"
#include "exporter/core/WatchOptions.h"
#include "fleet/FleetEngine.h"
#include "fleet/Inventory.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Finds the fleet, then polls it and finds it again on the exporter's schedule, and hands a snapshot
// of it to the outputs after every discovery and every poll round. Lives on the event loop's thread.
class TFleetWatch : public QObject {
  Q_OBJECT
 public:
  using TPublish = std::function<void(const TFleetView& fleet)>;

  TFleetWatch(const TWatchOptions& options, TPublish publish, std::shared_ptr<const TInventory> inventory = {},
              QObject* parent = nullptr);

  // Opens the engine's sockets; empty on success, else what failed.
  QString Open();
  // The first discovery; polling starts when it ends.
  void Start();

 signals:
  // Once, when the first discovery has ended: from then on the exposition holds the fleet.
  void Ready();

 private:
  void Publish();

  std::shared_ptr<const TInventory> Inventory;  // none without --inventory
  TFleetEngine Engine;
  TPublish PublishSnapshot;
  QTimer Rediscover;
  int EveryMs;
  bool Polling = false;
  std::size_t DevicesLogged = std::size_t(-1);
  std::size_t UnlistedLogged = 0;
  std::optional<double> LastRoundSeconds;
};
