// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttBridge.h"

#include <algorithm>

namespace {

// Published and not yet taken by the broker: past this, the bridge stops adding and catches up
// with everything once the broker has drained (a few full republishes of a large fleet).
constexpr std::uint64_t kMaxOutstanding = 20000;

TMqttLayout Layout(const TMqttOptions& options, double everySeconds, const TMqttOrigin& origin) {
  return {options.Prefix, options.HaPrefix,  ExpireAfterSeconds(everySeconds),
          origin.Version, origin.SupportUrl, origin.PagesUrl,
          true,           options.Control};
}

// Never longer than half a poll interval, so that a broker that comes back has everything again
// within one interval; never longer than 30 s however slowly the fleet is polled.
double LongestPause(double everySeconds) { return std::clamp(everySeconds / 2, 1.0, 30.0); }

}  // namespace

TMqttBridge::TMqttBridge(const TMqttOptions& options, double everySeconds, TMqttOrigin origin, QObject* parent)
    : QObject(parent),
      Options(options),
      Publication(Layout(options, everySeconds, origin)),
      Client({options.Host, options.Port, options.Tls, options.CaFile, options.User, options.PasswordFile,
              LongestPause(everySeconds)},
             BridgeStatus(Publication.Layout(), false), BridgeStatus(Publication.Layout(), false),
             options.HaPrefix.empty() ? std::string() : HaStatusTopic(Publication.Layout())) {
  connect(&Client, &TMqttClient::ConnectedChanged, this, [this](bool connected) {
    if (connected) Behind = true;
    emit FleetWanted();
  });
  connect(&Client, &TMqttClient::Received, this, [this](const QString&, const QByteArray& payload) {
    if (payload != QByteArray::fromStdString(std::string(kOnline))) return;
    Behind = true;
    emit FleetWanted();
  });
}

void TMqttBridge::TakeCommands(TDeviceControl& control) {
  Control = &control;
  Commands = std::make_unique<TMqttCommands>(Client, control, Publication.Layout(), Options.User);
}

TMqttCounters TMqttBridge::Counters() const {
  TMqttCounters counters = Client.Counters();
  if (Control) counters.Commands = Control->Counts();
  return counters;
}

std::string TMqttBridge::Start() {
  if (std::string error = Client.CheckFiles(); !error.empty()) return error;
  Client.Start();
  return {};
}

void TMqttBridge::Stop() { Client.Stop(); }

void TMqttBridge::Take(const TFleetView& fleet) {
  if (!Client.Connected() || Client.Outstanding() > kMaxOutstanding) {
    Behind = true;
    return;
  }
  const bool everything = Behind;
  std::vector<TMqttMessage> messages = Publication.Update(fleet, everything);
  if (everything) messages.insert(messages.begin(), BridgeStatus(Publication.Layout(), true));
  Behind = false;
  for (const TMqttMessage& message : messages)
    if (!Client.Publish(message)) {
      Behind = true;
      return;
    }
}
