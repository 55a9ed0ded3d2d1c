// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/FleetWatch.h"

#include "exporter/FleetSnapshotOf.h"
#include "exporter/MetricsText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// As long as velmora-cli waits for a discovery answer.
constexpr int kDiscoveryMs = 1000;
// A poll not answered within this is a miss; never longer than the interval between polls.
constexpr int kPollTimeoutMs = 1000;

// Rounds to the nearest millisecond, so 2.5 seconds gives 2500 and 0.0015 seconds gives 2.
int Milliseconds(double seconds) { return int(std::lround(seconds * 1000)); }

}  // namespace

TFleetWatch::TFleetWatch(const TExporterOptions& options, TPublish publish, QObject* parent)
    : QObject(parent),
      Engine({.LocalAddresses =
                  [&] {
                    // This runs during member initialisation and turns the option strings into the
                    // QStringList the engine's configuration takes.
                    QStringList locals;
                    for (const std::string& local : options.Locals) locals << QString::fromStdString(local);
                    return locals;
                  }(),
              .HostPort = std::uint16_t(options.HostPort)}),
      PublishText(std::move(publish)),
      EveryMs(Milliseconds(options.EverySeconds)) {
  connect(&Engine, &TFleetEngine::DiscoveryFinished, this, [this] {
    // Moved devices are forgotten before publishing, so a MAC that now answers elsewhere leaves no
    // stale down series at its old address.
    for (const TFleetDeviceKey& key : MovedAway(Engine.Devices())) Engine.Forget(key);
    // One line for the journal when the fleet changes size, not one per discovery.
    if (Engine.Devices().size() != DevicesLogged) {
      // DevicesLogged starts at size_t(-1), so the first discovery always logs, even with zero
      // devices.
      DevicesLogged = Engine.Devices().size();
      std::fprintf(stderr, "velmora-exporter: %zu devices found\n", DevicesLogged);
    }
    Publish();
    if (!Polling) {
      // Polling starts only after the first discovery; later rediscoveries just republish. The
      // timeout is capped at the interval: polling every 0.5 s gives min(1000, 500) = 500 ms.
      Engine.StartPolling(EveryMs, std::min(kPollTimeoutMs, EveryMs));
      emit Ready();
    }
    Polling = true;
  });
  connect(&Engine, &TFleetEngine::RoundFinished, this, [this](const TFleetRound& round) {
    // Round duration in seconds: a round from 1200 to 3700 ms gives 2.5.
    LastRoundSeconds = double(round.EndedMs - round.StartedMs) / 1000;
    Publish();
  });
  // A zero or negative RediscoverSeconds leaves the timer's interval at zero, so Start never
  // starts it.
  if (options.RediscoverSeconds > 0) {
    Rediscover.setInterval(Milliseconds(options.RediscoverSeconds));
    connect(&Rediscover, &QTimer::timeout, this, [this] {
      // A timer tick that comes while a discovery is still running is skipped.
      if (!Engine.Discovering()) Engine.Discover(kDiscoveryMs);
    });
  }
}

QString TFleetWatch::Open() { return Engine.Open(); }

void TFleetWatch::Start() {
  // Hands on an exposition of whatever the engine holds so far, before the first discovery has
  // ended.
  Publish();
  Engine.Discover(kDiscoveryMs);
  if (Rediscover.interval() > 0) Rediscover.start();
}

void TFleetWatch::Publish() {
  // The poll-round text goes after the fleet's families; LastRoundSeconds stays empty until the
  // first round ends.
  PublishText(RenderMetrics(SnapshotOf(Engine.Devices(), Engine.Stats())) + RenderPollRound(LastRoundSeconds));
}
