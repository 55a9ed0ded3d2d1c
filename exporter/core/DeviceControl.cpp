// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/core/DeviceControl.h"

#include "protocol/CurrentSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// A restart and its announcement take seconds whatever the poll interval (apply-plan allows a
// second for the set command's answer, five for the restart, a second for the reading again).
constexpr auto kShortestWait = 8s;
// This is the upper clamp for ConfirmWithin; kShortestWait is the lower one.
constexpr auto kLongestWait = 5min;
// A flood of refusals makes one line, then a count of the rest a period.
constexpr auto kRefusalLogPeriod = 10s;

void Log(const std::string& line) { std::fprintf(stderr, "velmora-exporter: %s\n", line.c_str()); }

// For example, "command interval 5 for <mac> (<source>): applied, was 10". A refusal never shows
// the old value, and a reason is added only when there is one.
std::string Describe(const TCommandOutcome& outcome) {
  std::string text = "command " + outcome.Setting;
  if (!outcome.New.empty()) text += " " + outcome.New;
  text +=
      " for " + MacBytesToText(outcome.Mac).toStdString() + " (" + outcome.Source + "): " + ResultWord(outcome.Result);
  if (!outcome.Old.empty() && outcome.Result != TCommandResult::Refused) text += ", was " + outcome.Old;
  if (!outcome.Reason.empty()) text += ": " + outcome.Reason;
  return text;
}

}  // namespace

// Wait is computed once from the poll interval. Every engine reply goes to Take. LogTick drives
// RefusalLog.Tick each second, so throttled refusals still get their count written.
TDeviceControl::TDeviceControl(TFleetEngine& engine, double everySeconds, QObject* parent)
    : QObject(parent), Engine(engine), Wait(ConfirmWithin(everySeconds)), RefusalLog(kRefusalLogPeriod, &Log) {
  connect(&Engine, &TFleetEngine::ReplyReceived, this, &TDeviceControl::Take);
  LogTick.setInterval(1s);
  connect(&LogTick, &QTimer::timeout, this, [this] { RefusalLog.Tick(); });
  LogTick.start();
}

// An interval of 10 s gives 30 s. An interval of 2 s gives 6 s, which is raised to 8 s. An
// interval of 200 s gives 600 s, which is lowered to 300 s.
std::chrono::milliseconds TDeviceControl::ConfirmWithin(double everySeconds) {
  const auto three = std::chrono::milliseconds(std::llround(everySeconds * 3000));
  return std::clamp<std::chrono::milliseconds>(three, kShortestWait, kLongestWait);
}

// A command the checks refuse never reaches the gate, so it takes no place in line and sets no
// spacing.
void TDeviceControl::Submit(TDeviceCommand command) {
  const TCheckedCommand checked = CheckCommand(command, FactsOf(command.Mac));
  std::string refusal = checked.Refusal;
  // The gate gets a copy, because command is still needed below for the report.
  if (refusal.empty()) refusal = Gate.Offer(command, TCommandGate::TClock::now());
  if (!refusal.empty()) {
    Report({command.Mac, command.Setting, checked.Old, checked.New, TCommandResult::Refused, std::move(refusal),
            command.Source, command.ReplyTo});
    return;
  }
  // This starts the command at once only if nothing else runs for this MAC; otherwise it waits for
  // End.
  StartNext(command.Mac);
}

// Nothing was checked here, so Old and New stay empty.
void TDeviceControl::Refuse(TDeviceCommand command, std::string reason) {
  Report({command.Mac,
          std::move(command.Setting),
          {},
          {},
          TCommandResult::Refused,
          std::move(reason),
          std::move(command.Source),
          std::move(command.ReplyTo)});
}

// Adds to the counter and writes one throttled log line; no Finished is emitted, since there is no
// command to report.
void TDeviceControl::CountRefused(std::uint64_t commands, const std::string& line) {
  Counts_.Refused += commands;
  RefusalLog.Note(line);
}

// An unknown MAC returns with only Known and LeftAlone set. LeftAlone is true only for a MAC the
// engine refused.
TDeviceFacts TDeviceControl::FactsOf(const TMacBytes& mac) const {
  TDeviceFacts facts;
  const TFleetDevice* device = Engine.Find(mac);
  facts.Known = device != nullptr;
  facts.LeftAlone = !device && Engine.Refused().count(mac) > 0;
  if (!device) return facts;
  facts.Unreachable = WhyUnreachable(Engine, *device);
  facts.Answering = device->Online && device->HoldsAddress();
  facts.Configuration = device->Configuration;
  return facts;
}

void TDeviceControl::StartNext(const TMacBytes& mac) {
  // A command that ends without anything being sent is finished and reported here, and the next
  // waiting command is tried. The loop stops once one has been sent, or when none waits.
  while (auto command = Gate.Next(mac)) {
    // What the fleet knows now counts: the device may have moved, or another taken its address,
    // while the command waited; and a server's port goes with the server it has now.
    TCheckedCommand checked = CheckCommand(*command, FactsOf(mac));
    const TFleetDevice* device = Engine.Find(mac);
    // A check with no refusal and no Set or Restart means the device shows the value already, so
    // it counts as applied without a send.
    if (!checked.Refusal.empty() || !device || (!checked.Restart && !checked.Set)) {
      const TCommandResult result = checked.Refusal.empty() ? TCommandResult::Applied : TCommandResult::Refused;
      Gate.Finish(mac, TCommandGate::TClock::now());
      Report({mac, command->Setting, checked.Old, checked.New, result, checked.Refusal, command->Source,
              command->ReplyTo});
      continue;
    }
    // The serial tells this run apart from later runs for the same MAC, so an old timer cannot end
    // a newer one.
    const std::uint64_t serial = ++Serials;
    TRun run{std::move(*command), std::move(checked), TChangeExchange(mac, device->AddressValue, 0)};
    run.Serial = serial;
    if (run.Checked.Set) {
      run.Exchange = TChangeExchange(mac, device->AddressValue, 1);
      // The answer to a set command is matched by the address it came from, because Take finds it
      // by no configuration MAC.
      AwaitingSetAnswer[device->AddressValue] = mac;
      Engine.Send(*device, *run.Checked.Set);
    } else {
      // A Save&Reboot command alone skips the Sets step.
      run.Step = TChangeExchange::TStep::Reboot;
      Engine.Send(*device, TApplyRestart{});
    }
    Runs.insert_or_assign(mac, std::move(run));
    // The timer checks the serial, so it ends the run as unconfirmed only when this same run is
    // still going.
    QTimer::singleShot(Wait, this, [this, mac, serial] {
      const auto running = Runs.find(mac);
      if (running != Runs.end() && running->second.Serial == serial)
        End(mac, TCommandResult::Unconfirmed, "not confirmed");
    });
    return;
  }
}

// A reply is routed first by the MAC in its configuration records, then by its sender address if a
// set command is waiting there. All other replies are ignored.
void TDeviceControl::Take(const TFleetReply& reply) {
  if (Runs.empty()) return;
  std::map<TMacBytes, TRun>::iterator run = Runs.end();
  if (const auto mac = ConfigurationMac(reply.Records))
    run = Runs.find(*mac);
  else if (const auto at = AwaitingSetAnswer.find(reply.Sender); at != AwaitingSetAnswer.end())
    run = Runs.find(at->second);
  if (run == Runs.end()) return;
  run->second.Exchange.Take(reply, run->second.Step);
  Advance(run->second);
}

// The steps go Sets, then Reboot, then Reread, and each reply moves a run at most one step. The
// reread is sent to the address, port and socket the device announced after its restart.
void TDeviceControl::Advance(TRun& run) {
  using TStep = TChangeExchange::TStep;
  const TMacBytes mac = run.Exchange.Device();
  if (run.Step == TStep::Sets && run.Exchange.SetsAnswered()) {
    AwaitingSetAnswer.erase(run.Exchange.OldAddress());
    const TFleetDevice* device = Engine.Find(mac);
    // The device left the engine before its restart could be sent.
    if (!device) return End(mac, TCommandResult::Unconfirmed, "not confirmed");
    run.Step = TStep::Reboot;
    Engine.Send(*device, TApplyRestart{});
  } else if (run.Step == TStep::Reboot && run.Exchange.Announced()) {
    run.Step = TStep::Reread;
    Engine.SendTo(run.Exchange.NewAddress(), run.Exchange.NewPort(), run.Exchange.NewSocket(), TFindDevice{});
  } else if (run.Step == TStep::Reread && run.Exchange.ReadAgain()) {
    const bool shown = Shows(run.Checked, *run.Exchange.ReadAgain());
    End(mac, shown ? TCommandResult::Applied : TCommandResult::Unconfirmed, shown ? "" : "not confirmed");
  }
}

// If the run has already ended, for example when the timer fires after the confirming reply,
// nothing happens.
void TDeviceControl::End(const TMacBytes& mac, TCommandResult result, std::string reason) {
  const auto found = Runs.find(mac);
  if (found == Runs.end()) return;
  TRun run = std::move(found->second);
  Runs.erase(found);
  // The address is released only while it still points at this MAC, since another run may have
  // taken that address meanwhile.
  if (const auto at = AwaitingSetAnswer.find(run.Exchange.OldAddress());
      at != AwaitingSetAnswer.end() && at->second == mac)
    AwaitingSetAnswer.erase(at);
  // Finish must come before StartNext, or Next would still see this command as running and hand
  // out nothing.
  Gate.Finish(mac, TCommandGate::TClock::now());
  Report({mac, run.Command.Setting, run.Checked.Old, run.Checked.New, result, std::move(reason), run.Command.Source,
          run.Command.ReplyTo});
  StartNext(mac);
}

// Refusals go through the throttle; applied and unconfirmed commands get their own line each.
// Every outcome is counted and emitted exactly once here.
void TDeviceControl::Report(TCommandOutcome outcome) {
  switch (outcome.Result) {
    case TCommandResult::Applied:
      ++Counts_.Applied;
      Log(Describe(outcome));
      break;
    case TCommandResult::Unconfirmed:
      ++Counts_.Unconfirmed;
      Log(Describe(outcome));
      break;
    case TCommandResult::Refused:
      ++Counts_.Refused;
      RefusalLog.Note(Describe(outcome));
      break;
  }
  emit Finished(outcome);
}
