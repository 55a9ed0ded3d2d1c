// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "alarms/ExcursionFleet.h"
#include "exporter/core/DeviceDetail.h"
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
#include <vector>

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
  std::string Open();
  // The first discovery; polling starts when it ends.
  void Start();
  // One device as the views hand it over, with its configuration; none for a MAC the engine does
  // not know. On the watch's thread.
  std::optional<TDeviceDetail> Detail(const TMacBytes& mac) const;
  // The MQTT output's counters, added to every view from now on.
  void AddMqttCounters(std::function<TMqttCounters()> counters) { MqttCounters = std::move(counters); }
  // The record's failed writes, added to every view from now on.
  void AddRecordErrors(std::function<std::uint64_t()> errors) { RecordErrors = std::move(errors); }
  // Sees the engine's devices, with the time, each time the fleet is handed to the outputs (after
  // every discovery and poll round), before they do: for an output that keeps an account of its
  // own, such as the record.
  using TDevicesSeen = std::function<void(const std::vector<const TFleetDevice*>& devices, qint64 nowMs)>;
  void AddDevicesSeen(TDevicesSeen seen) { DevicesSeen = std::move(seen); }

  // The limits every poll round is judged against from now on (none: nothing is judged, and the
  // page has no limit families). Excursions whose bound kept its value go on (see
  // TExcursionFleet::SetLimits); what changes is told by Judged.
  void SetLimits(std::optional<TLimitsTable> limits);
  // The excursion machines: each (MAC, sensor)'s state now, read between rounds on this thread.
  const TExcursionFleet& Excursions() const { return ExcursionFleet; }
  // Names devices from now on; with --only-inventory it also says who is admitted from the next
  // discovery on (devices already found stay until they are forgotten).
  void SetInventory(std::shared_ptr<const TInventory> inventory);
  // How the last reading of the configuration files went, on every view from now on.
  void SetReload(const TReloadFigures& reload) { Figures.Reload = reload; }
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
  // What changed in the excursions: after a poll round (emitted before that round's view is
  // handed out), or when new limits ended or began some. Never empty.
  void Judged(const std::vector<TSensorTransition>& transitions);
  // New limits are in force (after the Judged their change caused, if any): at start and at every
  // reload that took a limits file.
  void LimitsSet(const TLimitsTable& limits);

 private:
  void Publish();
  void Judge(const TFleetRound& round);

  std::shared_ptr<const TInventory> Inventory;  // none without --inventory
  TFleetEngine Engine;
  TPublish PublishView;
  std::function<TMqttCounters()> MqttCounters;
  std::function<std::uint64_t()> RecordErrors;
  TDevicesSeen DevicesSeen;
  TFleetSnapshot Figures;  // the fleet-wide figures, kept between rounds with the inventory's rows
  TExcursionFleet ExcursionFleet;
  QTimer Rediscover;
  int EveryMs;
  bool KeepSettings;
  bool Polling = false;
  std::size_t DevicesLogged = std::size_t(-1);
  std::size_t UnlistedLogged = 0;
};
