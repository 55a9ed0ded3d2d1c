// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/CommandCheck.h"
#include "exporter/core/CommandGate.h"
#include "exporter/core/DeviceCommand.h"
#include "exporter/core/FleetSnapshot.h"
#include "exporter/core/LogThrottle.h"
#include "fleet/ChangeExchange.h"
#include "fleet/FleetEngine.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

// Runs the commands a face hands over on the exporter's own fleet engine, the way apply-plan
// changes a device: each is checked (CheckCommand) and put in line (TCommandGate); when its turn
// comes it is checked again against what the fleet knows then, its set command goes to the device
// at the address its MAC answers from, then Save&Reboot, and it counts as applied once the
// configuration the device gives when asked again at the address it announced itself from shows
// the value. A device that has not shown it within three poll intervals leaves the command
// unconfirmed. Nothing is ever sent again on its own: a command that did not work is asked anew.
// Lives on the engine's thread.
class TDeviceControl : public QObject {
  Q_OBJECT
 public:
  TDeviceControl(TFleetEngine& engine, double everySeconds, QObject* parent = nullptr);

  // Takes a command from a face; a refusal comes at once, as Finished.
  void Submit(TDeviceCommand command);
  // A command the face could not make into one for a device (its topic named no MAC), refused so
  // that it is told, counted and recorded as every other.
  void Refuse(TDeviceCommand command, std::string reason);
  // Refusals the face made without a command in hand (a flood beyond what it takes in): counted,
  // and said in the log as refusals are.
  void CountRefused(std::uint64_t commands, const std::string& line);

  TCommandCounts Counts() const { return Counts_; }
  // How long a running command waits for the device to show it: three poll intervals, but
  // never less than a restart needs and never more than five minutes.
  static std::chrono::milliseconds ConfirmWithin(double everySeconds);

 signals:
  // Every command's end, once: applied, refused or unconfirmed, with the setting's value before
  // and the value asked for. The face reports it, the record keeps it.
  void Finished(const TCommandOutcome& outcome);

 private:
  struct TRun {
    TDeviceCommand Command;
    TCheckedCommand Checked;
    TChangeExchange Exchange;
    TChangeExchange::TStep Step = TChangeExchange::TStep::Sets;
    std::uint64_t Serial = 0;
  };

  TDeviceFacts FactsOf(const TMacBytes& mac) const;
  void StartNext(const TMacBytes& mac);
  void Take(const TFleetReply& reply);
  void Advance(TRun& run);
  void End(const TMacBytes& mac, TCommandResult result, std::string reason);
  void Report(TCommandOutcome outcome);

  TFleetEngine& Engine;
  const std::chrono::milliseconds Wait;
  TCommandGate Gate;
  std::map<TMacBytes, TRun> Runs;
  std::map<std::uint32_t, TMacBytes> AwaitingSetAnswer;  // the address a running set command went to
  std::uint64_t Serials = 0;
  TCommandCounts Counts_;
  TLogThrottle RefusalLog;
  QTimer LogTick;
};
