// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FleetCommands.h"

#include "alarms/LimitsFile.h"
#include "cli/ChangeRecord.h"
#include "cli/CliCommand.h"
#include "cli/Doctor.h"
#include "cli/FleetAlarms.h"
#include "cli/FleetArguments.h"
#include "cli/FleetListing.h"
#include "cli/SetSubjects.h"
#include "common/ExitStatus.h"
#include "common/StopSignals.h"
#include "fleet/ChangeExchange.h"
#include "fleet/FleetEngine.h"
#include "fleet/FleetReach.h"
#include "fleet/PlanNames.h"
#include "fleet/ProvisioningPlan.h"
#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"
#include "record/Sqlite.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// A device takes a while to store its settings and restart before it announces itself.
constexpr int kRebootAllowanceMs = 5000;

void Out(const QString& text) {
  std::fputs(text.toUtf8().constData(), stdout);
  std::fflush(stdout);
}

void Err(const QString& text) { std::fprintf(stderr, "velmora-cli: %s\n", text.toUtf8().constData()); }

int Fail(int status, const QString& message) {
  Err(message);
  return status;
}

// A file refused whole (`what`: "the plan is"): its messages, each after `file` where the reader
// had only the text, then the refusal.
int RefusedWhole(const TFleetError& e, const QString& what, const QString& file = {}) {
  for (const QString& message : e.Messages) Err(file.isEmpty() ? message : QStringLiteral("%1: %2").arg(file, message));
  return Fail(kExitBadArguments, QStringLiteral("%1 refused whole; nothing was sent").arg(what));
}

QString Hex(const TFrame& frame) {
  QString text;
  for (const std::uint8_t byte : frame) text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
  return text;
}

// Runs the event loop until `done` holds, checked after every reply, or `ms` have passed.
bool WaitFor(TFleetEngine& engine, int ms, const std::function<bool()>& done) {
  if (done()) return true;
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  QObject::connect(&engine, &TFleetEngine::ReplyReceived, &loop, [&] {
    if (done()) loop.quit();
  });
  loop.exec();
  return done();
}

void RunDiscovery(TFleetEngine& engine, int timeoutMs) {
  QEventLoop loop;
  QObject::connect(&engine, &TFleetEngine::DiscoveryFinished, &loop, &QEventLoop::quit);
  engine.Discover(timeoutMs);
  loop.exec();
}

// Devices outside the inventory are named once, after the discovery that found them.
void WarnUnlisted(const TFleetEngine& engine) {
  if (const QString warning = UnlistedWarning(engine.Refused()); !warning.isEmpty())
    Err(QStringLiteral("warning: ") + warning);
}

// One host answering for many MACs is one warning, not thousands of devices.
void WarnCrowded(const TFleetEngine& engine) {
  for (const auto& [address, refused] : engine.Crowded())
    Err(QStringLiteral("warning: %1 answered for %2 MACs beyond the %3 that one address may hold; they are refused")
            .arg(FleetAddressText(address))
            .arg(refused)
            .arg(TDeviceTable::kMaxMacsPerAddress));
}

QString NoAnswer(const TFleetEngine& engine, int timeoutMs) {
  return QStringLiteral("no device answered the discovery from %1 within %2 ms")
      .arg(engine.LocalAddresses().join(QStringLiteral(", ")))
      .arg(timeoutMs);
}

int RunFind(TFleetEngine& engine, const TFleetCommand& command, const TInventory* inventory) {
  RunDiscovery(engine, command.TimeoutMs);
  const TFleetListing devices = engine.ByAddress();
  for (const QString& warning : FleetWarnings(devices)) Err(QStringLiteral("warning: ") + warning);
  WarnUnlisted(engine);
  WarnCrowded(engine);
  // Answers lost in the kernel are devices missing from the list: say so, never list short in silence.
  if (const std::uint64_t drops = engine.Stats().KernelDrops; drops > 0)
    Err(QStringLiteral("warning: the kernel dropped %1 answers for want of receive buffer (%2 KiB granted); "
                       "the list may be incomplete: raise net.core.rmem_max")
            .arg(drops)
            .arg(engine.ReceiveBufferBytes() / 1024));
  if (devices.empty()) return Fail(kExitNoAnswer, NoAnswer(engine, command.TimeoutMs));
  Out(command.Json  ? FleetJson(devices, inventory)
      : command.Csv ? FleetCsv(devices, inventory)
                    : FleetTable(devices, inventory));
  return kExitOk;
}

int RunWatch(TFleetEngine& engine, const TFleetCommand& command, const TInventory* inventory,
             const std::optional<TLimitsTable>& limits) {
  bool interrupted = false;
  QEventLoop loop;
  TStopSignals stops;
  QObject::connect(&stops, &TStopSignals::Stop, [&] {
    interrupted = true;
    loop.quit();
  });
  RunDiscovery(engine, command.TimeoutMs);
  if (interrupted) return kExitOk;
  WarnUnlisted(engine);
  WarnCrowded(engine);
  if (engine.Devices().empty()) return Fail(kExitNoAnswer, NoAnswer(engine, command.TimeoutMs));
  for (const QString& warning : FleetWarnings(engine.ByAddress())) Err(QStringLiteral("warning: ") + warning);

  if (command.Csv) Out(FleetWatchCsvHeader(inventory, limits.has_value()));
  // One machine per sensor with limits for the whole run: a delay and an excursion span rounds.
  TExcursionFleet excursions(limits.value_or(TLimitsTable()));
  int rounds = 0;
  QObject::connect(&engine, &TFleetEngine::RoundFinished, &loop, [&](const TFleetRound& round) {
    FeedRound(excursions, engine.Devices(), round.EndedMs);
    Out(FleetRoundLines(round, engine, command.Csv, inventory, limits ? &excursions : nullptr));
    if (command.Count && ++rounds >= *command.Count) {
      engine.StopPolling();
      loop.quit();
    }
  });
  const int everyMs = command.EverySeconds * 1000;
  engine.StartPolling(everyMs, std::min(command.TimeoutMs, everyMs));
  loop.exec();
  engine.StopPolling();
  const TFleetStats stats = engine.Stats();
  Err(QStringLiteral("devices %1, polls %2, replies %3, misses %4, kernel drops %5, unattributed %6, malformed %7")
          .arg(stats.Devices)
          .arg(stats.Polls)
          .arg(stats.Replies)
          .arg(stats.Misses)
          .arg(stats.KernelDrops)
          .arg(stats.UnattributedReplies)
          .arg(stats.MalformedReplies));
  return stats.Replies > 0 || interrupted ? kExitOk : kExitNoAnswer;
}

// One discovery, one poll round, each reading judged once: the sensors out of range now, and the
// devices with limits that gave no reading.
int RunAlarms(TFleetEngine& engine, const TFleetCommand& command, const TInventory* inventory,
              const TLimitsTable& limits) {
  RunDiscovery(engine, command.TimeoutMs);
  WarnUnlisted(engine);
  WarnCrowded(engine);
  for (const QString& warning : FleetWarnings(engine.ByAddress())) Err(QStringLiteral("warning: ") + warning);
  TFleetRound round;
  if (!engine.Devices().empty()) {
    QEventLoop loop;
    QObject::connect(&engine, &TFleetEngine::RoundFinished, &loop, [&](const TFleetRound& finished) {
      round = finished;
      loop.quit();
    });
    engine.PollOnce(command.TimeoutMs);
    loop.exec();
  }
  TExcursionFleet excursions(limits);
  FeedRound(excursions, engine.Devices(), round.EndedMs);
  const std::vector<TAlarmRow> rows = AlarmRows(excursions, engine.ByAddress(), round);
  Out(command.Json ? AlarmJson(rows, inventory) : AlarmTable(rows, inventory));
  // No device at all is no all-clear.
  if (engine.Devices().empty()) return Fail(kExitNoAnswer, NoAnswer(engine, command.TimeoutMs));
  return rows.empty() ? kExitOk : kExitNoAnswer;
}

// One listed device on its way through apply-plan.
struct TJob {
  const TPlanRow* Row = nullptr;
  std::vector<TPlanChange> Changes;
  std::optional<TChangeExchange> Exchange;       // for a found device
  bool Sent = false;                             // its set commands left
  std::optional<std::vector<TPlanChange>> Left;  // what it still differed in when read again
  QString Result;                                // empty while it is still going
};

QString Differences(const std::vector<TPlanChange>& changes) {
  QStringList parts;
  for (const TPlanChange& c : changes) parts << QStringLiteral("%1 is %2, not %3").arg(c.Field, c.Now, c.Wanted);
  return parts.join(QStringLiteral("; "));
}

// How a result line names a row's device: by MAC, and by the name the row gave it.
QString RowName(const TPlanRow& row) {
  return row.Name.isEmpty() ? QStringLiteral("row %1 %2").arg(row.Row).arg(row.MacText)
                            : QStringLiteral("row %1 %2 (%3)").arg(row.Row).arg(row.MacText, row.Name);
}

// Sends each found device of the plan the set commands it needs and Save&Reboot, awaits its
// announcement and reads it again; one result line per row, named by `name`. The trust rules are
// here, once: a device whose address another MAC shares, or whose MAC answers from several, is
// sent nothing.
int RunPlan(TFleetEngine& engine, const TFleetCommand& command, const std::vector<TPlanRow>& plan,
            const std::function<QString(const TPlanRow&)>& name) {
  std::vector<TJob> jobs;
  for (const TPlanRow& row : plan) {
    TJob job;
    job.Row = &row;
    if (const TFleetDevice* device = engine.Find(row.Mac)) {
      job.Changes = PlanChanges(row, device->Configuration);
      job.Exchange.emplace(row.Mac, device->AddressValue, job.Changes.size());
      if (const QString why = WhyUnreachable(engine, *device); !why.isEmpty()) job.Result = "failed: " + why;
      if (job.Result.isEmpty() && job.Changes.empty())
        job.Result = QStringLiteral("unchanged (at %1)").arg(device->Address);
    } else {
      job.Result = QStringLiteral("not found");
    }
    jobs.push_back(std::move(job));
  }
  const auto going = [&](const std::function<bool(const TJob&)>& test) {
    for (const TJob& job : jobs)
      if (job.Result.isEmpty() && !test(job)) return false;
    return true;
  };

  if (command.DryRun) {
    for (const TJob& job : jobs) {
      const QString named = name(*job.Row);
      if (!job.Result.isEmpty()) {
        Out(QStringLiteral("%1: %2\n").arg(named, job.Result));
        continue;
      }
      Out(QStringLiteral("%1 at %2: would send\n").arg(named, FleetAddressText(job.Exchange->OldAddress())));
      for (const TPlanChange& change : job.Changes)
        Out(QStringLiteral("  %1\n").arg(Hex(EncodeCommand(change.Command))));
      Out(QStringLiteral("  %1\n").arg(Hex(EncodeCommand(TApplyRestart{}))));
    }
    return std::all_of(jobs.begin(), jobs.end(), [](const TJob& j) { return j.Result != "not found"; }) ? kExitOk
                                                                                                        : kExitNoAnswer;
  }

  using TStep = TChangeExchange::TStep;
  TStep step = TStep::Sets;
  QObject::connect(&engine, &TFleetEngine::ReplyReceived, &engine, [&](const TFleetReply& reply) {
    for (TJob& job : jobs)
      if (job.Result.isEmpty()) job.Exchange->Take(reply, step);
  });

  for (TJob& job : jobs) {
    if (!job.Result.isEmpty()) continue;
    job.Sent = true;
    for (const TPlanChange& change : job.Changes) engine.Send(*engine.Find(job.Row->Mac), change.Command);
  }
  WaitFor(engine, command.TimeoutMs, [&] { return going([](const TJob& j) { return j.Exchange->SetsAnswered(); }); });
  for (TJob& job : jobs)
    if (job.Result.isEmpty() && !job.Exchange->SetsAnswered())
      job.Result = QStringLiteral("failed: %1 of %2 set commands answered within %3 ms")
                       .arg(job.Exchange->SetReplies())
                       .arg(job.Changes.size())
                       .arg(command.TimeoutMs);

  step = TStep::Reboot;
  for (const TJob& job : jobs)
    if (job.Result.isEmpty()) engine.Send(*engine.Find(job.Row->Mac), TApplyRestart{});
  const int rebootWaitMs = command.TimeoutMs + kRebootAllowanceMs;
  WaitFor(engine, rebootWaitMs, [&] { return going([](const TJob& j) { return j.Exchange->Announced(); }); });
  for (TJob& job : jobs)
    if (job.Result.isEmpty() && !job.Exchange->Announced())
      job.Result = QStringLiteral("failed: no announcement within %1 ms of Save&Reboot").arg(rebootWaitMs);

  // Read it again where it announced itself: the configuration it announced is what it stored,
  // and the answer to this question is what moves it there in the engine.
  step = TStep::Reread;
  for (const TJob& job : jobs)
    if (job.Result.isEmpty())
      engine.SendTo(job.Exchange->NewAddress(), job.Exchange->NewPort(), job.Exchange->NewSocket(), TFindDevice{});
  WaitFor(engine, command.TimeoutMs,
          [&] { return going([](const TJob& j) { return j.Exchange->ReadAgain().has_value(); }); });
  for (TJob& job : jobs) {
    if (!job.Result.isEmpty()) continue;
    const TFleetDevice* device = engine.Find(job.Row->Mac);
    const std::uint32_t at = job.Exchange->NewAddress();
    if (!job.Exchange->ReadAgain() || !device || device->AddressValue != at) {
      job.Result = QStringLiteral("failed: no answer at %1 when read again").arg(FleetAddressText(at));
      continue;
    }
    job.Left = PlanChanges(*job.Row, device->Configuration);
    job.Result = job.Left->empty() ? QStringLiteral("done (at %1)").arg(device->Address)
                                   : QStringLiteral("failed: read again, %1").arg(Differences(*job.Left));
  }

  bool allGood = true;
  std::vector<TChangedDevice> sent;
  for (const TJob& job : jobs) {
    Out(QStringLiteral("%1: %2\n").arg(name(*job.Row), job.Result));
    allGood = allGood && (job.Result.startsWith("done") || job.Result.startsWith("unchanged"));
    if (job.Sent) sent.push_back({job.Row->Mac, PlanRowChanges(job.Changes, job.Left)});
  }
  if (!command.Record.isEmpty() && !RecordChanges(command.Record, sent)) return kExitFailed;
  return allGood ? kExitOk : kExitNoAnswer;
}

int RunApplyPlan(TFleetEngine& engine, const TFleetCommand& command, const std::vector<TPlanRow>& plan) {
  RunDiscovery(engine, command.TimeoutMs);
  WarnUnlisted(engine);
  WarnCrowded(engine);
  // Checked whole before anything is sent, now that the fleet is known.
  const QStringList conflicts = PlanConflicts(plan, engine, LocalIpv4Addresses({}), command.AllowMove);
  if (!conflicts.isEmpty()) {
    for (const QString& message : conflicts) Err(QStringLiteral("%1: %2").arg(command.PlanFile, message));
    return Fail(kExitBadArguments, QStringLiteral("the plan is refused whole; nothing was sent"));
  }
  return RunPlan(engine, command, plan, RowName);
}

// set --all: one plan row for every device found (and admitted), with the setting's values in
// its plan columns, run as apply-plan runs it.
int RunSetAll(TFleetEngine& engine, const TFleetCommand& command, const TInventory* inventory) {
  RunDiscovery(engine, command.TimeoutMs);
  WarnUnlisted(engine);
  WarnCrowded(engine);
  if (engine.Devices().empty()) return Fail(kExitNoAnswer, NoAnswer(engine, command.TimeoutMs));
  const QStringList columns = SetSubjectColumns(*FindSetSubject(command.SetWhat));
  std::vector<TPlanRow> plan;
  for (const TFleetDevice* device : engine.ByAddress()) {
    plan.push_back(PlanRowFor(device->MacBytes, columns, command.Values));
    plan.back().Row = int(plan.size());
    if (const TInventoryRow* listed = inventory ? inventory->ByMac(device->MacBytes) : nullptr)
      plan.back().Name = listed->Name;
  }
  return RunPlan(engine, command, plan, [](const TPlanRow& row) {
    return row.Name.isEmpty() ? row.MacText : QStringLiteral("%1 (%2)").arg(row.MacText, row.Name);
  });
}

}  // namespace

bool IsFleetCommand(const QStringList& words) { return IsFleetCommandLine(words); }

int RunFleetCommand(const QStringList& words) {
  TFleetCommand command;
  std::vector<TPlanRow> plan;
  std::shared_ptr<const TInventory> inventory;
  std::optional<TLimitsTable> limits;
  try {
    command = ParseFleetCommand(words);
  } catch (const TCliError& e) {
    return Fail(kExitBadArguments, e.Message);
  }
  try {
    inventory = LoadInventory(command.Reach);
  } catch (const TFleetError& e) {
    return RefusedWhole(e, QStringLiteral("the inventory is"));
  }
  if (command.Kind == TFleetCommand::TKind::Alarms && command.LimitsFile == QLatin1String(kPackagedLimits) &&
      !QFile::exists(command.LimitsFile))
    return Fail(kExitBadArguments,
                QStringLiteral("no limits to judge by: give --limits FILE, or put them in %1").arg(kPackagedLimits));
  try {
    if (!command.LimitsFile.isEmpty() && command.Kind != TFleetCommand::TKind::Help)
      limits = ReadLimits(command.LimitsFile, inventory.get());
  } catch (const TFleetError& e) {
    return RefusedWhole(e, QStringLiteral("the limits are"));
  }
  if (command.Kind == TFleetCommand::TKind::ApplyPlan) {
    QFile file(command.PlanFile);
    if (!file.open(QIODevice::ReadOnly))
      return Fail(kExitBadArguments,
                  QStringLiteral("cannot read the plan %1: %2").arg(command.PlanFile, file.errorString()));
    // Read one byte past the bound, so that a larger file is told apart without reading it all.
    const QByteArray bytes = file.read(kMaxPlanBytes + 1);
    if (bytes.size() > kMaxPlanBytes)
      return Fail(kExitBadArguments, QStringLiteral("the plan %1 is larger than %2 MiB; split it")
                                         .arg(command.PlanFile)
                                         .arg(kMaxPlanBytes / (1024 * 1024)));
    try {
      plan = ParsePlanBytes(bytes);
      ResolvePlanNames(plan, inventory.get());
    } catch (const TFleetError& e) {
      return RefusedWhole(e, QStringLiteral("the plan is"), command.PlanFile);
    }
  }
  if (!command.Record.isEmpty() && !command.DryRun) {
    try {
      CheckChangeRecord(command.Record);
    } catch (const ERecordError& e) {
      return Fail(kExitBadArguments, e.Message() + QStringLiteral("; nothing was sent"));
    }
  }
  if (command.Kind == TFleetCommand::TKind::Help) {
    Out(FleetHelp(command.HelpTopic));
    return kExitOk;
  }

  // Targets no route reaches, or this host itself, would cost their whole scan in silence.
  if (const QStringList problems = ReachProblems(command.Reach); !problems.isEmpty()) {
    for (const QString& problem : problems) Err(problem);
    return Fail(kExitBadArguments, QStringLiteral("nothing was sent"));
  }
  if (command.Kind == TFleetCommand::TKind::Doctor) return RunDoctor(command);

  TFleetEngine::TOptions options{.LocalAddresses = command.Locals, .HostPort = command.HostPort};
  ApplyReach(command.Reach, inventory, options);
  TFleetEngine engine(std::move(options));
  if (const QString error = engine.Open(); !error.isEmpty()) return Fail(kExitNoAnswer, error);
  switch (command.Kind) {
    case TFleetCommand::TKind::Find:
      return RunFind(engine, command, inventory.get());
    case TFleetCommand::TKind::Watch:
      return RunWatch(engine, command, inventory.get(), limits);
    case TFleetCommand::TKind::Alarms:
      return RunAlarms(engine, command, inventory.get(), *limits);
    case TFleetCommand::TKind::ApplyPlan:
      return RunApplyPlan(engine, command, plan);
    case TFleetCommand::TKind::SetAll:
      return RunSetAll(engine, command, inventory.get());
    case TFleetCommand::TKind::Help:
    case TFleetCommand::TKind::Doctor:
      break;
  }
  return kExitOk;
}
