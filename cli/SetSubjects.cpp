// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SetSubjects.h"

#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"

const TSetSubject* FindSetSubject(const QString& name) { return FindSetting(name); }

// An empty `keep` keeps every subject. With the names a, b, c and lastJoin " or ", the result is
// "a, b or c"; one name stands alone, and no names give an empty string.
QString SetSubjectList(const QString& lastJoin, const std::function<bool(const TSetSubject&)>& keep) {
  QStringList names;
  for (const TSetSubject& subject : kSetSubjects)
    if (!keep || keep(subject)) names << QLatin1String(subject.Name);
  QString list;
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) list += i + 1 == names.size() ? lastJoin : QStringLiteral(", ");
    list += names[i];
  }
  return list;
}

QStringList SetSubjectColumns(const TSetSubject& subject) { return ValueWords(subject, &TSettingValue::Column); }

// The usage is padded to 36 characters so that the captions line up. The note is added only when
// its first character is not NUL, so Note must never be null.
QString SetSubjectHelpLine(const TSetSubject& subject) {
  const QString usage =
      QStringLiteral("  set %1 %2")
          .arg(QLatin1String(subject.Name), ValueWords(subject, &TSettingValue::Placeholder).join(' '));
  const QString note = *subject.Note ? QStringLiteral("; ") + QLatin1String(subject.Note) : QString();
  return QStringLiteral("%1 (\"%2\"%3)\n").arg(usage.leftJustified(36), QLatin1String(subject.Caption), note);
}

// The command is built first and then checked as a whole by Problems, when the subject has it. All
// of its problems are joined into one EVelmoraError.
TCommand SetSubjectCommand(const TSetSubject& subject, const QStringList& values, bool byName) {
  const TCommand command = subject.Command(values, byName);
  if (subject.Problems) {
    QStringList messages;
    for (const TSettingProblem& problem : subject.Problems(command))
      messages << QStringLiteral("%1: %2").arg(problem.Field, problem.Message);
    if (!messages.isEmpty())
      throw EVelmoraError(QStringLiteral("'set %1' would leave the device unusable: %2")
                              .arg(QLatin1String(subject.Name), messages.join(QStringLiteral("; "))));
  }
  return command;
}

// main calls this once with empty records, answeredBy and device: with no place known, the new
// address is checked only against this host's addresses.
QStringList SetPlaceProblems(const TCommand& command, const std::vector<TReplyRecord>& records,
                             const QString& answeredBy, const QString& device, const std::vector<TLocalAddress>& host,
                             bool allowMove) {
  const auto* network = std::get_if<TSetParams>(&command);
  if (!network) return {};
  const auto now = CurrentSettings(records).Network;
  std::optional<TDevicePlace> place;
  if (const auto from = ParseDottedAddress(answeredBy.isEmpty() ? device : answeredBy))
    place = TDevicePlace{*from, now ? std::optional(TIpv4Address::FromOctets(now->Mask)) : std::nullopt};
  // With a known configuration, the new address is compared with the present one; without one, it
  // is compared with where the device answered from.
  const bool stays = now ? now->Address == network->Address
                         : place && place->AnsweredFrom == TIpv4Address::FromOctets(network->Address);
  if (stays) return {};
  QStringList messages;
  for (const TSettingProblem& problem : AddressPlaceProblems(network->Address, place, host, allowMove))
    messages << QStringLiteral("%1: %2").arg(problem.Field, problem.Message);
  return messages;
}
