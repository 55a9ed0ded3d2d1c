// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter: the fleet's temperatures and states for Prometheus, over HTTP, and over MQTT.
#include "alarms/LimitsFile.h"
#include "common/ExitStatus.h"
#include "common/LoopPost.h"
#include "common/StopSignals.h"
#include "exporter/ConfigFiles.h"
#include "exporter/ConfigReload.h"
#include "exporter/ExporterOptions.h"
#include "exporter/core/DeviceControl.h"
#include "exporter/core/FleetWatch.h"
#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"
#include "exporter/http/MetricsServer.h"
#include "exporter/http/PackedPage.h"
#include "exporter/mqtt/MqttBridge.h"
#include "exporter/record/FleetRecorder.h"
#include "record/Sqlite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <malloc.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const TParsedOptions parsed = ParseExporterOptions(std::vector<std::string>(argv + 1, argv + argc));
  switch (parsed.Action) {
    case TExporterAction::Help:
      std::fputs(ExporterUsage().c_str(), stdout);
      return kExitOk;
    case TExporterAction::Version:
      std::printf("velmora-exporter %s\n", VELMORA_VERSION);
      return kExitOk;
    case TExporterAction::Refuse:
      std::fprintf(stderr, "velmora-exporter: %s\n", parsed.Error.c_str());
      return kExitBadArguments;
    case TExporterAction::Run:
      break;
  }
  TExporterOptions options = parsed.Options;
  options.KeepSettings = options.Mqtt.Control;
  if (options.Reach.InventoryFile.isEmpty() && QFile::exists(QString::fromLatin1(kPackagedInventory)))
    options.Reach.InventoryFile = QString::fromLatin1(kPackagedInventory);
  if (options.LimitsFile.empty() && QFile::exists(QString::fromLatin1(kPackagedLimits)))
    options.LimitsFile = kPackagedLimits;
  // A file that is refused stops the start, with every message and what it means.
  const auto refused = [](const std::vector<std::string>& messages, const char* conclusion) {
    for (const std::string& message : messages) std::fprintf(stderr, "velmora-exporter: %s\n", message.c_str());
    if (conclusion) std::fprintf(stderr, "velmora-exporter: %s\n", conclusion);
    return kExitBadArguments;
  };
  const auto inventory = ReadInventoryFile(options.Reach);
  if (!inventory.Value) return refused(inventory.Messages, "the inventory is refused whole");
  // Targets no route reaches, or this host itself, would cost their whole scan in silence.
  if (const QStringList problems = ReachProblems(options.Reach); !problems.isEmpty()) {
    std::vector<std::string> messages;
    for (const QString& problem : problems) messages.push_back(problem.toStdString());
    return refused(messages, "nothing was sent");
  }
  std::optional<TLimitsTable> limits;
  if (!options.LimitsFile.empty()) {
    auto read = ReadLimitsFile(options.LimitsFile, inventory.Value->get());
    if (!read.Value) return refused(read.Messages, "the limits are refused whole; nothing was sent");
    limits = std::move(read.Value);
  }
  TServerSettings settings{options.Listen,         {}, options.MaxRequests, VELMORA_VERSION, VELMORA_REVISION,
                           options.EnableLifecycle};
  settings.Fleet = {int(std::lround(options.EverySeconds)), !options.Record.Path.empty(), limits.has_value()};
  settings.Fleet.RecordPath = options.Record.Path;
  if (!options.WebConfigFile.empty()) {
    auto web = ReadWebConfigFile(options.WebConfigFile);
    if (!web.Value) return refused(web.Messages, nullptr);
    settings.Web = std::move(*web.Value);
  }
  // A /16 of devices makes a page of tens of MiB after every round. Taken from mmap, a page that
  // is let go goes back to the system at once, instead of leaving the heap as large as the most
  // pages ever alive together.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A scraper that hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  TStopSignals::Block(true);

  QCoreApplication app(argc, argv);
  TStopSignals stops(true);
  QObject::connect(&stops, &TStopSignals::Stop, &app, [&app] { app.quit(); });
  // What the HTTP thread asks of the event loop: a reload, the fleet, one device.
  TLoopPost toLoop;
  // SIGHUP and POST /-/reload read the files again on this thread, where their users live; the
  // asking connection waits meanwhile.
  std::unique_ptr<TConfigReload> reloader;
  const auto reload = [&reloader] {
    const TConfigReload::TOutcome outcome = reloader->Run();
    for (const std::string& message : outcome.Messages)
      std::fprintf(stderr, "velmora-exporter: reload: %s\n", message.c_str());
    std::fprintf(stderr, "velmora-exporter: %s\n", outcome.Successful ? "reloaded the configuration" : "reload failed");
    return outcome;
  };
  settings.Reload = [&toLoop, &reload](std::function<void(bool, std::string)> done) {
    toLoop.Post([&reload, done = std::move(done)] {
      const TConfigReload::TOutcome outcome = reload();
      done(outcome.Successful, OutcomeText(outcome));
    });
  };

  // The record before any port: a second exporter on it is refused for that, not for a port.
  std::unique_ptr<TFleetRecorder> recorder;
  if (!options.Record.Path.empty()) {
    try {
      recorder = std::make_unique<TFleetRecorder>(options.Record, options.EverySeconds);
    } catch (const ERecordError& e) {
      std::fprintf(stderr, "velmora-exporter: %s\n", e.what());
      return TFleetRecorder::StartStatus(e);
    }
  }

  const bool tls = settings.Web.Tls();
  const char* scheme = tls ? "https" : "http";
  TReadiness readiness(TReadiness::StaleAfterFor(options.EverySeconds));
  TMetricsServer server(std::move(settings), readiness);
  // Every step of the start says what failed, or nothing.
  std::string error;
  if (options.ServeHttp && !(error = server.Start()).empty()) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitCannotServe;
  }
  std::unique_ptr<TMqttBridge> mqtt;
  if (options.Mqtt.Enabled) {
    mqtt = std::make_unique<TMqttBridge>(options.Mqtt, options.EverySeconds,
                                         TMqttOrigin{VELMORA_VERSION, VELMORA_HOMEPAGE, PagesUrl(options, tls)});
  }
  // One poller, two outputs: each view of the fleet goes to MQTT and becomes the page /metrics
  // serves, compressed as it is written. Neither keeps the devices: an output that needs them
  // again asks for the fleet anew.
  TFleetWatch fleet(
      options,
      [&](const TFleetView& view) {
        if (mqtt) mqtt->Take(view);
        if (!options.ServeHttp) return;
        if (std::optional<TGzipStart> page = RenderPacked(view))
          server.Publish(std::move(*page));
        else
          std::fprintf(stderr, "velmora-exporter: cannot compress the page; the last one stays\n");
        server.PublishFleet(view);
      },
      *inventory.Value);
  // The pages ask the watch on its own thread: for the fleet after a quiet spell, for one device's
  // configuration at any time.
  server.AskFleetWith({[&toLoop, &fleet] { toLoop.Post([&fleet] { fleet.PublishNow(); }); },
                       [&toLoop, &fleet](const TMacBytes& mac, TFleetPages::TDeviceAnswer answer) {
                         toLoop.Post([&fleet, mac, answer = std::move(answer)] { answer(fleet.Detail(mac)); });
                       }});
  if (recorder) {
    // An excursion's row is written when it ends, with the limits it was judged by; a change of
    // limits is written once the excursions it ended are.
    QObject::connect(&fleet, &TFleetWatch::Judged, &app, [&](const std::vector<TSensorTransition>& said) {
      recorder->TakeExcursions(said, fleet.Excursions().Limits());
    });
    QObject::connect(&fleet, &TFleetWatch::LimitsSet, &app, [&recorder](const TLimitsTable& now) {
      recorder->SetLimits(now, QDateTime::currentMSecsSinceEpoch());
    });
  }
  fleet.SetLimits(std::move(limits));
  reloader = std::make_unique<TConfigReload>(options, fleet, server, *inventory.Value);
  QObject::connect(&stops, &TStopSignals::Reload, &app, reload);
  // Commands from MQTT go to the devices through the same engine that polls them.
  std::unique_ptr<TDeviceControl> control;
  if (mqtt && options.Mqtt.Control) {
    control = std::make_unique<TDeviceControl>(fleet.Fleet(), options.EverySeconds);
    mqtt->TakeCommands(*control);
    // What was sent is a change of the device, confirmed or not; a refusal sent nothing.
    if (recorder)
      QObject::connect(control.get(), &TDeviceControl::Finished, &app, [&recorder](const TCommandOutcome& outcome) {
        if (outcome.Result == TCommandResult::Refused) return;
        recorder->Change(QString::fromStdString(outcome.Source), QStringLiteral("mqtt"), outcome.Mac,
                         QString::fromStdString(outcome.Setting), QString::fromStdString(outcome.Old),
                         QString::fromStdString(outcome.New), outcome.Result == TCommandResult::Applied);
      });
  }
  if (mqtt) {
    fleet.AddMqttCounters([&mqtt] { return mqtt->Counters(); });
    QObject::connect(mqtt.get(), &TMqttBridge::FleetWanted, &fleet, &TFleetWatch::PublishNow);
    if (error = mqtt->Start(); !error.empty()) {
      std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
      return kExitCannotServe;
    }
  }
  if (recorder) {
    fleet.AddRecordErrors([&recorder] { return recorder->Errors(); });
    fleet.AddDevicesSeen([&recorder](const std::vector<const TFleetDevice*>& devices, qint64 nowMs) {
      recorder->TakeDevices(devices, nowMs);
    });
  }
  if (error = fleet.Open(); !error.empty()) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitCannotServe;
  }
  QObject::connect(&fleet, &TFleetWatch::Fresh, &app, [&readiness] { readiness.Fresh(TReadiness::TClock::now()); });
  fleet.Start();
  if (options.ServeHttp)
    for (const TListenAddress& address : options.Listen)
      std::fprintf(stderr, "velmora-exporter: serving %s://%s/metrics\n", scheme, ListenText(address).c_str());

  const int status = app.exec();
  if (recorder) recorder->Close(QDateTime::currentMSecsSinceEpoch());
  if (mqtt) mqtt->Stop();
  server.Stop();
  return status;
}
