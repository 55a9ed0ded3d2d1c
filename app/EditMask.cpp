// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/EditMask.h"

#include <QStringList>

// Swaps the two digit letters and escapes Qt's other mask letters as literals; "99999;0;_" gives
// "00000;_", the second part never reaching the result.
QString QtInputMask(const QString& editMask) {
  const QStringList parts = editMask.split(QLatin1Char(';'));
  QString places = parts.value(0);
  if (places.startsWith(QLatin1Char('!'))) places.remove(0, 1);

  static const QString qtMeta = QStringLiteral("AaNnXx90DdHhBb><!{}[]\\");
  QString mask;
  for (const QChar c : places) {
    if (c == QLatin1Char('0'))
      mask += QLatin1Char('9');
    else if (c == QLatin1Char('9'))
      mask += QLatin1Char('0');
    else {
      if (qtMeta.contains(c)) mask += QLatin1Char('\\');
      mask += c;
    }
  }
  // Only the blank part's first character is used; a mask without one keeps Qt's own blank.
  const QString blank = parts.value(2);
  if (!blank.isEmpty()) mask += QLatin1Char(';') + blank.left(1);
  return mask;
}

// Reads the same three parts without converting: "!99;1;_" gives two places, leading blanks and
// the blank '_'; a literal, as in "99.9", gives nothing.
std::optional<TDigitRun> DigitRun(const QString& editMask) {
  const QStringList parts = editMask.split(QLatin1Char(';'));
  QString places = parts.value(0);
  TDigitRun run;
  run.LeadingBlanks = places.startsWith(QLatin1Char('!'));
  if (run.LeadingBlanks) places.remove(0, 1);
  if (places.isEmpty()) return std::nullopt;
  for (const QChar c : places)
    if (c != QLatin1Char('0') && c != QLatin1Char('9')) return std::nullopt;
  run.Places = static_cast<int>(places.size());
  if (!parts.value(2).isEmpty()) run.Blank = parts.value(2).at(0);
  return run;
}
