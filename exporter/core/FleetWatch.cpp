// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/FleetWatch.h"

#include "alarms/RoundFeed.h"
#include "exporter/core/DeviceAlarms.h"
#include "exporter/core/DeviceSettings.h"
#include "exporter/core/FleetSnapshotOf.h"
#include "exporter/core/InventorySnapshot.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// As long as velmora-cli waits for a discovery answer.
constexpr int kDiscoveryMs = 1000;
// A poll not answered within this is a miss; never longer than the interval between polls.
constexpr int kPollTimeoutMs = 1000;

// Seconds are rounded to whole milliseconds: 0.25 becomes 250.
int Milliseconds(double seconds) { return int(std::lround(seconds * 1000)); }

// `listed` says whether the inventory in force lists a MAC: with --only-inventory, admission
// follows it, and a reload may replace it.
TFleetEngine::TOptions EngineOptions(const TWatchOptions& options, std::shared_ptr<const TInventory> inventory,
                                     std::function<bool(const TMacBytes&)> listed) {
  TFleetEngine::TOptions engine;
  engine.HostPort = std::uint16_t(options.HostPort);
  engine.MaxDevices = options.MaxDevices;
  // Seconds are turned into milliseconds: 90.5 becomes 90500.
  engine.ForgetAfterMs = qint64(std::llround(options.ForgetAfterSeconds * 1000));
  // Kept (some 100 bytes a device): the device page shows a device's whole configuration.
  engine.KeepConfiguration = true;
  for (const std::string& local : options.Locals) engine.LocalAddresses << QString::fromStdString(local);
  ApplyReach(options.Reach, std::move(inventory), engine);
  // Admit is replaced only when ApplyReach set one. listed asks the inventory in force at each
  // call, so a reload changes admission without rebuilding the engine.
  if (engine.Admit) engine.Admit = std::move(listed);
  return engine;
}

// Wall-clock time in milliseconds since the epoch, as the excursion machines take it.
TInstant Now() { return TInstant(std::chrono::milliseconds(QDateTime::currentMSecsSinceEpoch())); }

}  // namespace

TFleetWatch::TFleetWatch(const TWatchOptions& options, TPublish publish, std::shared_ptr<const TInventory> inventory,
                         QObject* parent)
    : QObject(parent),
      Inventory(std::move(inventory)),
      Engine(EngineOptions(options, Inventory,
                           [this](const TMacBytes& mac) { return Inventory && Inventory->ByMac(mac); })),
      PublishView(std::move(publish)),
      EveryMs(Milliseconds(options.EverySeconds)),
      KeepSettings(options.KeepSettings) {
  // The inventory's rows go into the figures once at construction; SetInventory replaces them
  // later.
  if (Inventory) {
    Figures.Inventory = true;
    Figures.Expected = ExpectedDevices(*Inventory);
  }
  // The first discovery to finish starts polling and emits Fresh; later ones only log and publish.
  // The poll timeout never exceeds the interval, so EveryMs 500 gives a 500 ms timeout.
  connect(&Engine, &TFleetEngine::DiscoveryFinished, this, [this] {
    // One line for the journal when the fleet changes size, not one per discovery.
    if (Engine.Devices().size() != DevicesLogged) {
      DevicesLogged = Engine.Devices().size();
      std::fprintf(stderr, "velmora-exporter: %zu devices found\n", DevicesLogged);
    }
    // Devices outside the inventory are named once, and again only when more turn up.
    if (Engine.Refused().size() > UnlistedLogged) {
      UnlistedLogged = Engine.Refused().size();
      std::fprintf(stderr, "velmora-exporter: warning: %s\n", UnlistedWarning(Engine.Refused()).toUtf8().constData());
    }
    Publish();
    if (!Polling) {
      Engine.StartPolling(EveryMs, std::min(kPollTimeoutMs, EveryMs));
      emit Fresh();
    }
    Polling = true;
  });
  // Excursions are judged before Publish, so the alarms published come from this round.
  connect(&Engine, &TFleetEngine::RoundFinished, this, [this](const TFleetRound& round) {
    Judge(round);
    Figures.PollRoundSeconds = double(round.EndedMs - round.StartedMs) / 1000;
    Figures.Rounds = round.Number;
    Figures.RoundEndedUnixSeconds = double(round.EndedMs) / 1000;
    Publish();
    emit Fresh();
  });
  // With no positive interval the timer is never set, and Start leaves it stopped. A tick is
  // skipped while a discovery is still running.
  if (options.RediscoverSeconds > 0) {
    Rediscover.setInterval(Milliseconds(options.RediscoverSeconds));
    connect(&Rediscover, &QTimer::timeout, this, [this] {
      if (!Engine.Discovering()) Engine.Discover(kDiscoveryMs);
    });
  }
}

std::string TFleetWatch::Open() { return Engine.Open().toStdString(); }

// Publishing before discovery gives the faces the figures at once, with no devices yet. The first
// DiscoveryFinished then starts polling.
void TFleetWatch::Start() {
  Publish();
  Engine.Discover(kDiscoveryMs);
  if (Rediscover.interval() > 0) Rediscover.start();
}

// Transitions are collected for the whole round, and Judged is emitted only when there is at least
// one.
void TFleetWatch::Judge(const TFleetRound& round) {
  std::vector<TSensorTransition> said;
  FeedRound(ExcursionFleet, Engine.Devices(), round.EndedMs, said);
  if (!said.empty()) emit Judged(said);
}

// With no limits an empty table is set and Figures.Limits is false, so no alarm entries are added.
// LimitsSet is emitted in every case.
void TFleetWatch::SetLimits(std::optional<TLimitsTable> limits) {
  std::vector<TSensorTransition> said;
  Figures.Limits = limits.has_value();
  ExcursionFleet.SetLimits(std::move(limits).value_or(TLimitsTable()), Now(), said);
  if (!said.empty()) emit Judged(said);
  emit LimitsSet(ExcursionFleet.Limits());
}

// The engine's admission check reads Inventory, so with --only-inventory the new one takes effect
// at the next admission.
void TFleetWatch::SetInventory(std::shared_ptr<const TInventory> inventory) {
  Inventory = std::move(inventory);
  Figures.Inventory = Inventory != nullptr;
  Figures.Expected = Inventory ? ExpectedDevices(*Inventory) : std::vector<TExpectedDevice>();
}

// The detail is built as Publish builds a device's snapshot, with its names and alarms, plus its
// whole configuration; Settings is not filled.
std::optional<TDeviceDetail> TFleetWatch::Detail(const TMacBytes& mac) const {
  const TFleetDevice* device = Engine.Find(mac);
  if (!device) return std::nullopt;
  TDeviceDetail detail{SnapshotOf(*device), ConfigEntries(device->Configuration)};
  if (Inventory) NameDevice(detail.Device, mac, *Inventory, Figures.Expected);
  if (Figures.Limits) AddAlarms(detail.Device, mac, ExcursionFleet);
  return detail;
}

// Snapshots are made one at a time inside EachDevice. The lambda holds devices by reference, so
// the view is valid only during PublishView.
void TFleetWatch::Publish() {
  const std::vector<const TFleetDevice*> devices = Engine.ByAddress();
  TakeStats(Figures, Engine.Stats());
  // For example, 3 devices left alone plus 2 polled devices that the inventory does not list give
  // 5.
  if (Inventory)
    // Those left alone (--only-inventory) and those polled though the inventory does not list them.
    Figures.Unlisted =
        Engine.Refused().size() + std::size_t(std::count_if(devices.begin(), devices.end(),
                                                            [&](auto* d) { return !Inventory->ByMac(d->MacBytes); }));
  // Each hook is optional; a missing hook leaves its figure as it was.
  if (DevicesSeen) DevicesSeen(devices, QDateTime::currentMSecsSinceEpoch());
  if (MqttCounters) Figures.Mqtt = MqttCounters();
  if (RecordErrors) Figures.RecordErrors = RecordErrors();
  const TFleetView view{Figures,
                        [this, &devices](const std::function<void(const TDeviceSnapshot&)>& take) {
                          for (const TFleetDevice* device : devices) {
                            TDeviceSnapshot snapshot = SnapshotOf(*device);
                            if (Inventory) NameDevice(snapshot, device->MacBytes, *Inventory, Figures.Expected);
                            if (Figures.Limits) AddAlarms(snapshot, device->MacBytes, ExcursionFleet);
                            if (KeepSettings) snapshot.Settings = SettingsOf(*device);
                            take(snapshot);
                          }
                        },
                        devices.size()};
  PublishView(view);
}
