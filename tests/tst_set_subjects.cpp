// SPDX-License-Identifier: GPL-3.0-or-later
// The subjects of `velmora-cli set` come from one table: the parser and the help read it, and
// the bash completion and the manual page must list the same words. find's keys, the plan's
// columns, the fleet listing's columns and set --all follow the same rows.
#include "cli/CliCommand.h"
#include "cli/FleetArguments.h"
#include "cli/FleetListing.h"
#include "cli/SetSubjects.h"
#include "fleet/ProvisioningPlan.h"
#include "protocol/DeviceConfig.h"
#include "protocol/FieldValues.h"
#include "support/ConfigurationReply.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

// An empty string comes back when the file cannot be opened, so a test reading a missing script or
// page fails on its first search instead of crashing.
QString ReadText(const char* path) {
  QFile file(QString::fromUtf8(path));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The subject names in table order, since completion and the manual page are compared as ordered
// lists. With fleetWideOnly set, only rows whose FleetWide flag is true are kept.
QStringList TableNames(bool fleetWideOnly = false) {
  QStringList names;
  for (const TSetSubject& subject : kSetSubjects)
    if (!fleetWideOnly || subject.FleetWide) names << QString::fromLatin1(subject.Name);
  return names;
}

// The example word of each of the row's values, in order. A plan row built from these should be
// taken.
QStringList Examples(const TSetSubject& subject) { return ValueWords(subject, &TSettingValue::Example); }

// The text of the manual page from `start` to the next section heading.
QString ManSection(const QString& start) {
  // A start that is not found gives an empty section, so the later searches in it fail. The end is
  // searched from one past the start, so a start that is itself a heading does not end its own
  // section.
  const QString page = ReadText(VELMORA_CLI_MAN);
  const auto from = page.indexOf(start);
  const auto to = page.indexOf(QStringLiteral("\n.SS"), from + 1);
  return from < 0 ? QString() : page.mid(from, to - from);
}

// A configuration reply that reports every setting, the server by name, each unlike its example.
std::vector<TReplyRecord> FullConfiguration() { return ConfigurationReply(QStringLiteral("old.lan"), 8000, 2000); }

}  // namespace

// Each test holds one place that names set subjects (completion, manual, help, parser, find keys,
// plan, fleet listing, set --all) against the kSetSubjects table.
class TSetSubjectsTest : public QObject {
  Q_OBJECT

 private slots:
  void completion_offersExactlyTheTableSubjects() {
    const QString script = ReadText(VELMORA_COMPLETION);
    // The capture stops at the first double quote, so the whole list must sit in one quoted
    // assignment to `local subjects`.
    const auto match = QRegularExpression(QStringLiteral("local subjects=\"([^\"]*)\"")).match(script);
    QVERIFY2(match.hasMatch(), "the completion script lists no subjects");
    // SkipEmptyParts keeps doubled spaces from adding empty words. Comparing lists checks order
    // and duplicates as well as membership.
    QCOMPARE(match.captured(1).split(' ', Qt::SkipEmptyParts), TableNames());
  }

  void manPage_describesExactlyTheTableSubjects_inTableOrder() {
    const QString page = ReadText(VELMORA_CLI_MAN);
    const auto start = page.indexOf(QStringLiteral("The subjects:"));
    // The end is the first heading after the list. The guard below rejects a page where either
    // marker is missing.
    const auto end = page.indexOf(QStringLiteral(".SS"), start);
    QVERIFY2(start >= 0 && end > start, "the manual page has no list of subjects");
    QStringList described;
    // Matches a `.TP` line followed by a `.BI "` line and captures its first word. Backslashes are
    // allowed because the page writes hyphens as `\-`, and the capture has them removed, so
    // `host\-port` becomes `host-port`.
    const QRegularExpression entry(QStringLiteral("\\n\\.TP\\n\\.BI \"([a-z\\\\-]+) "));
    for (auto it = entry.globalMatch(page.mid(start, end - start)); it.hasNext();)
      described << it.next().captured(1).remove('\\');
    QCOMPARE(described, TableNames());
  }

  // One row per table subject with its value count. Several other data functions reuse these rows.
  void parser_takesEachSubjectWithItsValueCountOnly_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("count");
    for (const TSetSubject& subject : kSetSubjects)
      QTest::newRow(subject.Name) << QString::fromLatin1(subject.Name) << subject.ValueCount;
  }
  // The parser must take exactly `count` values and throw TCliError on one more. Values are not
  // checked here, since the placeholder "1" passes parsing for every subject. Value checks happen
  // when the command is built, as setValues_checkedAloneAndTogether shows.
  void parser_takesEachSubjectWithItsValueCountOnly() {
    QFETCH(QString, subject);
    QFETCH(int, count);
    QStringList words{QStringLiteral("set"), subject};
    for (int i = 0; i < count; ++i) words << QStringLiteral("1");
    QCOMPARE(ParseCliCommand(words).SetWhat, subject);
    // One word past the subject's value count.
    words << QStringLiteral("1");
    QVERIFY_THROWS_EXCEPTION(TCliError, ParseCliCommand(words));
  }

  void help_listsEverySubject_data() { parser_takesEachSubjectWithItsValueCountOnly_data(); }
  void help_listsEverySubject() {
    QFETCH(QString, subject);
    // The set help must give each subject its own line indented by two spaces. The general help
    // only has to mention the name somewhere.
    QVERIFY(CliHelp(QStringLiteral("set")).contains(QStringLiteral("  set %1 ").arg(subject)));
    QVERIFY(CliHelp(QString()).contains(subject));
  }

  void completion_offersSetAllOnlyTheFleetWideSubjects() {
    const QString script = ReadText(VELMORA_COMPLETION);
    // The same check as for `local subjects`, here against only the rows marked FleetWide.
    const auto match = QRegularExpression(QStringLiteral("local fleet_subjects=\"([^\"]*)\"")).match(script);
    QVERIFY2(match.hasMatch(), "the completion script lists no subjects for set --all");
    QCOMPARE(match.captured(1).split(' ', Qt::SkipEmptyParts), TableNames(true));
  }

  // The window's caption for each setting, and its values, wherever a subject is described.
  void helpAndManPage_nameEachSubjectByTheWindowsCaptionAndItsValues_data() {
    parser_takesEachSubjectWithItsValueCountOnly_data();
  }
  void helpAndManPage_nameEachSubjectByTheWindowsCaptionAndItsValues() {
    QFETCH(QString, subject);
    // FindSetSubject cannot return null here, because every row name comes from the table itself.
    const TSetSubject& row = *FindSetSubject(subject);
    const QString caption = QLatin1String(row.Caption);
    QVERIFY2(CliHelp(QStringLiteral("set")).contains(QStringLiteral("(\"%1\"").arg(caption)),
             qPrintable(CliHelp(QStringLiteral("set"))));
    const QString section = ManSection(QStringLiteral("The subjects:"));
    // The page source writes hyphens as `\-`, so "host-port" is looked for as "host\-port".
    const QString escaped = QString(subject).replace('-', QStringLiteral("\\-"));
    const auto entry = section.indexOf(QStringLiteral(".BI \"%1 ").arg(escaped));
    QVERIFY(entry >= 0);
    // The subject's entry runs from its `.BI` line to the next `.TP`. The caption must appear in
    // it inside \(lq and \(rq quotes, along with each value's placeholder.
    const QString described = section.mid(entry, section.indexOf(QStringLiteral(".TP"), entry) - entry);
    QVERIFY2(described.contains(QStringLiteral("\\(lq%1\\(rq").arg(caption)), qPrintable(described));
    for (const QString& placeholder : ValueWords(row, &TSettingValue::Placeholder))
      QVERIFY2(described.contains(placeholder), qPrintable(described));
  }

  void manPage_setAllNamesExactlyTheFleetWideSubjects() {
    // The heading is `.SS set \-\-all` in the page source, so the backslashes are doubled in the
    // C++ literal.
    const QString section = ManSection(QStringLiteral(".SS set \\-\\-all"));
    const auto from = section.indexOf(QStringLiteral("may share:"));
    const auto to = section.indexOf(QStringLiteral(" .\n"), from);
    // The list runs from "may share:" to the first line ending " .". Each `.B` or `.BR` line in it
    // names one subject.
    QVERIFY2(from > 0 && to > from, qPrintable(section));
    QStringList shared, refused;
    // `BR?` accepts both `.B` and `.BR` lines, so a word followed by punctuation on the same line
    // is still caught.
    const QRegularExpression word(QStringLiteral("\\n\\.BR? ([a-z\\\\-]+)"));
    for (auto it = word.globalMatch(section.mid(from, to - from)); it.hasNext();)
      shared << it.next().captured(1).remove('\\');
    QCOMPARE(shared, TableNames(true));
  }

  // Every key that find prints comes from one row of the table, but the firmware, which is no setting.
  void configKeys_areTheTablesKeysInReadingOrder() {
    // Rows have different numbers of keys, and the null slots in Keys are skipped.
    QStringList fromTable;
    for (const TSetSubject& subject : kSetSubjects)
      for (const char* key : subject.Keys)
        if (key) fromTable << QLatin1String(key);
    // ConfigKeys must include "firmware" and lose it exactly once before it can equal the table's
    // keys.
    QStringList keys = ConfigKeys();
    QVERIFY(keys.removeOne(QStringLiteral("firmware")));
    QCOMPARE(QSet<QString>(keys.begin(), keys.end()), QSet<QString>(fromTable.begin(), fromTable.end()));
    QCOMPARE(fromTable.size(), keys.size());  // no key twice
    QStringList reported;
    // Find's entries for a reply that reports every setting must come out in ConfigKeys order,
    // firmware included, since expected keeps it.
    for (const TConfigEntry& entry : ConfigEntries(FullConfiguration())) reported << entry.Key;
    QStringList expected = ConfigKeys();
    expected.removeOne(QStringLiteral("server_address"));  // the server is reported by name
    QCOMPARE(reported, expected);
  }

  // A plan takes the planned settings' columns, each read as `set` reads it, and makes the
  // command that the setting's button sends; the fleet listing shows each column.
  void planAndListing_takeEachSettingsColumns_data() { parser_takesEachSubjectWithItsValueCountOnly_data(); }
  void planAndListing_takeEachSettingsColumns() {
    QFETCH(QString, subject);
    const TSetSubject& row = *FindSetSubject(subject);
    // A listing of no devices is just the header line; trimmed drops its line feed before
    // splitting on commas.
    const QStringList header = FleetCsv({}).trimmed().split(',');
    const QStringList columns = SetSubjectColumns(row);
    for (const QString& column : columns) QVERIFY2(header.contains(column), qPrintable(column));
    // A column belongs to the planned columns exactly when its row is marked Planned. PlanColumns
    // is "mac" and "name" followed by those.
    for (const QString& column : columns) QCOMPARE(PlannedColumns().contains(column), row.Planned);
    QCOMPARE(PlanColumns(), QStringList({"mac", "name"}) + PlannedColumns());
    if (!row.Planned) return;
    // A one-device plan filled with the row's examples. FullConfiguration differs from every
    // example, so exactly one change must result, and its frame must equal the one the row itself
    // builds.
    const QString plan = QStringLiteral("mac,%1\n027700000005,%2\n").arg(columns.join(','), Examples(row).join(','));
    const auto changes = PlanChanges(ParsePlan(plan).front(), FullConfiguration());
    QCOMPARE(changes.size(), std::size_t(1));
    QCOMPARE(EncodeCommand(changes[0].Command), EncodeCommand(row.Command(Examples(row), false)));
  }

  // set --all takes what every device may share, checked as set checks it; nothing else.
  void setAll_takesOnlyFleetWideSubjectsWithGoodValues_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("refusal");  // empty: taken
    QTest::newRow("interval") << QStringList{"set", "--all", "interval", "7"} << "";
    // `--all` may also follow the values.
    QTest::newRow("host port") << QStringList{"set", "host-port", "2223", "--all"} << "";
    QTest::newRow("server by address") << QStringList{"set", "--all", "server", "10.0.0.5", "8283"} << "";
    QTest::newRow("network") << QStringList{"set", "--all", "network", "10.77.0.9", "10.77.0.1", "255.255.240.0"}
                             << "cannot set network: each device needs an address of its own";
    QTest::newRow("mac") << QStringList{"set", "--all", "mac", "0A1B2C3D4E5F"}
                         << "cannot set mac: each device needs a MAC of its own";
    // For set --all an unknown subject is answered with only the fleet-wide subjects. Plain set
    // lists all five.
    QTest::newRow("unknown") << QStringList{"set", "--all", "colour", "red"} << "it sets host-port, server or interval";
    QTest::newRow("interval above 255") << QStringList{"set", "--all", "interval", "256"} << "'256'";
    QTest::newRow("interval in hexadecimal")
        << QStringList{"set", "--all", "interval", "0x10"} << "'0x10' is not written in decimal";
    QTest::newRow("server written like an address") << QStringList{"set", "--all", "server", "10.0.0.300", "80"}
                                                    << "'300' is not a valid octet of the server address";
    QTest::newRow("values missing") << QStringList{"set", "--all", "server", "collector.lan"} << "needs 2 value(s)";
    QTest::newRow("not a fleet option") << QStringList{"set", "--all", "interval", "5", "--device", "10.0.0.1"}
                                        << "--device";
  }
  // Every line must be recognised as a fleet command, whether it is then taken or refused. A
  // refusal arrives as a TCliError whose message must contain the row's text.
  void setAll_takesOnlyFleetWideSubjectsWithGoodValues() {
    QFETCH(QStringList, words);
    QFETCH(QString, refusal);
    QVERIFY(IsFleetCommandLine(words));
    try {
      const TFleetCommand command = ParseFleetCommand(words);
      QVERIFY2(refusal.isEmpty(), "taken");
      QCOMPARE(int(command.Kind), int(TFleetCommand::TKind::SetAll));
      // The subject is the word after `--all` when `--all` comes second, otherwise the word after
      // "set". For {"set","host-port","2223","--all"}, `--all` sits at index 3, so words[1] gives
      // "host-port".
      QCOMPARE(command.SetWhat, words[words.indexOf(QStringLiteral("--all")) == 1 ? 2 : 1]);
    } catch (const TCliError& error) {
      QVERIFY2(!refusal.isEmpty() && error.Message.contains(refusal), qPrintable(error.Message));
    }
  }

  // What `set` takes and refuses before anything is sent: the value at fault is named with its
  // field, values that cannot work together are refused, and every MAC spelling is read alike.
  void setValues_checkedAloneAndTogether_data() {
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("frame");    // when taken
    QTest::addColumn<QString>("refusal");  // when refused
    const auto network = [](const char* a, const char* g, const char* m) {
      return QStringList{"set", "network", a, g, m};
    };
    QTest::newRow("network") << network("192.168.77.10", "192.168.77.1", "255.255.255.0")
                             << "EEBB01C0A84D0AC0A84D01FFFFFF00"
                             << "";
    QTest::newRow("octet of the address") << network("192.168.1.300", "192.168.1.1", "255.255.255.0") << ""
                                          << "'300' is not a valid octet of the device address '192.168.1.300'";
    QTest::newRow("octet of the gateway") << network("192.168.1.3", "192.168.1.256", "255.255.255.0") << ""
                                          << "'256' is not a valid octet of the gateway";
    QTest::newRow("octet of the mask") << network("192.168.1.3", "192.168.1.1", "255.255.256.0") << ""
                                       << "'256' is not a valid octet of the mask";
    QTest::newRow("leading zero") << network("192.168.01.3", "192.168.1.1", "255.255.255.0") << ""
                                  << "'01' in the device address '192.168.01.3' has a leading zero";
    QTest::newRow("gateway outside the subnet") << network("192.168.77.10", "10.0.0.1", "255.255.255.0") << ""
                                                << "gateway: 10.0.0.1 lies outside the device's subnet";
    QTest::newRow("mask with a hole") << network("192.168.77.10", "192.168.77.1", "255.0.255.0") << ""
                                      << "mask: 255.0.255.0 is not a usable subnet mask";
    QTest::newRow("broadcast address") << network("192.168.77.255", "192.168.77.1", "255.255.255.0") << ""
                                       << "address: 192.168.77.255 is the broadcast address";
    QTest::newRow("network address") << network("192.168.77.0", "192.168.77.1", "255.255.255.0") << ""
                                     << "address: 192.168.77.0 is the network address";
    QTest::newRow("loopback address") << network("127.0.0.5", "127.0.0.1", "255.0.0.0") << ""
                                      << "address: 127.0.0.5 cannot be a device's address";
    // All three accepted MAC spellings encode to the same bytes. The next row shows that mixing
    // separators is refused.
    QTest::newRow("mac, digits") << QStringList{"set", "mac", "0a1b2c3d4e5f"} << "EEBB040A1B2C3D4E5F"
                                 << "";
    QTest::newRow("mac, colons") << QStringList{"set", "mac", "0A:1B:2C:3D:4E:5F"} << "EEBB040A1B2C3D4E5F"
                                 << "";
    QTest::newRow("mac, dashes") << QStringList{"set", "mac", "0a-1b-2c-3d-4e-5f"} << "EEBB040A1B2C3D4E5F"
                                 << "";
    QTest::newRow("mac, mixed separators") << QStringList{"set", "mac", "0A:1B-2C:3D:4E:5F"} << ""
                                           << "is not a valid MAC address";
    QTest::newRow("server written like an address") << QStringList{"set", "server", "10.0.0.300", "80"} << ""
                                                    << "'300' is not a valid octet of the server address";
    QTest::newRow("server in hexadecimal") << QStringList{"set", "server", "10.0.0.$1F", "80"} << ""
                                           << "neither an address in decimal nor a host name";
    // The port 8283 is 0x205B and ends the frame low byte first, as 5B20.
    QTest::newRow("server by name") << QStringList{"set", "server", "cafe.bad", "8283"}
                                    << "EEBB030108636166652E6261645B20"
                                    << "";
  }
  void setValues_checkedAloneAndTogether() {
    QFETCH(QStringList, words);
    QFETCH(QString, frame);
    QFETCH(QString, refusal);
    // Parsing sits outside the try, so every row must parse. Refusals come only from
    // SetSubjectCommand, as EVelmoraError.
    const TCliCommand command = ParseCliCommand(words);
    try {
      const TFrame bytes = EncodeCommand(SetSubjectCommand(*FindSetSubject(command.SetWhat), command.Values, false));
      QVERIFY2(refusal.isEmpty(), "taken");
      // The frame is compared as upper-case hex, the way the data rows write it.
      QCOMPARE(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex().toUpper(),
               frame.toLatin1());
    } catch (const EVelmoraError& error) {
      QVERIFY2(!refusal.isEmpty() && error.Message().contains(refusal), qPrintable(error.Message()));
    }
  }

  // A new address is looked at against this host and where the device answers now.
  void setNetwork_placeOfTheNewAddress_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowMove");
    QTest::addColumn<QString>("refusal");  // empty: taken
    QTest::newRow("in its subnet") << "10.77.3.3" << false << "";
    QTest::newRow("in a local subnet") << "192.168.77.50" << false << "";
    QTest::newRow("unchanged") << "10.77.0.5" << false << "";
    QTest::newRow("elsewhere") << "172.16.0.5" << false << "172.16.0.5 lies outside the device's present subnet";
    QTest::newRow("elsewhere, allowed") << "172.16.0.5" << true << "";
    // This host's own address is refused even when moves are allowed.
    QTest::newRow("this host") << "192.168.77.2" << false << "192.168.77.2 is an address of this host (eth0)";
    QTest::newRow("this host, allowed or not") << "192.168.77.2" << true << "is an address of this host";
    // eth1 differs from eth0 only in its flag being false, yet its address is still refused.
    QTest::newRow("this host, down") << "10.9.0.1" << true << "is an address of this host (eth1)";
  }
  void setNetwork_placeOfTheNewAddress() {
    QFETCH(QString, address);
    QFETCH(bool, allowMove);
    QFETCH(QString, refusal);
    // The interfaces handed to SetPlaceProblems, in place of reading the host's own.
    TLocalAddress up{"eth0", *ParseDottedAddress("192.168.77.2"), ParseDottedAddress("255.255.255.0"), {}, true, false};
    TLocalAddress down{"eth1", *ParseDottedAddress("10.9.0.1"), ParseDottedAddress("255.255.255.0"), {}, false, false};
    const TIpv4Bytes wanted = AddressValue(address, "device address");
    const TCommand command = TSetParams{wanted, {wanted[0], wanted[1], wanted[2], 1}, {255, 255, 255, 0}};
    const QStringList problems = SetPlaceProblems(command, FullConfiguration(), "10.77.0.5", {}, {up, down}, allowMove);
    // A taken address yields no problems. A refused one yields exactly one, containing the
    // expected text.
    if (refusal.isEmpty())
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join('|')));
    else
      QVERIFY2(problems.size() == 1 && problems[0].contains(refusal), qPrintable(problems.join('|')));
  }

  void unknownSubject_isRefusedNamingEveryKnownOne() {
    try {
      ParseCliCommand({QStringLiteral("set"), QStringLiteral("colour"), QStringLiteral("1")});
      QFAIL("an unknown subject was taken");
    } catch (const TCliError& error) {
      // The full list of subjects is named in table order, with "or" before the last.
      QCOMPARE(error.Message,
               QStringLiteral("'set' cannot set 'colour'; it sets network, host-port, server, mac or interval"));
    }
  }
};

QTEST_APPLESS_MAIN(TSetSubjectsTest)
#include "tst_set_subjects.moc"
