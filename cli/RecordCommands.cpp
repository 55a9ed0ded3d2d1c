// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RecordCommands.h"

#include "cli/ChangeRecord.h"
#include "cli/CliCommand.h"
#include "common/ExitStatus.h"
#include "fleet/Inventory.h"
#include "record/ChainCheck.h"
#include "record/RecordAppend.h"
#include "record/RecordFile.h"
#include "record/RecordTime.h"
#include "record/ReportFormats.h"
#include "record/ReportPdf.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QLoggingCategory>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// Flushes after every write so that stdout text is out before any later stderr message or exit.
void Out(const QString& text) {
  std::fputs(text.toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// Returns `status` unchanged, so a caller can write `return Fail(...)` and report and exit in one
// step.
int Fail(int status, const QString& message) {
  std::fprintf(stderr, "velmora-cli: %s\n", message.toUtf8().constData());
  return status;
}

using K = TRecordCommand::TKind;

// The first word picks the kind; IsRecordCommand and ParseRecordCommand both look it up here. A
// new kind also needs its cases in Takes, RecordHelp and RunRecordCommand.
const std::map<QString, K> kKinds{{"verify", K::Verify}, {"report", K::Report}, {"ack", K::Ack}};

// The acceptance test handed to WalkOptions: --record and --help go with every kind, --record-key
// with verify and report but not ack, and the other options with only their own kind. Any other
// text is refused.
bool Takes(K kind, const QString& option) {
  if (option == "--record" || option == "--help") return true;
  if (option == "--record-key") return kind != K::Ack;
  if (option == "--from" || option == "--to" || option == "--device" || option == "--inventory" || option == "--csv" ||
      option == "--json" || option == "--pdf")
    return kind == K::Report;
  if (option == "--by" || option == "--comment") return kind == K::Ack;
  return false;
}

// The second argument is true only for --to; per the help text, that makes a bare date as --to
// take in the whole day. A text that does not parse becomes a TCliError, and so status 2.
std::int64_t ReportTime(const QString& option, const QString& text) {
  const auto at = ParseReportTime(text, option == "--to");
  if (!at)
    throw TCliError{QStringLiteral("%1 needs a date such as 2025-03-01 or a time such as 2025-03-01T14:00, not '%2'")
                        .arg(option, text)};
  return *at;
}

// The key file's contents, or the reason it cannot be used.
QByteArray Key(const TRecordCommand& command) {
  // With no --record-key the sealer gets an empty key; any problem with the file is left to
  // ReadRecordKey.
  return command.KeyFile.isEmpty() ? QByteArray() : ReadRecordKey(command.KeyFile);
}

// The record and how to check its seals. A key missing is the caller's to give (status 2); a key
// that does not fit, or a record that lost the key it was made with, is a record that does not
// verify (status 1).
struct TOpenRecord {
  // Declared before Identity, which binds to Reader.Identity, so the reader is built before the
  // reference is taken.
  TRecordReader Reader;
  TSealer Sealer;
  const TRecordIdentity& Identity;
  // Stays kExitOk unless KeyProblem objects; otherwise it holds the status already printed by
  // Fail.
  int Status = kExitOk;

  // Status 2 only when the record is keyed and the sealer is not (the key was not given). Every
  // other mismatch, such as a key given for an unkeyed record, gives 1. Callers return Status
  // before touching the reader.
  explicit TOpenRecord(const TRecordCommand& command)
      : Reader(OpenRecordForReading(command.Record)), Sealer(Key(command)), Identity(Reader.Identity) {
    if (const QString problem = KeyProblem(Identity, Sealer); !problem.isEmpty())
      Status = Fail(Identity.Keyed && !Sealer.Keyed() ? kExitBadArguments : kExitFailed,
                    QStringLiteral("%1: %2").arg(command.Record, problem));
  }
};

// Opens the record, runs CheckChain once, and builds all the text into one string before printing
// it. The exit status follows check.Whole alone: 0 when whole, 1 when broken.
int RunVerify(const TRecordCommand& command) {
  TOpenRecord record(command);
  if (record.Status) return record.Status;
  const TRecordIdentity& identity = record.Identity;
  const TChainCheck check = CheckChain(record.Reader, record.Sealer);
  // The English locale groups the count's digits, e.g. 12345 prints as 12,345.
  const QLocale english(QLocale::English);
  QString out = QStringLiteral("record: %1\nsealed with: %2\n")
                    .arg(command.Record, identity.Keyed ? "HMAC-SHA-256 and a key" : "SHA-256");
  if (check.CutBefore)
    out += QStringLiteral("begins: %1 (the days before were dropped)\n").arg(MinuteText(*check.CutBefore));
  // Without a last minute (nothing sealed yet) neither the minutes line nor the head line is
  // printed.
  if (check.LastMinute) {
    out += QStringLiteral("minutes: %1 whole, %2 to %3\n")
               .arg(english.toString(static_cast<qlonglong>(check.Minutes)), MinuteText(*check.FirstMinute),
                    MinuteText(*check.LastMinute));
    // Cutting minutes off the end leaves a chain that holds: compare this with a copy kept elsewhere.
    out += QStringLiteral("head: %1 %2\n").arg(MinuteText(*check.LastMinute), SealHex(check.Head));
  }
  // Unsealed rows are reported but do not by themselves make the chain broken.
  if (check.Unsealed)
    out += QStringLiteral("unsealed: %1 row(s) wait for the writer's next minute\n").arg(check.Unsealed);
  out += check.Whole ? QStringLiteral("the seal chain is whole\n") : QStringLiteral("BROKEN: %1\n").arg(check.Problem);
  Out(out);
  return check.Whole ? kExitOk : kExitFailed;
}

// Each --device is tried as a MAC first and only then as an inventory name, so text that parses as
// a MAC is never looked up by name. The first unknown device throws, and RunRecordCommand turns
// that into status 2. The error hints at --inventory only when no inventory was read.
std::vector<TRecordMac> ReportDevices(const TRecordCommand& command, const TInventory& inventory) {
  std::vector<TRecordMac> macs;
  for (const QString& device : command.Devices) {
    if (const auto mac = InventoryMac(device)) {
      macs.push_back(*mac);
    } else if (const TInventoryRow* row = inventory.ByName(device)) {
      macs.push_back(row->Mac);
    } else {
      throw TCliError{inventory.Empty()
                          ? QStringLiteral("--device '%1' is no MAC; to name devices, give --inventory").arg(device)
                          : QStringLiteral("--device '%1' is neither a MAC nor a name in the inventory").arg(device)};
    }
  }
  return macs;
}

// Arguments that can fail with status 2 (the inventory file and the device names) are checked
// before the record is opened.
int RunReport(const TRecordCommand& command) {
  TInventory inventory;
  if (!command.Inventory.isEmpty()) {
    try {
      inventory = ReadInventory(command.Inventory);
    } catch (const TFleetError& e) {
      return Fail(kExitBadArguments, e.Messages.join('\n'));
    }
  }
  TReportQuery query;
  query.From = command.From;
  query.To = command.To;
  query.Devices = ReportDevices(command, inventory);
  // Only a PDF asks for chart points; every other format passes 0.
  query.ChartPoints = command.Format == TRecordCommand::TFormat::Pdf ? kReportChartPoints : 0;
  TOpenRecord record(command);
  if (record.Status) return record.Status;
  // Devices missing from the inventory, or all devices when none was given, get an empty name and
  // location.
  TReport report = BuildReport(record.Reader, record.Sealer, query, [&](const TRecordMac& mac) {
    const TInventoryRow* row = inventory.ByMac(mac);
    return row ? std::make_pair(row->Name, row->Location) : std::make_pair(QString(), QString());
  });
  report.RecordPath = command.Record;
  report.MadeAt = QDateTime::currentSecsSinceEpoch();
  // The PDF goes to PdfPath; every other format goes to stdout.
  switch (command.Format) {
    case TRecordCommand::TFormat::Json:
      Out(QString::fromUtf8(ReportJson(report)));
      break;
    case TRecordCommand::TFormat::Csv:
      Out(ReportCsv(report));
      break;
    case TRecordCommand::TFormat::Pdf:
      WriteReportPdf(report, command.PdfPath, QStringLiteral("velmora-cli " VELMORA_VERSION));
      break;
    case TRecordCommand::TFormat::Text:
      Out(ReportText(report));
      break;
  }
  // The report is written even when the seals do not hold; only the status (1) and the stderr
  // message say so.
  if (!report.Seals.Whole)
    return Fail(kExitFailed, QStringLiteral("the report is made, but %1").arg(report.Seals.Problem));
  return kExitOk;
}

// Needs no key (Takes refuses --record-key for ack). An ERecordError from AppendAck reaches
// RunRecordCommand, which picks status 1 or 2.
int RunAck(const TRecordCommand& command) {
  TRecordAck ack;
  ack.At = QDateTime::currentSecsSinceEpoch();
  ack.Excursion = command.Excursion;
  ack.By = command.By;
  ack.Login = RecordingUser();
  ack.Comment = command.Comment;
  const std::int64_t id = AppendAck(command.Record, ack);
  Out(QStringLiteral("acknowledgement %1 of excursion %2 added\n").arg(id).arg(command.Excursion));
  // The note is only a warning on stderr; the exit status stays 0.
  if (const QString note = UnsealedNote(command.Record, QStringLiteral("the acknowledgement")); !note.isEmpty())
    std::fprintf(stderr, "velmora-cli: %s\n", note.toUtf8().constData());
  return kExitOk;
}

}  // namespace

// Looks only at the first word, so options placed before the kind are not recognised.
bool IsRecordCommand(const QStringList& words) { return !words.isEmpty() && kKinds.count(words[0]); }

// Precondition: IsRecordCommand(words) holds; otherwise kKinds.at throws std::out_of_range. Help
// is set when WalkOptions returns false.
TRecordCommand ParseRecordCommand(const QStringList& words) {
  TRecordCommand command;
  command.Kind = kKinds.at(words[0]);
  const QString name = words[0];
  QStringList positional;
  // These flags tell an option that was absent from one given a zero or empty value. A From of 0
  // is a valid time.
  bool from = false, to = false, by = false, comment = false;
  // Counts the format options so that two of them can be refused; otherwise the last one given
  // would set Format.
  int formats = 0;
  command.Help = !WalkOptions(
      words, name, [&](const QString& option) { return Takes(command.Kind, option); },
      [&](const QString& option, const TOptionValue& value) {
        if (option == "--record")
          command.Record = value();
        else if (option == "--record-key")
          command.KeyFile = value();
        else if (option == "--from")
          command.From = ReportTime(option, value()), from = true;
        else if (option == "--to")
          command.To = ReportTime(option, value()), to = true;
        else if (option == "--device")
          command.Devices << value();
        else if (option == "--inventory")
          command.Inventory = value();
        else if (option == "--csv")
          command.Format = TRecordCommand::TFormat::Csv, ++formats;
        else if (option == "--json")
          command.Format = TRecordCommand::TFormat::Json, ++formats;
        else if (option == "--pdf")
          command.Format = TRecordCommand::TFormat::Pdf, command.PdfPath = value(), ++formats;
        else if (option == "--by")
          command.By = value(), by = true;
        else if (option == "--comment")
          command.Comment = value(), comment = true;
      },
      positional);
  // Help skips every check below, so `report --help` works without --record.
  if (command.Help) return command;
  if (command.Record.isEmpty()) throw TCliError{QStringLiteral("'%1' needs --record PATH").arg(name)};
  // Ack takes exactly one positional word: "3" gives excursion 3, while "0", "-2" or "x" are
  // refused.
  if (command.Kind == K::Ack) {
    if (positional.size() != 1)
      throw TCliError{QStringLiteral("'ack' needs the number of one excursion, as the report shows it")};
    bool number = false;
    command.Excursion = positional[0].toLongLong(&number);
    if (!number || command.Excursion < 1)
      throw TCliError{QStringLiteral("'%1' is not an excursion's number").arg(positional[0])};
    if (!by || !comment) throw TCliError{QStringLiteral("'ack' needs --by NAME and --comment TEXT")};
    if (const QString problem = RecordTextProblem(command.By, kMaxRecordName); !problem.isEmpty())
      throw TCliError{QStringLiteral("--by %1").arg(problem)};
    if (const QString problem = RecordTextProblem(command.Comment, kMaxRecordComment, true); !problem.isEmpty())
      throw TCliError{QStringLiteral("--comment %1").arg(problem)};
    return command;
  }
  // Verify and report take no positional words.
  if (!positional.isEmpty()) throw TCliError{QStringLiteral("'%1' takes no value '%2'").arg(name, positional[0])};
  if (command.Kind == K::Report) {
    if (!from || !to) throw TCliError{QStringLiteral("'report' needs --from DATE and --to DATE")};
    // Must be strictly later; per the help, the same date given to both is still accepted, since
    // --to then covers that whole day.
    if (command.To <= command.From) throw TCliError{QStringLiteral("--to must come after --from")};
    if (formats > 1) throw TCliError{QStringLiteral("give one of --csv, --json and --pdf")};
  }
  return command;
}

QString RecordHelp(TRecordCommand::TKind kind) {
  switch (kind) {
    case K::Verify:
      return QStringLiteral(
          "Usage: velmora-cli verify --record PATH [--record-key FILE]\n"
          "Checks every minute's seal of the record against the minute before it and the minute's rows.\n"
          "Prints the head (the last sealed minute and its seal): keep it elsewhere, since minutes cut\n"
          "off the end leave a chain that still holds.\n"
          "  --record PATH      the record velmora-exporter --record writes\n"
          "  --record-key FILE  the key it was sealed with, if any\n"
          "Exit status: 0 the chain is whole, 1 it is not (the first minute that does not match is named),\n"
          "2 bad arguments.\n");
    case K::Report:
      return QStringLiteral(
          "Usage: velmora-cli report --record PATH --from DATE --to DATE [--device NAME|MAC]...\n"
          "                          [--inventory FILE] [--record-key FILE] [--csv | --json | --pdf FILE]\n"
          "Per device and sensor: min, max, mean, mean kinetic temperature, time in range, excursions\n"
          "with their acknowledgements, silences, changes and events; and whether the period's seals hold.\n"
          "  --from DATE        2025-03-01 (local midnight) or 2025-03-01T14:00[:00][+01:00]\n"
          "  --to DATE          a date takes in the whole day\n"
          "  --device NAME|MAC  only these devices (names need --inventory); repeatable\n"
          "  --inventory FILE   names and locations (mac,name,location)\n"
          "  --csv, --json      one table with a kind column, or one JSON object\n"
          "  --pdf FILE         a cover and one page with a chart per device\n"
          "Exit status: 0 made, 1 made but the seals do not hold (or the record cannot be read),\n"
          "2 bad arguments.\n");
    case K::Ack:
      return QStringLiteral(
          "Usage: velmora-cli ack --record PATH EXCURSION --by NAME --comment TEXT\n"
          "Adds an acknowledgement to an excursion (its number as the report shows it). It is never\n"
          "edited or removed; the writer seals it into its next minute.\n"
          "Exit status: 0 added, 1 not (no such excursion, the record cannot be written), 2 bad arguments.\n");
  }
  // Reached only for a value outside the enum.
  return {};
}

// Skips argv[0]. The words are searched for --pdf before parsing because the kind of application
// object has to be fixed before it is built.
int RunRecordCommand(int argc, char** argv) {
  QStringList words;
  for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
  const bool pdf = words.contains("--pdf");
  // A PDF is drawn, never shown: no display is needed or used, nor a runtime folder (whose
  // absence the offscreen platform would otherwise warn of on every run from cron).
  if (pdf && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // This silences warnings of the default logging category for the whole run, and only when
  // XDG_RUNTIME_DIR is empty.
  if (pdf && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) QLoggingCategory::setFilterRules("default.warning=false");
  std::unique_ptr<QCoreApplication> app;
  if (pdf)
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velmora-cli"));

  TRecordCommand command;
  try {
    // Parse errors give status 2. Help gives 0 before any record is opened.
    command = ParseRecordCommand(words);
  } catch (const TCliError& e) {
    return Fail(kExitBadArguments, e.Message);
  }
  if (command.Help) {
    Out(RecordHelp(command.Kind));
    return kExitOk;
  }
  try {
    switch (command.Kind) {
      case K::Verify:
        return RunVerify(command);
      case K::Report:
        return RunReport(command);
      case K::Ack:
        return RunAck(command);
    }
  } catch (const TCliError& e) {
    // A TCliError can still come from ReportDevices or ReportTime, and gives status 2.
    return Fail(kExitBadArguments, e.Message);
  } catch (const ERecordError& e) {
    // Record errors that CallersFault blames on the arguments give 2; all others give 1.
    return Fail(e.CallersFault() ? kExitBadArguments : kExitFailed, e.Message());
  }
  // Reached only for a kind outside the enum.
  return kExitOk;
}
