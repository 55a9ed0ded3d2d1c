// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FleetArguments.h"

#include "alarms/LimitsFile.h"
#include "cli/CliCommand.h"
#include "cli/SetSubjects.h"
#include "fleet/ProvisioningPlan.h"
#include "net/Ipv4Address.h"
#include "protocol/Conversions.h"

namespace {

// Decides whether an option belongs to a command kind; ParseFleetCommand hands it to WalkOptions
// as the acceptance test for each option word. The first four options are shared by every kind,
// and so are all reach options; any option not named here returns false.
bool Takes(TFleetCommand::TKind kind, const QString& option) {
  using K = TFleetCommand::TKind;
  if (option == "--local" || option == "--port" || option == "--timeout" || option == "--help") return true;
  // --all is taken only by the kinds spelled with it (find, watch and set); the other three are
  // named without it.
  if (option == "--all") return kind == K::Find || kind == K::Watch || kind == K::SetAll;
  if (option == "--json") return kind == K::Find || kind == K::Doctor || kind == K::Alarms;
  if (option == "--limits") return kind == K::Watch || kind == K::Alarms;
  // The doctor names devices by address and MAC: an inventory would add nothing to its checks.
  if (option == "--inventory" || option == "--only-inventory") return kind != K::Doctor;
  // Every reach option is taken by every kind, the doctor included.
  if (IsReachOption(option)) return true;
  if (option == "--csv") return kind == K::Find || kind == K::Watch;
  // Round pacing and round count belong to watch alone; alarms polls once.
  if (option == "--every" || option == "--count") return kind == K::Watch;
  // --dry-run and --record go to the two kinds that send settings, apply-plan and set --all;
  // --allow-move goes only to apply-plan.
  if (option == "--dry-run") return kind == K::ApplyPlan || kind == K::SetAll;
  if (option == "--allow-move") return kind == K::ApplyPlan;
  if (option == "--record") return kind == K::ApplyPlan || kind == K::SetAll;
  // Any other word is refused here, including one of the options above given to a kind that does
  // not take it.
  return false;
}

// Used as the filter that picks the subjects listed in the 'set --all' messages.
bool FleetWide(const TSetSubject& subject) { return subject.FleetWide; }

// set --all SUBJECT VALUE...: a setting every device may share, with values that pass its checks.
void TakeSetAll(TFleetCommand& command, QStringList positional) {
  // The fleet-wide subjects' names joined by " or ", quoted in two of the errors.
  const QString fleetWide = SetSubjectList(QStringLiteral(" or "), FleetWide);
  if (positional.isEmpty()) throw TCliError{QStringLiteral("'set --all' needs what to set: %1").arg(fleetWide)};
  command.SetWhat = positional.takeFirst();
  const TSetSubject* subject = FindSetSubject(command.SetWhat);
  // An unknown name and a known one that is not fleet-wide get different messages; the latter says
  // why, from OwnToEachDevice, and points to apply-plan.
  if (!subject)
    throw TCliError{QStringLiteral("'set --all' cannot set '%1'; it sets %2").arg(command.SetWhat, fleetWide)};
  if (!subject->FleetWide)
    throw TCliError{QStringLiteral("'set --all' cannot set %1: %2; give each device its own with apply-plan")
                        .arg(command.SetWhat, QLatin1String(subject->OwnToEachDevice))};
  // For a subject named X that takes two values and is given one, the message reads "'set --all X'
  // needs 2 value(s), 1 given".
  if (positional.size() != subject->ValueCount)
    throw TCliError{QStringLiteral("'set --all %1' needs %2 value(s), %3 given; see velmora-cli set --all --help")
                        .arg(command.SetWhat)
                        .arg(subject->ValueCount)
                        .arg(positional.size())};
  // Checked as `set` checks them, and as a plan reads its cells: every device takes the plan's path.
  try {
    // The values go through both the single-device set path and the plan path, which throw their
    // own error types; both are turned into TCliError so the caller sees one kind of argument
    // error. Their results are discarded: only whether they throw matters here.
    SetSubjectCommand(*subject, positional, false);
    PlanRowFor({}, SetSubjectColumns(*subject), positional);
  } catch (const EVelmoraError& e) {
    throw TCliError{e.Message()};
  } catch (const TFleetError& e) {
    throw TCliError{e.Text()};
  }
  command.Values = positional;
}

}  // namespace

// These fleet commands are spelled without --all, and their names double as their help topics.
bool IsFleetHelpTopic(const QString& topic) { return topic == "apply-plan" || topic == "doctor" || topic == "alarms"; }

bool IsFleetCommandLine(const QStringList& words) {
  if (words.isEmpty()) return false;
  if (IsFleetHelpTopic(words[0])) return true;
  // find, watch and set are fleet commands only when --all appears among the words; contains
  // matches any word, so a later value spelled --all counts too.
  return (words[0] == "find" || words[0] == "watch" || words[0] == "set") && words.contains(QStringLiteral("--all"));
}

// The command name picks the kind, and any name other than the five listed parses as Find. Options
// are walked once, with each accepted word applied to the command in turn; then the combinations
// are checked and the positional words go to the kind that takes them.
TFleetCommand ParseFleetCommand(const QStringList& words) {
  using K = TFleetCommand::TKind;
  TFleetCommand command;
  const QString name = words.value(0);
  command.Kind = name == "apply-plan" ? K::ApplyPlan
                 : name == "doctor"   ? K::Doctor
                 : name == "alarms"   ? K::Alarms
                 : name == "watch"    ? K::Watch
                 : name == "set"      ? K::SetAll
                                      : K::Find;
  const K kind = command.Kind;
  // How the command is spelled in messages and help lookups: 'doctor' as is, 'watch --all' for the
  // others.
  const QString spelled = IsFleetHelpTopic(name) ? name : name + " --all";
  QStringList positional;
  const bool run = WalkOptions(
      words, spelled, [&](const QString& option) { return Takes(kind, option); },
      [&](const QString& word, const TOptionValue& value) {
        // Common options go first, then reach options, whose errors become TCliError; only words
        // that neither of them took reach the branches below.
        if (TakeCommonOption(word, value, command)) return;
        try {
          if (TakeReachOption(word, value, command.Reach)) return;
        } catch (const TFleetError& e) {
          throw TCliError{e.Text()};
        }
        // --dry-run and --allow-move are flags; the other branches read their value through
        // value().
        if (word == "--local") {
          const QString local = value();
          // The address is stored in its printed form, and each --local appends one, so repeated
          // options add addresses in the order given.
          const auto address = ParseDottedAddress(local);
          if (!address)
            throw TCliError{QStringLiteral("--local needs an IPv4 address such as 192.168.1.10, not '%1'").arg(local)};
          command.Locals << address->Text();
        } else if (word == "--dry-run") {
          command.DryRun = true;
        } else if (word == "--allow-move") {
          command.AllowMove = true;
        } else if (word == "--record") {
          command.Record = RecordPath(value());
        } else if (word == "--limits") {
          command.LimitsFile = value();
          // An empty file name is refused at once, since for alarms an empty LimitsFile would
          // later be replaced by the packaged default.
          if (command.LimitsFile.isEmpty()) throw TCliError{QStringLiteral("--limits needs a file")};
        }
      },
      positional);
  // When WalkOptions returns false, the result is a Help command for the name; neither the option
  // combinations nor the positional words are checked.
  if (!run) {
    command.HelpTopic = name;
    command.Kind = K::Help;
    return command;
  }
  // Checked only after all options are read, so the order in which --json and --csv were given
  // does not matter.
  if (command.Json && command.Csv) throw TCliError{QStringLiteral("--json and --csv exclude each other")};
  try {
    // The reach options are checked as a whole only after all of them are collected; a failure
    // becomes TCliError like the others.
    CheckReachOptions(command.Reach);
  } catch (const TFleetError& e) {
    throw TCliError{e.Text()};
  }
  // apply-plan takes exactly one positional word, the plan file; set --all hands its words to
  // TakeSetAll; every other kind takes none, and the first stray word is named, e.g. "'find --all'
  // takes no value 'x'".
  if (kind == K::ApplyPlan) {
    if (positional.size() != 1) throw TCliError{QStringLiteral("'apply-plan' needs one plan file, FILE.csv")};
    command.PlanFile = positional[0];
  } else if (kind == K::SetAll) {
    TakeSetAll(command, positional);
  } else if (!positional.isEmpty()) {
    throw TCliError{QStringLiteral("'%1' takes no value '%2'").arg(spelled, positional[0])};
  }
  // Only alarms falls back to the packaged limits file; watch without --limits keeps LimitsFile
  // empty.
  if (kind == K::Alarms && command.LimitsFile.isEmpty()) command.LimitsFile = QLatin1String(kPackagedLimits);
  return command;
}

// Each known topic gets its usage text, its options and the shared blocks below; any other topic,
// "find" included, gets find's help.
QString FleetHelp(const QString& topic) {
  // Static, so it is built once, on the first call, with the default host port filled in.
  static const QString common =
      QStringLiteral(
          "  --local ADDRESS  send from this local address; may be given more than once (default: every\n"
          "                   IPv4 address of an interface that is up, loopback excluded)\n"
          "  --port PORT      the host port the devices answer to (default %1)\n"
          "  --timeout MS     how long to wait for answers (default 1000)\n")
          .arg(kDefaultHostPort);
  // The limits file's format, shared by the watch and alarms help after their own --limits line.
  static const QString limitsFile = QStringLiteral(
      "                   limits per device and sensor: CSV (RFC 4180) with the header\n"
      "                   device,sensor,low,high,delay,deadband; device a MAC or a name in the inventory,\n"
      "                   sensor a number or * for all of its sensors, low and high in °C (either may be\n"
      "                   empty), delay 0, 90s, 15m or 1h, deadband in °C (empty: 0.5). A bad file is\n"
      "                   refused whole, with every bad row and field named, and nothing is sent\n");
  if (topic == "watch")
    return QStringLiteral(
               "Usage: velmora-cli watch --all [--every SECONDS] [--count N] [--csv] [--limits FILE]\n"
               "                               [--local ADDRESS]... [--port PORT] [--timeout MS]\n"
               "                               [--broadcast ADDRESS]... [--scan CIDR]... [--no-local-broadcast]\n"
               "                               [--inventory FILE [--only-inventory]]\n"
               "Finds every device, then polls them all; one line per device and sensor per round, a\n"
               "\"no reply\" line for a missed poll, and a line of its own when a device goes offline (three\n"
               "polls missed in a row) or comes back. A summary goes to stderr at the end.\n"
               "  --every SECONDS  time between rounds (default 1)\n"
               "  --count N        stop after N rounds (default: until Ctrl-C)\n"
               "  --csv            a header, then rows: time,address,mac,sensor,celsius,status (then name, with\n"
               "                   --inventory, and state, with --limits)\n"
               "  --limits FILE    each line ends in its state: ok, pending (out of range, its delay not yet\n"
               "                   passed), excursion (out past its delay, until back inside by the deadband)\n"
               "                   or stale (the device is offline: an excursion stays open); empty for a\n"
               "                   sensor without limits. A line without a sensor shows its device's most\n"
               "                   pressing state (excursion, stale, pending, ok). The file holds\n") +
           limitsFile + common + ReachOptionsHelp(19);
  if (topic == "alarms")
    return QStringLiteral(
               "Usage: velmora-cli alarms [--limits FILE] [--json] [--inventory FILE [--only-inventory]]\n"
               "                          [--local ADDRESS]... [--port PORT] [--timeout MS]\n"
               "                          [--broadcast ADDRESS]... [--scan CIDR]... [--no-local-broadcast]\n"
               "Finds every device, polls each once and judges that reading of each sensor against its\n"
               "limits. Prints a line for each sensor out of range now (device, address, sensor, bound, limit,\n"
               "reading) and for each device with limits that gave no reading (\"not found\", \"no reading\":\n"
               "silence is not in range); nothing at all when all are in range, so that cron mails nothing.\n"
               "One reading cannot prove that a delay has passed: a sensor out of range whose delay is above 0\n"
               "is \"out of range (delay not yet proven)\" and counts as out; with a delay of 0 it is \"out of\n"
               "range\". Let the caller wait the delay out (a monitoring system's retries), or use watch --all\n"
               "--limits or the exporter, which judge the delay over time.\n"
               "Exit status 0 when every device with limits answered and is in range, 1 when any is out of\n"
               "range or gave no reading (or no device answered), 2 for bad arguments, limits or inventory\n"
               "(nothing is sent).\n"
               "  --limits FILE    (default /etc/velmora/limits.csv)\n") +
           limitsFile +
           QStringLiteral(
               "  --json           one JSON array of objects: mac, name, location, address, sensor, state\n"
               "                   (excursion, pending, no_reading or not_found), bound, limit, celsius,\n"
               "                   delay_seconds and delay_proven (null where they do not apply)\n") +
           common + ReachOptionsHelp(19);
  if (topic == "doctor")
    return QStringLiteral(
               "Usage: velmora-cli doctor [--local ADDRESS]... [--port PORT] [--timeout MS] [--json]\n"
               "                          [--broadcast ADDRESS]... [--scan CIDR]... [--no-local-broadcast]\n"
               "Checks what keeps devices from being found or reached from this host, and says for each\n"
               "problem the command that would fix it: the interfaces that are up (addresses, masks,\n"
               "broadcasts; several on one segment), whether the host port is free or who holds it, firewall\n"
               "rules (nftables, iptables) that drop UDP to it, rp_filter, net.core.rmem_max against the\n"
               "fleet's size, a container or network namespace with no route out; then one discovery:\n"
               "devices answering from an address that no route of this host reaches by the interface that\n"
               "heard them, duplicate addresses and duplicate MACs.\n"
               "Exit status 0 when nothing is wrong, 1 when something is, 2 for bad arguments.\n"
               "  --json           one JSON object: the checks, each with its findings and their fixes\n") +
           common + ReachOptionsHelp(19, {}, false);
  // Built in two passes, so the subjects set --all can set are listed first, then each one it
  // cannot set, with the reason taken from OwnToEachDevice.
  if (topic == "set") {
    QString help = QStringLiteral(
        "Usage: velmora-cli set --all WHAT VALUES... [--dry-run] [--local ADDRESS]... [--port PORT] [--timeout MS]\n"
        "                             [--broadcast ADDRESS]... [--scan CIDR]... [--no-local-broadcast]\n"
        "                             [--inventory FILE [--only-inventory]] [--record PATH]\n"
        "Gives every device that answers the same setting, as apply-plan would with one row per device:\n"
        "each device that differs gets the set command and Save&Reboot, its announcement is awaited, and\n"
        "it is read again. One result per device: done, unchanged, or failed with the reason. A device\n"
        "whose address another MAC shares is sent nothing.\n");
    for (const TSetSubject& subject : kSetSubjects)
      if (subject.FleetWide) help += SetSubjectHelpLine(subject);
    for (const TSetSubject& subject : kSetSubjects)
      if (!subject.FleetWide)
        help +=
            QStringLiteral("  not %1: %2\n").arg(QLatin1String(subject.Name), QLatin1String(subject.OwnToEachDevice));
    // The dry-run line, the record option and the shared blocks close the set help.
    return help +
           QStringLiteral("  --dry-run        print the frames that would be sent, per device, and send none\n") +
           RecordOptionHelp() + common + ReachOptionsHelp(19);
  }
  if (topic == "apply-plan")
    return QStringLiteral(
               "Usage: velmora-cli apply-plan FILE.csv [--dry-run] [--allow-move] [--local ADDRESS]... [--port PORT]\n"
               "                                      [--timeout MS] [--broadcast ADDRESS]... [--scan CIDR]...\n"
               "                                      [--no-local-broadcast] [--inventory FILE [--only-inventory]]\n"
               "                                      [--record PATH]\n"
               "Provisions a batch of devices. The plan is CSV (RFC 4180: quoted fields may hold commas and\n"
               "doubled quotes) with a header and one row per device, keyed by MAC (column mac) or, with\n"
               "--inventory, by its name there (column name); any of the columns address, gateway, mask,\n"
               "host_port, server, server_port and interval may follow (an empty cell keeps the device's\n"
               "value; numbers in decimal). A plan with any bad row is refused whole and nothing is sent: a\n"
               "value out of range, network settings that cannot work (a mask that is no run of ones, a\n"
               "network or broadcast address, a gateway outside the subnet), two rows or another device with\n"
               "one address, or an address outside the device's present subnet and every local one. A device\n"
               "whose address another MAC shares is not sent anything.\n"
               "Each listed device found on the network gets the set\n"
               "commands it needs and Save&Reboot; its announcement is awaited (up to --timeout plus 5 s),\n"
               "it is found by MAC at its new address and read again. One result per row: done, unchanged,\n"
               "not found, or failed with the reason.\n"
               "  --dry-run        print the frames that would be sent, per device, and send none of them\n"
               "  --allow-move     let an address outside every subnet that reaches the device now pass\n"
               "                   (a route to its new subnet is the operator's to make)\n") +
           RecordOptionHelp() + common + ReachOptionsHelp(19);
  return QStringLiteral(
             "Usage: velmora-cli find --all [--local ADDRESS]... [--port PORT] [--timeout MS] [--json | --csv]\n"
             "                              [--broadcast ADDRESS]... [--scan CIDR]... [--no-local-broadcast]\n"
             "                              [--inventory FILE [--only-inventory]]\n"
             "Broadcasts the discovery request and lists every device that answers, sorted by address.\n"
             "Devices that answer from one address with different MACs are flagged as duplicates.\n"
             "Exit status 0 when at least one device answered, 1 when none did.\n"
             "  --json           one JSON array of objects: the keys of find --json plus duplicate_address,\n"
             "                   reply_port, local_address, and name and location from the inventory\n"
             "  --csv            a header, then one comma-separated row per device\n") +
         common + ReachOptionsHelp(19);
}
