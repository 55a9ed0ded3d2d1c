// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/ChangeExchange.h"

#include "protocol/CurrentSettings.h"

#include <algorithm>

namespace {

// Any temperature record marks a poll's answer.
bool HoldsReading(const std::vector<TReplyRecord>& records) {
  return std::any_of(records.begin(), records.end(),
                     [](const TReplyRecord& r) { return std::holds_alternative<TTemperatureRecord>(r); });
}

}  // namespace

void TChangeExchange::Take(const TFleetReply& reply, TStep step) {
  const auto from = ConfigurationMac(reply.Records);
  const bool names = from && *from == Mac;
  switch (step) {
    // Every reply that passes counts, so a repeated answer counts twice.
    case TStep::Sets:
      // A poll's answer from that address is no answer to a set command.
      if (reply.Sender == Old && !from && !HoldsReading(reply.Records)) ++Answered;
      break;
    case TStep::Reboot:
      // Only the first reply naming the device is kept, so address, port and socket all come from
      // one reply.
      if (names && !New) {
        New = reply.Sender;
        Port = reply.SenderPort;
        Socket = reply.Socket;
      }
      break;
    case TStep::Reread:
      // Only the first reply from the announced address is kept.
      if (names && New && reply.Sender == *New && !Reread) Reread = reply.Records;
      break;
  }
}

QString WhyUnreachable(const TFleetEngine& engine, const TFleetDevice& device) {
  // A shared address is told before a shared MAC; the device's own MAC is left out of the list,
  // which is joined by ', '.
  if (device.DuplicateAddress) {
    QStringList others;
    for (const TMacBytes& mac : engine.HoldersOf(device.AddressValue))
      if (mac != device.MacBytes) others << MacBytesToText(mac);
    return QStringLiteral("address shared with %1").arg(others.join(QStringLiteral(", ")));
  }
  if (device.DuplicateMac)
    return QStringLiteral("MAC answers from several addresses (%1)").arg(device.SeenAt.join(", "));
  return {};
}
