// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter: the fleet's temperatures and states for Prometheus, over HTTP, and over MQTT.
#include "common/ExitStatus.h"
#include "common/StopSignals.h"
#include "exporter/ExporterOptions.h"
#include "exporter/core/DeviceControl.h"
#include "exporter/core/FleetWatch.h"
#include "exporter/core/MetricsText.h"
#include "exporter/core/Readiness.h"
#include "exporter/http/MetricsServer.h"
#include "exporter/mqtt/MqttBridge.h"

#include <QCoreApplication>
#include <QFile>

#include <malloc.h>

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
  std::shared_ptr<const TInventory> inventory;
  try {
    inventory = LoadInventory(options.Reach);
  } catch (const TInventoryError& e) {
    for (const QString& message : e.Messages)
      std::fprintf(stderr, "velmora-exporter: %s\n", message.toUtf8().constData());
    std::fprintf(stderr, "velmora-exporter: the inventory is refused whole\n");
    return kExitBadArguments;
  }
  TServerSettings settings{options.Listen, {}, options.MaxRequests, VELMORA_VERSION, VELMORA_REVISION};
  if (std::string error; !options.WebConfigFile.empty() && !LoadWebConfig(options.WebConfigFile, settings.Web, error)) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitBadArguments;
  }
  // A /16 of devices makes a page of tens of MiB after every round. Taken from mmap, a page that
  // is let go goes back to the system at once, instead of leaving the heap as large as the most
  // pages ever alive together.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // A scraper that hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  TStopSignals::Block();

  QCoreApplication app(argc, argv);
  TStopSignals stops;
  QObject::connect(&stops, &TStopSignals::Stop, &app, [&app] { app.quit(); });

  const bool tls = settings.Web.Tls();
  const char* scheme = tls ? "https" : "http";
  TReadiness readiness(TReadiness::StaleAfterFor(options.EverySeconds));
  TMetricsServer server(std::move(settings), readiness);
  std::string error;
  if (options.ServeHttp && !server.Start(error)) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitCannotServe;
  }
  std::unique_ptr<TMqttBridge> mqtt;
  if (options.Mqtt.Enabled) {
    mqtt = std::make_unique<TMqttBridge>(options.Mqtt, options.EverySeconds,
                                         TMqttOrigin{VELMORA_VERSION, VELMORA_HOMEPAGE, PagesUrl(options, tls)});
  }
  // One poller, two outputs: each view of the fleet goes to MQTT and becomes the page /metrics
  // serves. Neither keeps the devices: an output that needs them again asks for the fleet anew.
  TFleetWatch fleet(
      options,
      [&](const TFleetView& view) {
        if (mqtt) mqtt->Take(view);
        if (options.ServeHttp) server.Publish(RenderMetrics(view));
      },
      inventory);
  // Commands from MQTT go to the devices through the same engine that polls them.
  std::unique_ptr<TDeviceControl> control;
  if (mqtt && options.Mqtt.Control) {
    control = std::make_unique<TDeviceControl>(fleet.Fleet(), options.EverySeconds);
    mqtt->TakeCommands(*control);
  }
  if (mqtt) {
    fleet.AddMqttCounters([&mqtt] { return mqtt->Counters(); });
    QObject::connect(mqtt.get(), &TMqttBridge::FleetWanted, &fleet, &TFleetWatch::PublishNow);
    if (error = mqtt->Start(); !error.empty()) {
      std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
      return kExitCannotServe;
    }
  }
  if (const QString failure = fleet.Open(); !failure.isEmpty()) {
    std::fprintf(stderr, "velmora-exporter: %s\n", failure.toUtf8().constData());
    return kExitCannotServe;
  }
  QObject::connect(&fleet, &TFleetWatch::Fresh, &app, [&readiness] { readiness.Fresh(TReadiness::TClock::now()); });
  fleet.Start();
  if (options.ServeHttp)
    for (const TListenAddress& address : options.Listen)
      std::fprintf(stderr, "velmora-exporter: serving %s://%s/metrics\n", scheme, ListenText(address).c_str());

  const int status = app.exec();
  if (mqtt) mqtt->Stop();
  server.Stop();
  return status;
}
