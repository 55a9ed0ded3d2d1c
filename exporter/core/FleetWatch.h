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

// Finds the fleet, then polls it and finds it again on the exporter's schedule, and hands a view
// of it to the outputs after every discovery and every poll round. Lives on the event loop's
// thread. The view reads the engine's devices one at a time: nothing holds a copy of the fleet
// between rounds.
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
  // The MQTT output's counters, added to every view from now on.
  void AddMqttCounters(std::function<TMqttCounters()> counters) { MqttCounters = std::move(counters); }
  // The engine, for what sends commands to its devices (TDeviceControl).
  TFleetEngine& Fleet() { return Engine; }

 public slots:
  // Hands the fleet as it is now to the outputs, between rounds: for an output that has lost
  // what it was given, or whose own figures changed.
  void PublishNow() { Publish(); }

 signals:
  // When the first discovery has ended, and after every poll round: the view just handed out
  // holds the fleet as it is.
  void Fresh();

 private:
  void Publish();

  std::shared_ptr<const TInventory> Inventory;  // none without --inventory
  TFleetEngine Engine;
  TPublish PublishView;
  std::function<TMqttCounters()> MqttCounters;
  TFleetSnapshot Figures;  // the fleet-wide figures, kept between rounds with the inventory's rows
  QTimer Rediscover;
  int EveryMs;
  bool KeepSettings;
  bool Polling = false;
  std::size_t DevicesLogged = std::size_t(-1);
  std::size_t UnlistedLogged = 0;
};
