// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceControl.h"
#include "exporter/mqtt/CommandInbox.h"
#include "exporter/mqtt/HomeAssistantDiscovery.h"
#include "exporter/mqtt/MqttClient.h"

#include <QObject>

#include <string>

// Commands from MQTT (--mqtt-control): what the client's thread receives on the command topics
// waits in a bounded inbox, is read on the event loop's thread a few at a time (so that polling
// goes on between them), made into a TDeviceCommand and handed to the device control; each
// command's end comes back as its result on the command's topic with /result added.
class TMqttCommands : public QObject {
  Q_OBJECT
 public:
  // Takes what `client` receives on the command topics from now on; `user` is the one the
  // exporter connects as, named as the source of what it receives.
  TMqttCommands(TMqttClient& client, TDeviceControl& control, TMqttLayout layout, std::string user,
                QObject* parent = nullptr);

  static constexpr std::size_t kInboxCapacity = 1024;
  // Commands read between two turns of the event loop.
  static constexpr std::size_t kBatch = 32;
  // Results are dropped rather than queued while the broker has this many messages of ours to take.
  static constexpr std::uint64_t kMaxOutstandingResults = 1000;

 signals:
  // From the client's thread: the inbox was empty and is not.
  void Waiting();

 private:
  void Drain();
  void Handle(TCommandInbox::TMessage message);
  void Answer(const TCommandOutcome& outcome);

  TMqttClient& Client;
  TDeviceControl& Control;
  const TMqttLayout Layout;
  const std::string Source;  // how the command's source ends: the user the exporter is known by
  TCommandInbox Inbox{kInboxCapacity};
};
