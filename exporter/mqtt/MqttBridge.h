// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceControl.h"
#include "exporter/core/FleetSnapshot.h"
#include "exporter/mqtt/MqttClient.h"
#include "exporter/mqtt/MqttCommands.h"
#include "exporter/mqtt/MqttOptions.h"
#include "exporter/mqtt/MqttPublication.h"

#include <QObject>

#include <memory>
#include <string>

// The exporter's MQTT output: every view of the fleet becomes the messages that changed, published
// only while the broker is connected. While it is away nothing is kept; once it is back (and
// whenever Home Assistant says it has started) it asks for the fleet as it is then, and the bridge
// status, every config, every availability and every latest state go out again. Lives on the
// event loop's thread.
// What the configs say of the exporter: its version, where it is supported, and where a browser
// reaches its pages (empty: they carry no configuration_url).
struct TMqttOrigin {
  std::string Version;
  std::string SupportUrl;
  std::string PagesUrl;
};

class TMqttBridge : public QObject {
  Q_OBJECT
 public:
  TMqttBridge(const TMqttOptions& options, double everySeconds, TMqttOrigin origin, QObject* parent = nullptr);

  // With --mqtt-control: takes commands from the command topics and runs them on `control`.
  // Before Start.
  void TakeCommands(TDeviceControl& control);

  // Checks what can be checked before connecting (the password and CA files), then connects in
  // the background; empty on success, else what is wrong.
  std::string Start();
  // Says the bridge is offline and disconnects.
  void Stop();
  void Take(const TFleetView& fleet);
  TMqttCounters Counters() const;

 signals:
  // The bridge needs the fleet as it is now (Take), all of it: the broker is back, or Home
  // Assistant has started. Also when the connection is lost, which the exposition tells.
  void FleetWanted();

 private:
  const TMqttOptions Options;
  TMqttPublication Publication;
  // Before the client, so that the client's thread has ended before the commands it feeds go.
  std::unique_ptr<TMqttCommands> Commands;
  const TDeviceControl* Control = nullptr;
  TMqttClient Client;
  bool Behind = true;  // the broker may lack what Publication says it was given: send everything next
};
