// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "fleet/FleetEngine.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One device's way through a change of its settings, as apply-plan makes it and the exporter's
// commands too: its set commands, each answered from the address it was found at; Save&Reboot;
// its announcement, a configuration reply naming it from wherever it now is; and its
// configuration read again there. A set command alone changes only what the device holds for
// its next start: its configuration shows the change once it has stored it and restarted.
//
// The caller sends the frames and says which step it is in; the exchange sorts the replies.
class TChangeExchange {
 public:
  enum class TStep { Sets, Reboot, Reread };

  // The device `mac`, found at `address`, about to be sent `sets` set commands.
  TChangeExchange(const TMacBytes& mac, std::uint32_t address, std::size_t sets) : Mac(mac), Old(address), Sets(sets) {}

  // Takes any reply the engine received while the exchange is in `step`.
  void Take(const TFleetReply& reply, TStep step);

  const TMacBytes& Device() const { return Mac; }
  std::uint32_t OldAddress() const { return Old; }
  std::size_t SetCount() const { return Sets; }
  std::size_t SetReplies() const { return Answered; }
  bool SetsAnswered() const { return Answered >= Sets; }
  // Where it announced itself after Save&Reboot, and the socket that heard it: where to read it again.
  bool Announced() const { return New.has_value(); }
  std::uint32_t NewAddress() const { return New.value_or(0); }
  std::uint16_t NewPort() const { return Port; }
  int NewSocket() const { return Socket; }
  // Its configuration as read again at its new address; none until then.
  const std::optional<std::vector<TReplyRecord>>& ReadAgain() const { return Reread; }

 private:
  TMacBytes Mac;
  std::uint32_t Old = 0;
  std::size_t Sets = 0;
  std::size_t Answered = 0;
  std::optional<std::uint32_t> New;
  std::uint16_t Port = 0;
  int Socket = -1;
  std::optional<std::vector<TReplyRecord>> Reread;
};

// Why a found device cannot be sent commands at all, or empty: its commands would reach another
// device too (another MAC answers from its address), or the wrong one (its MAC answers from
// several addresses).
QString WhyUnreachable(const TFleetEngine& engine, const TFleetDevice& device);
