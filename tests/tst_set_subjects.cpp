// SPDX-License-Identifier: GPL-3.0-or-later
// The subjects of `velmora-cli set` come from one table: the parser and the help read it, and
// the bash completion and the manual page must list the same words.
#include "cli/CliCommand.h"
#include "cli/SetSubjects.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

QString ReadText(const char* path) {
  QFile file(QString::fromUtf8(path));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList TableNames() {
  QStringList names;
  for (const TSetSubject& subject : kSetSubjects) names << QString::fromLatin1(subject.Name);
  return names;
}

}  // namespace

class TSetSubjectsTest : public QObject {
  Q_OBJECT

 private slots:
  void completion_offersExactlyTheTableSubjects() {
    const QString script = ReadText(VELMORA_COMPLETION);
    const auto match = QRegularExpression(QStringLiteral("local subjects=\"([^\"]*)\"")).match(script);
    QVERIFY2(match.hasMatch(), "the completion script lists no subjects");
    QCOMPARE(match.captured(1).split(' ', Qt::SkipEmptyParts), TableNames());
  }

  void manPage_describesExactlyTheTableSubjects_inTableOrder() {
    const QString page = ReadText(VELMORA_CLI_MAN);
    const auto start = page.indexOf(QStringLiteral("The subjects:"));
    const auto end = page.indexOf(QStringLiteral(".SS"), start);
    QVERIFY2(start >= 0 && end > start, "the manual page has no list of subjects");
    QStringList described;
    const QRegularExpression entry(QStringLiteral("\\n\\.TP\\n\\.BI \"([a-z\\\\-]+) "));
    for (auto it = entry.globalMatch(page.mid(start, end - start)); it.hasNext();)
      described << it.next().captured(1).remove('\\');
    QCOMPARE(described, TableNames());
  }

  void parser_takesEachSubjectWithItsValueCountOnly_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<int>("count");
    for (const TSetSubject& subject : kSetSubjects)
      QTest::newRow(subject.Name) << QString::fromLatin1(subject.Name) << subject.ValueCount;
  }
  void parser_takesEachSubjectWithItsValueCountOnly() {
    QFETCH(QString, subject);
    QFETCH(int, count);
    QStringList words{QStringLiteral("set"), subject};
    for (int i = 0; i < count; ++i) words << QStringLiteral("1");
    QCOMPARE(ParseCliCommand(words).SetWhat, subject);
    words << QStringLiteral("1");
    QVERIFY_THROWS_EXCEPTION(TCliError, ParseCliCommand(words));
  }

  void help_listsEverySubject_data() { parser_takesEachSubjectWithItsValueCountOnly_data(); }
  void help_listsEverySubject() {
    QFETCH(QString, subject);
    QVERIFY(CliHelp(QStringLiteral("set")).contains(QStringLiteral("  set %1 ").arg(subject)));
    QVERIFY(CliHelp(QString()).contains(subject));
  }

  void unknownSubject_isRefusedNamingEveryKnownOne() {
    try {
      ParseCliCommand({QStringLiteral("set"), QStringLiteral("colour"), QStringLiteral("1")});
      QFAIL("an unknown subject was taken");
    } catch (const TCliError& error) {
      QCOMPARE(error.Message,
               QStringLiteral("'set' cannot set 'colour'; it sets network, host-port, server, mac or interval"));
    }
  }
};

QTEST_APPLESS_MAIN(TSetSubjectsTest)
#include "tst_set_subjects.moc"
