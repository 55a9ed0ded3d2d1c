// velmora-exporter: the fleet's temperatures and states for Prometheus, over HTTP.
#include "exporter/ExporterOptions.h"
#include "exporter/FleetWatch.h"
#include "exporter/MetricsServer.h"
#include "exporter/StopSignals.h"

#include <QCoreApplication>

#include <malloc.h>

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

  TMetricsServer server;
  std::string error;
  if (!server.Start(options.ListenHost, options.ListenPort, error)) {
    std::fprintf(stderr, "velmora-exporter: %s\n", error.c_str());
    return kExitCannotServe;
  }
  TFleetWatch fleet(options, [&server](std::string metrics) { server.Publish(std::move(metrics)); });
  if (const QString failure = fleet.Open(); !failure.isEmpty()) {
    std::fprintf(stderr, "velmora-exporter: %s\n", failure.toUtf8().constData());
    return kExitCannotServe;
  }
  fleet.Start();
  std::fprintf(stderr, "velmora-exporter: serving /metrics on %s:%d\n", options.ListenHost.c_str(), options.ListenPort);

  const int status = app.exec();
  server.Stop();
  return status;
}
