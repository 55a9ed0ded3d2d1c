// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/mqtt/MqttCommands.h"

#include "exporter/mqtt/CommandTopics.h"
#include "protocol/Conversions.h"

#include <QTimer>

TMqttCommands::TMqttCommands(TMqttClient& client, TDeviceControl& control, TMqttLayout layout, std::string user,
                             QObject* parent)
    : QObject(parent),
      Client(client),
      Control(control),
      Layout(std::move(layout)),
      Source(user.empty() ? std::string() : ", received as MQTT user " + user) {
  Client.TakeMessages(CommandFilters(Layout), kMaxCommandBytes,
                      [this](std::string topic, std::string payload, bool retained) {
                        bool wake = false;
                        // Runs on the client's thread; wake is set only when the inbox was empty,
                        // so a burst queues a single Drain.
                        Inbox.Push({std::move(topic), std::move(payload), retained}, wake);
                        if (wake) emit Waiting();
                      });
  // The messages cross in the inbox, under its mutex; the wake-up carries nothing.
  connect(this, &TMqttCommands::Waiting, this, &TMqttCommands::Drain, Qt::QueuedConnection);
  // Every finished command is heard here, whatever its source; Answer filters by topic.
  connect(&Control, &TDeviceControl::Finished, this, &TMqttCommands::Answer);
}

void TMqttCommands::Drain() {
  if (const std::uint64_t dropped = Inbox.TakeDropped(); dropped > 0)
    Control.CountRefused(dropped, std::to_string(dropped) + " MQTT commands dropped unread: " +
                                      std::to_string(kInboxCapacity) + " were waiting already");
  bool more = false;
  for (TCommandInbox::TMessage& message : Inbox.Take(kBatch, more)) Handle(std::move(message));
  // With 100 messages waiting, batches of 32, 32, 32 and 4, with the event loop turning between
  // them.
  if (more) QTimer::singleShot(0, this, &TMqttCommands::Drain);
}

void TMqttCommands::Handle(TCommandInbox::TMessage message) {
  const auto parts = ParseCommandTopic(Layout, message.Topic);
  // A topic that does not parse is ignored, and no result is published.
  if (!parts) return;
  TDeviceCommand command{{},
                         parts->Setting,
                         std::move(message.Payload),
                         "MQTT topic " + message.Topic + Source,
                         ResultTopic(message.Topic)};
  const auto mac = MacTextToBytes(QString::fromStdString(parts->Device));
  // Checked before the MAC, so a retained command with a bad MAC is refused as retained.
  if (message.Retained)
    // The broker would hand it over again at every reconnection, and the device would be told again.
    return Control.Refuse(std::move(command), "a retained command is not taken: publish commands without retain");
  if (!mac || MacId(parts->Device).empty())
    return Control.Refuse(std::move(command), "'" + parts->Device + "' is not a MAC");
  command.Mac = *mac;
  Control.Submit(std::move(command));
}

void TMqttCommands::Answer(const TCommandOutcome& outcome) {
  // Only what came from this face, while the broker keeps up.
  if (outcome.ReplyTo.rfind(Layout.Prefix + "/", 0) != 0) return;
  if (!Client.Connected() || Client.Outstanding() > kMaxOutstandingResults) return;
  // Results are not retained, so the broker does not replay them to later subscribers.
  Client.Publish({outcome.ReplyTo, ResultPayload(outcome), kStateQos, false});
}
