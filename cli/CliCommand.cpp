// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliCommand.h"

#include "cli/SetSubjects.h"
#include "common/NumberOptions.h"
#include "protocol/Conversions.h"

#include <map>

namespace {

// Options are the same words for every command, but each command takes only some of them.
bool CommandTakes(TCliCommand::TKind kind, const QString& option) {
  using K = TCliCommand::TKind;
  // Every command takes the four options on this line. Each later line gives the kinds that take
  // one more option, and any other "--" word comes back false, so WalkOptions refuses it by name.
  // This includes --all, which no kind here takes.
  if (option == "--local" || option == "--port" || option == "--timeout" || option == "--help") return true;
  if (option == "--json") return kind == K::Find;
  if (option == "--device") return kind == K::Set || kind == K::Apply || kind == K::Watch;
  if (option == "--name" || option == "--allow-move") return kind == K::Set;
  if (option == "--record") return kind == K::Set || kind == K::Apply;
  if (option == "--every" || option == "--count" || option == "--csv") return kind == K::Watch;
  return false;
}

}  // namespace

// TCliCommand::Record uses an empty string to mean no record, so an empty value given to --record
// has to be refused here. Otherwise it would silently turn into a run that writes no record.
QString RecordPath(const QString& path) {
  if (path.isEmpty()) throw TCliError{QStringLiteral("--record needs a file")};
  return path;
}

// The range is found by the option's name, and map::at throws std::out_of_range for any name
// outside these four. So only --port, --timeout, --every and --count may be passed here. For
// example, when "--every" with text "x" gets no value from NumberInRange, the message reads
// "--every needs a number from 1 to 86400, not 'x'".
int NumberOption(const QString& option, const QString& text) {
  static const std::map<QString, TNumberRange> kRanges{
      {"--port", kPortRange}, {"--timeout", {1, 600000}}, {"--every", {1, 86400}}, {"--count", {1, 1000000000}}};
  const TNumberRange range = kRanges.at(option);
  const auto value = NumberInRange(text.toStdString(), range);
  if (!value)
    throw TCliError{QStringLiteral("%1 needs a number from %2 to %3, not '%4'")
                        .arg(option)
                        .arg(range.Minimum)
                        .arg(range.Maximum)
                        .arg(text)};
  return *value;
}

bool TakeCommonOption(const QString& option, const TOptionValue& value, TCommonOptions& options) {
  // value() is called only for options that carry a value. Each call takes the word after the
  // option, so the flags --json and --csv leave the next word to be read as the next option or
  // positional.
  if (option == "--port")
    options.HostPort = static_cast<std::uint16_t>(NumberOption(option, value()));
  else if (option == "--timeout")
    options.TimeoutMs = NumberOption(option, value());
  else if (option == "--json")
    options.Json = true;
  else if (option == "--csv")
    options.Csv = true;
  else if (option == "--every")
    options.EverySeconds = NumberOption(option, value());
  else if (option == "--count")
    options.Count = NumberOption(option, value());
  else
    return false;
  // True tells the caller that the option has been consumed, so it must not look at it again.
  return true;
}

// The loop starts at 1 because words[0] is the command's own name. ParseCliCommand passes the
// whole list, name included, and uses that name again as `spelled`.
bool WalkOptions(const QStringList& words, const QString& spelled, const std::function<bool(const QString&)>& takes,
                 const std::function<void(const QString& option, const TOptionValue& value)>& apply,
                 QStringList& positional) {
  for (int i = 1; i < words.size(); ++i) {
    const QString& word = words[i];
    // Any word that does not start with "--" is positional. That includes "-h" and a negative
    // number such as "-5", which a subject's value count then judges.
    if (!word.startsWith("--")) {
      positional << word;
      continue;
    }
    // Options are checked from left to right, so "set --csv --help" throws at --csv before --help
    // is ever reached.
    if (!takes(word)) throw TCliError{QStringLiteral("'%1' does not take the option %2").arg(spelled, word)};
    // --help ends the walk at once. Words after it are neither checked nor collected, so "set
    // --help nonsense --bad" still gives help.
    if (word == "--help") return false;
    // The reader captures i by reference. Calling it consumes the next word and moves i on, so the
    // loop resumes after the value. The next word is taken even when it starts with "--", so
    // "--device --port" makes "--port" the device. With {"set","--port"}, i+1 is 2, which equals
    // the size, so it throws "--port needs a value".
    apply(word, [&]() -> QString {
      if (i + 1 >= words.size()) throw TCliError{QStringLiteral("%1 needs a value").arg(word)};
      return words[++i];
    });
  }
  return true;
}

TCliCommand ParseCliCommand(const QStringList& words) {
  TCliCommand command;
  // With no words or a help word, Kind stays Help. Only "help set" reads a topic; "--help set" and
  // "-h set" give the overview, because words[1] is read only after "help".
  if (words.isEmpty() || words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
    command.HelpTopic = words.size() > 1 && words[0] == "help" ? words[1] : QString();
    return command;
  }
  const QString name = words[0];
  using K = TCliCommand::TKind;
  // Only these four names are parsed here. Any other first word throws before a single option is
  // looked at.
  static const std::map<QString, K> kinds{{"find", K::Find}, {"set", K::Set}, {"apply", K::Apply}, {"watch", K::Watch}};
  const auto kind = kinds.find(name);
  if (kind == kinds.end()) throw TCliError{QStringLiteral("unknown command '%1'; see velmora-cli --help").arg(name)};
  command.Kind = kind->second;

  QStringList positional;
  // Each option takes the common path first. --name and --allow-move are flags that never call
  // value(), while --local, --device and --record each consume one word.
  const bool run = WalkOptions(
      words, name, [&](const QString& option) { return CommandTakes(command.Kind, option); },
      [&](const QString& word, const TOptionValue& value) {
        if (TakeCommonOption(word, value, command)) return;
        if (word == "--local")
          command.LocalAddress = value();
        else if (word == "--device")
          command.Device = value();
        else if (word == "--name")
          command.ServerByName = true;
        else if (word == "--allow-move")
          command.AllowMove = true;
        else if (word == "--record")
          command.Record = RecordPath(value());
      },
      positional);
  // A --help anywhere after the command name turns the whole line into help on that command. "set
  // network --help" gives Kind Help with HelpTopic "set", and the positionals collected so far are
  // dropped.
  if (!run) {
    command.HelpTopic = name;
    command.Kind = K::Help;
    return command;
  }

  // For set, the first positional names the subject and every remaining positional is one of its
  // values. Their count must match the subject's ValueCount exactly: a subject with 1 value given
  // "a b" reports "needs 1 value(s), 2 given".
  if (command.Kind == K::Set) {
    if (positional.isEmpty())
      throw TCliError{QStringLiteral("'set' needs what to set: %1").arg(SetSubjectList(QStringLiteral(" or ")))};
    command.SetWhat = positional.takeFirst();
    const TSetSubject* subject = FindSetSubject(command.SetWhat);
    if (!subject)
      throw TCliError{QStringLiteral("'set' cannot set '%1'; it sets %2")
                          .arg(command.SetWhat, SetSubjectList(QStringLiteral(" or ")))};
    if (positional.size() != subject->ValueCount)
      throw TCliError{QStringLiteral("'set %1' needs %2 value(s), %3 given; see velmora-cli set --help")
                          .arg(command.SetWhat)
                          .arg(subject->ValueCount)
                          .arg(positional.size())};
    // CommandTakes accepts --name and --allow-move for any set, so only here, once the subject is
    // known, can they be tied to "server" and "network".
    if (command.ServerByName && command.SetWhat != "server")
      throw TCliError{QStringLiteral("--name goes with 'set server' only")};
    if (command.AllowMove && command.SetWhat != "network")
      throw TCliError{QStringLiteral("--allow-move goes with 'set network' only")};
    command.Values = positional;
  } else if (!positional.isEmpty()) {
    throw TCliError{QStringLiteral("'%1' takes no value '%2'").arg(name, positional[0])};
  }
  return command;
}

// set and apply both append this text to their help, so the wording of --record stays the same in
// both.
QString RecordOptionHelp() {
  return QStringLiteral(
      "  --record PATH    write who changed what on which device, from what to what, and whether the\n"
      "                   device confirmed it, into the record velmora-exporter --record keeps (sealed\n"
      "                   into the exporter's next minute); a path that is no record sends nothing\n");
}

// The topic picks a command's text. Any other topic, "doctor" for instance, falls through to the
// program overview at the end.
QString CliHelp(const QString& topic) {
  // Being static, this text is built once, on the first call, with kDefaultHostPort filled in.
  static const QString common =
      QStringLiteral(
          "  --local ADDRESS  send from this local address (default: the one the window chooses; without a\n"
          "                   192.168.x.x address, the one a broadcast leaves by)\n"
          "  --port PORT      the host port the device answers to (default %1)\n"
          "  --timeout MS     how long to wait for the device's reply (default 1000)\n")
          .arg(kDefaultHostPort);
  static const QString device =
      QStringLiteral("  --device ADDRESS talk to this address instead of finding the device by discovery first\n");
  if (topic == "find")
    return QStringLiteral(
               "Usage: velmora-cli find [--local ADDRESS] [--port PORT] [--timeout MS] [--json]\n"
               "Broadcasts the discovery request and prints the device's configuration.\n") +
           common + QStringLiteral("  --json           print one JSON object\n");
  if (topic == "set") {
    QString help = QStringLiteral(
        "Usage: velmora-cli set WHAT VALUES... [--device ADDRESS] [--local ADDRESS] [--port PORT] [--timeout MS]\n"
        "                                      [--record PATH]\n"
        "Sends the one frame that the window's button sends, and prints the device's answer.\n");
    // One line per entry of kSetSubjects, so a subject added there shows up in this help without
    // any edit here.
    for (const TSetSubject& subject : kSetSubjects) help += SetSubjectHelpLine(subject);
    return help +
           QStringLiteral(
               "Network settings that cannot work together are refused before anything is sent: a mask that is\n"
               "no run of ones, a network or broadcast address, a gateway outside the subnet, an address of\n"
               "this host, or an address outside the device's present subnet and every local one (unless\n"
               "--allow-move).\n"
               "velmora-cli set --all --help: one setting on every device at once.\n") +
           common + device +
           QStringLiteral(
               "  --name           take the server value as a name\n"
               "  --allow-move     let a new address outside every subnet that reaches the device now pass\n") +
           RecordOptionHelp();
  }
  if (topic == "apply")
    return QStringLiteral(
               "Usage: velmora-cli apply [--device ADDRESS] [--local ADDRESS] [--port PORT] [--timeout MS]\n"
               "                         [--record PATH]\n"
               "Sends \"Save&Reboot\" and waits for the device to announce its stored settings.\n") +
           common + device + RecordOptionHelp();
  if (topic == "watch")
    return QStringLiteral(
               "Usage: velmora-cli watch [--every SECONDS] [--count N] [--csv] [--device ADDRESS] [--local ADDRESS]\n"
               "                         [--port PORT] [--timeout MS]\n"
               "Polls the temperatures and prints one line per reading; Ctrl-C ends it.\n"
               "  --every SECONDS  time between polls (default 1)\n"
               "  --count N        stop after N polls (default: until Ctrl-C)\n"
               "  --csv            a header, then comma-separated rows: time,sensor,celsius,status\n") +
           common + device;
  // The set line lists every subject. The "set --all" line passes a filter, so it lists only the
  // subjects whose FleetWide is true.
  return QStringLiteral(
             "Usage: velmora-cli COMMAND [OPTIONS]\n"
             "Finds, configures and watches a Velmora temperature device over UDP port ") +
         QString::number(DevicePortNumber) +
         QStringLiteral(
             ".\n"
             "Commands:\n"
             "  find    broadcast the discovery request and print the device's configuration\n"
             "  set     send one setting (") +
         SetSubjectList(QStringLiteral(", ")) +
         QStringLiteral(
             ")\n"
             "  apply   make the device store its settings and reboot (\"Save&Reboot\")\n"
             "  watch   poll the temperatures\n"
             "For every device on the network at once:\n"
             "  find --all    list every device that answers the discovery\n"
             "  watch --all   poll them all\n"
             "  set --all     give every device the same setting (") +
         SetSubjectList(QStringLiteral(" or "), [](const TSetSubject& s) { return s.FleetWide; }) +
         QStringLiteral(
             ")\n"
             "  apply-plan    provision a batch from a CSV plan, keyed by MAC or by name in the inventory\n"
             "  (past a router: --broadcast ADDRESS, --scan CIDR; names: --inventory FILE)\n"
             "  doctor        check what keeps devices from being found or reached, and say how to fix it\n"
             "  alarms        list the sensors out of their limits now (exit status 1 when any is)\n"
             "On the record velmora-exporter --record keeps:\n"
             "  verify        check the record's seals\n"
             "  report        min, max, mean, MKT, excursions, gaps and changes over a period (--csv, --json, --pdf)\n"
             "  ack           acknowledge an excursion\n"
             "velmora-cli COMMAND --help (find --all --help, ...) tells more.\n"
             "Exit status: 0 success, 1 no device answered in time or this host could not send (the port\n"
             "taken, an address it does not have, a port it may not bind), 2 bad arguments.\n");
}
