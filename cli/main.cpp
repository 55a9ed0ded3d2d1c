// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli: finds, configures and watches a device from a shell, with the frames the window sends.
#include "cli/ChangeRecord.h"
#include "cli/CliCommand.h"
#include "cli/ConfigReport.h"
#include "cli/DeviceSession.h"
#include "cli/FleetArguments.h"
#include "cli/FleetCommands.h"
#include "cli/ReadingLines.h"
#include "cli/RecordCommands.h"
#include "cli/SetSubjects.h"
#include "common/ExitStatus.h"
#include "common/StopSignals.h"
#include "net/Ipv4Address.h"
#include "protocol/Commands.h"
#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"
#include "protocol/TemperatureDecoding.h"
#include "record/Sqlite.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

void Out(const QString& text) {
  std::fputs(text.toUtf8().constData(), stdout);
  std::fflush(stdout);
}

int Fail(int status, const QString& message) {
  std::fprintf(stderr, "velmora-cli: %s\n", message.toUtf8().constData());
  return status;
}

// Checks an address option and writes it as the address it reads as.
void CheckAddressOption(const QString& option, QString& text) {
  if (text.isEmpty()) return;
  const auto address = ParseDottedAddress(text);
  if (!address)
    throw TCliError{QStringLiteral("%1 needs an IPv4 address such as 192.168.1.10, not '%2'").arg(option, text)};
  text = address->Text();
}

// The set command's values as the command that the window's button sends. Raises the
// window's message for a bad value, or what the values say against each other, before anything is sent.
TCommand SetCommand(const TCliCommand& command) {
  const TCommand set = SetSubjectCommand(*FindSetSubject(command.SetWhat), command.Values, command.ServerByName);
  // This host's own addresses are known before the device is looked for.
  if (const QStringList own = SetPlaceProblems(set, {}, {}, {}, LocalIpv4Addresses({}), true); !own.isEmpty())
    throw EVelmoraError(QStringLiteral("'set %1' is refused: %2").arg(command.SetWhat, own.join(QStringLiteral("; "))));
  return set;
}

// A request that could not leave this host failed here, not at the device: that is said instead.
int NoAnswer(const TDeviceSession& session, const QString& message) {
  return Fail(kExitNoAnswer, session.LocalFault().isEmpty() ? message : session.LocalFault());
}

int FindDevice(TDeviceSession& session, const TCliCommand& command) {
  if (!session.Ask(TFindDevice{}, command.TimeoutMs))
    return NoAnswer(session, QStringLiteral("no device answered the discovery from %1 within %2 ms")
                                 .arg(session.LocalAddress())
                                 .arg(command.TimeoutMs));
  return kExitOk;
}

// The device to talk to: the one given, or the one that answers discovery.
int ReachDevice(TDeviceSession& session, const TCliCommand& command) {
  return command.Device.isEmpty() ? FindDevice(session, command) : kExitOk;
}

int RunFind(TDeviceSession& session, const TCliCommand& command) {
  if (const int status = FindDevice(session, command)) return status;
  auto entries = ConfigEntries(session.Records());
  entries.push_back({QStringLiteral("answered_by"), session.AnsweredBy()});
  Out(command.Json ? ConfigJson(entries) + '\n' : ConfigText(entries));
  return kExitOk;
}

// With --record: the device's configuration before the change, and its MAC, read from the device
// itself when it was given by address; none (with the failure said) when it cannot be had.
std::optional<std::vector<TReplyRecord>> Before(TDeviceSession& session, const TCliCommand& command) {
  if (command.Record.isEmpty()) return session.Records();
  if (!command.Device.isEmpty() && !session.Read(command.TimeoutMs)) {
    NoAnswer(session, QStringLiteral("the device at %1 did not answer a request for its configuration within %2 ms; "
                                     "nothing was sent")
                          .arg(command.Device)
                          .arg(command.TimeoutMs));
    return std::nullopt;
  }
  if (!ConfigurationMac(session.Records())) {
    Fail(kExitNoAnswer,
         QStringLiteral("the device's answer names no MAC to record the change under; nothing was sent"));
    return std::nullopt;
  }
  return session.Records();
}

int RunSet(TDeviceSession& session, const TCliCommand& command) {
  if (const int status = ReachDevice(session, command)) return status;
  const auto before = Before(session, command);
  if (!before) return kExitNoAnswer;
  // Where the device answers now is known only once it has been reached.
  const auto place = [&](bool allowMove) {
    return SetPlaceProblems(SetCommand(command), session.Records(), session.AnsweredBy(), command.Device,
                            LocalIpv4Addresses({}), allowMove);
  };
  if (const QStringList refused = place(command.AllowMove); !refused.isEmpty())
    return Fail(kExitBadArguments, QStringLiteral("'set %1' is refused; nothing was sent: %2")
                                       .arg(command.SetWhat, refused.join(QStringLiteral("; "))));
  // Allowed, the move is still said.
  for (const QString& move : command.AllowMove ? place(false) : QStringList())
    std::fprintf(stderr, "velmora-cli: warning: %s\n", move.toUtf8().constData());
  const bool answered = session.Ask(SetCommand(command), command.TimeoutMs);
  const bool recorded =
      command.Record.isEmpty() ||
      RecordChanges(
          command.Record,
          {{*ConfigurationMac(*before),
            SetChanges(SetCommand(command), *before, answered ? std::optional(session.Records()) : std::nullopt)}});
  if (!answered)
    return NoAnswer(
        session,
        QStringLiteral("the device did not answer 'set %1' within %2 ms").arg(command.SetWhat).arg(command.TimeoutMs));
  Out(ConfigText(ConfigEntries(session.Records())));
  return recorded ? kExitOk : kExitFailed;
}

int RunApply(TDeviceSession& session, const TCliCommand& command) {
  if (const int status = ReachDevice(session, command)) return status;
  const auto before = Before(session, command);
  if (!before) return kExitNoAnswer;
  const QString addressBefore = session.AnsweredBy();
  // The device stays silent while it stores and reboots, then announces what it stored; without
  // that announcement nothing says that it even received the request.
  const bool answered = session.Ask(TApplyRestart{}, command.TimeoutMs);
  const bool recorded =
      command.Record.isEmpty() ||
      RecordChanges(command.Record,
                    {{*ConfigurationMac(*before),
                      {ApplyChange(addressBefore, answered ? std::optional(session.AnsweredBy()) : std::nullopt)}}});
  if (!answered)
    return NoAnswer(session, QStringLiteral("no answer within %1 ms of Save&Reboot: nothing confirms that the device "
                                            "received it")
                                 .arg(command.TimeoutMs));
  Out(ConfigText(ConfigEntries(session.Records())));
  return recorded ? kExitOk : kExitFailed;
}

int RunWatch(TDeviceSession& session, const TCliCommand& command) {
  if (const int status = ReachDevice(session, command)) return status;
  if (command.Csv) Out(CsvHeader() + '\n');
  const int everyMs = command.EverySeconds * 1000;
  const int waitMs = std::min(command.TimeoutMs, everyMs);
  bool anyAnswer = false;
  for (int poll = 0; !command.Count || poll < *command.Count; ++poll) {
    QElapsedTimer started;
    started.start();
    const bool answered = session.Ask(TReadTemperatures{}, waitMs);
    if (!session.LocalFault().isEmpty()) return Fail(kExitNoAnswer, session.LocalFault());
    if (session.Interrupted()) break;
    anyAnswer = anyAnswer || answered;
    const QDateTime at = QDateTime::currentDateTime();
    QString lines;
    if (!answered) lines = MissedReplyLine(at, waitMs, command.Csv) + '\n';
    for (const auto& record : session.Records())
      if (const auto* temperatures = std::get_if<TTemperatureRecord>(&record))
        for (std::size_t sensor = 0; sensor < temperatures->Samples.size(); ++sensor) {
          const TRawSample& raw = temperatures->Samples[sensor];
          lines +=
              ReadingLine(at, static_cast<std::uint8_t>(sensor), DecodeTemperature(raw[0], raw[1]), command.Csv) + '\n';
        }
    Out(lines);
    if (command.Count && poll + 1 == *command.Count) break;
    session.Pause(everyMs - static_cast<int>(started.elapsed()));
    if (session.Interrupted()) break;
  }
  return anyAnswer ? kExitOk : Fail(kExitNoAnswer, QStringLiteral("the device answered none of the polls"));
}

}  // namespace

int main(int argc, char** argv) {
  // verify, report and ack make their own application object: a PDF needs widgets' one.
  if (argc > 1 && IsRecordCommand({QString::fromLocal8Bit(argv[1])})) return RunRecordCommand(argc, argv);
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));
  if (IsFleetCommand(app.arguments().mid(1))) return RunFleetCommand(app.arguments().mid(1));

  if (app.arguments().value(1) == QLatin1String("--version")) {
    Out(QStringLiteral("velmora-cli " VELMORA_VERSION "\n"));
    return kExitOk;
  }

  TCliCommand command;
  try {
    command = ParseCliCommand(app.arguments().mid(1));
    CheckAddressOption(QStringLiteral("--local"), command.LocalAddress);
    CheckAddressOption(QStringLiteral("--device"), command.Device);
    if (command.Kind == TCliCommand::TKind::Set) SetCommand(command);
    if (!command.Record.isEmpty()) CheckChangeRecord(command.Record);
  } catch (const TCliError& e) {
    return Fail(kExitBadArguments, e.Message);
  } catch (const EVelmoraError& e) {
    return Fail(kExitBadArguments, e.Message());
  } catch (const ERecordError& e) {
    return Fail(kExitBadArguments, e.Message() + QStringLiteral("; nothing was sent"));
  }
  if (command.Kind == TCliCommand::TKind::Help) {
    // "help doctor", "help apply-plan" and "help alarms" name commands that only the fleet side knows.
    Out(IsFleetHelpTopic(command.HelpTopic) ? FleetHelp(command.HelpTopic) : CliHelp(command.HelpTopic));
    return kExitOk;
  }

  TStopSignals stops;
  TDeviceSession session(command.LocalAddress, command.HostPort, command.Device);
  if (session.LocalAddress().isEmpty()) return Fail(kExitNoAnswer, session.LocalReason());
  // The default chosen otherwise than the window would choose it is said, once.
  if (!session.LocalReason().isEmpty())
    std::fprintf(stderr, "velmora-cli: %s\n", session.LocalReason().toUtf8().constData());
  // Ctrl-C ends the current wait; the command then ends as it would after it.
  QObject::connect(&stops, &TStopSignals::Stop, [&] { session.Interrupt(); });

  try {
    switch (command.Kind) {
      case TCliCommand::TKind::Find:
        return RunFind(session, command);
      case TCliCommand::TKind::Set:
        return RunSet(session, command);
      case TCliCommand::TKind::Apply:
        return RunApply(session, command);
      case TCliCommand::TKind::Watch:
        return RunWatch(session, command);
      case TCliCommand::TKind::Help:
        break;
    }
  } catch (const EVelmoraError& e) {
    return Fail(kExitBadArguments, e.Message());
  }
  return kExitOk;
}
