// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/FleetWatch.h"

#include "exporter/core/DeviceSettings.h"
#include "exporter/core/FleetSnapshotOf.h"
#include "exporter/core/InventorySnapshot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// As long as velmora-cli waits for a discovery answer.
constexpr int kDiscoveryMs = 1000;
// A poll not answered within this is a miss; never longer than the interval between polls.
constexpr int kPollTimeoutMs = 1000;

int Milliseconds(double seconds) { return int(std::lround(seconds * 1000)); }

TFleetEngine::TOptions EngineOptions(const TWatchOptions& options, std::shared_ptr<const TInventory> inventory) {
  TFleetEngine::TOptions engine;
  engine.HostPort = std::uint16_t(options.HostPort);
  engine.MaxDevices = options.MaxDevices;
  engine.ForgetAfterMs = qint64(std::llround(options.ForgetAfterSeconds * 1000));
  // The exporter reads a device's firmware; its whole configuration only when it changes settings.
  engine.KeepConfiguration = options.KeepSettings;
  for (const std::string& local : options.Locals) engine.LocalAddresses << QString::fromStdString(local);
  ApplyReach(options.Reach, std::move(inventory), engine);
  return engine;
}

}  // namespace

TFleetWatch::TFleetWatch(const TWatchOptions& options, TPublish publish, std::shared_ptr<const TInventory> inventory,
                         QObject* parent)
    : QObject(parent),
      Inventory(std::move(inventory)),
      Engine(EngineOptions(options, Inventory)),
      PublishView(std::move(publish)),
      EveryMs(Milliseconds(options.EverySeconds)),
      KeepSettings(options.KeepSettings) {
  if (Inventory) {
    Figures.Inventory = true;
    Figures.Expected = ExpectedDevices(*Inventory);
  }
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
  connect(&Engine, &TFleetEngine::RoundFinished, this, [this](const TFleetRound& round) {
    Figures.PollRoundSeconds = double(round.EndedMs - round.StartedMs) / 1000;
    Publish();
    emit Fresh();
  });
  if (options.RediscoverSeconds > 0) {
    Rediscover.setInterval(Milliseconds(options.RediscoverSeconds));
    connect(&Rediscover, &QTimer::timeout, this, [this] {
      if (!Engine.Discovering()) Engine.Discover(kDiscoveryMs);
    });
  }
}

QString TFleetWatch::Open() { return Engine.Open(); }

void TFleetWatch::Start() {
  Publish();
  Engine.Discover(kDiscoveryMs);
  if (Rediscover.interval() > 0) Rediscover.start();
}

void TFleetWatch::Publish() {
  const std::vector<const TFleetDevice*> devices = Engine.ByAddress();
  TakeStats(Figures, Engine.Stats());
  if (Inventory)
    // Those left alone (--only-inventory) and those polled though the inventory does not list them.
    Figures.Unlisted =
        Engine.Refused().size() + std::size_t(std::count_if(devices.begin(), devices.end(),
                                                            [&](auto* d) { return !Inventory->ByMac(d->MacBytes); }));
  if (MqttCounters) Figures.Mqtt = MqttCounters();
  const TFleetView view{Figures,
                        [this, &devices](const std::function<void(const TDeviceSnapshot&)>& take) {
                          for (const TFleetDevice* device : devices) {
                            TDeviceSnapshot snapshot = SnapshotOf(*device);
                            if (Inventory) NameDevice(snapshot, device->MacBytes, *Inventory, Figures.Expected);
                            if (KeepSettings) snapshot.Settings = SettingsOf(*device);
                            take(snapshot);
                          }
                        },
                        devices.size()};
  PublishView(view);
}
