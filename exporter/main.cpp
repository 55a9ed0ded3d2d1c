// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter: the fleet's temperatures and states for Prometheus, over HTTP.
#include "exporter/ExporterOptions.h"
#include "exporter/FleetWatch.h"
#include "exporter/MetricsServer.h"
#include "exporter/StopSignals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitCannotServe = 1;
constexpr int kExitBadArguments = 2;

}  // namespace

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
  const TExporterOptions& options = parsed.Options;
  TServerSettings settings{options.Listen, {}, options.MaxRequests, VELMORA_VERSION, VELMORA_REVISION};
  if (std::string error; !options.WebConfigFile.empty() && !LoadWebConfig(options.WebConfigFile, settings.Web, error)) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitBadArguments;
  }
  // A scraper that hangs up mid-answer must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  TStopSignals::Block();

  QCoreApplication app(argc, argv);
  TStopSignals stops;
  QObject::connect(&stops, &TStopSignals::Stop, &app, [&app] { app.quit(); });

  const char* scheme = settings.Web.Tls() ? "https" : "http";
  TMetricsServer server(std::move(settings));
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitCannotServe;
  }
  TFleetWatch fleet(options, [&server](std::string metrics) { server.Publish(std::move(metrics)); });
  if (const QString failure = fleet.Open(); !failure.isEmpty()) {
    std::fprintf(stderr, "velmora-exporter: %s\n", failure.toUtf8().constData());
    return kExitCannotServe;
  }
  QObject::connect(&fleet, &TFleetWatch::Ready, &app, [&server] { server.SetReady(); });
  fleet.Start();
  for (const TListenAddress& address : options.Listen)
    std::fprintf(stderr, "velmora-exporter: serving %s://%s/metrics\n", scheme, ListenText(address).c_str());

  const int status = app.exec();
  server.Stop();
  return status;
}
