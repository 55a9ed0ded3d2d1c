// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordTime.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

QString TimeText(std::int64_t unixSeconds) {
  // The instant is converted to a fixed offset equal to the local offset at that moment. Qt then
  // writes that offset (for example +01:00) into the ISO text.
  return QDateTime::fromSecsSinceEpoch(unixSeconds)
      .toOffsetFromUtc(QDateTime::fromSecsSinceEpoch(unixSeconds).offsetFromUtc())
      .toString(Qt::ISODate);
}

QString MinuteText(std::int64_t minute) { return TimeText(minute * kSecondsPerMinute); }

// Each step truncates rather than rounds. For example, 3725 s is 62 minutes, which prints as "1 h
// 02 min". Negative values fall into the first branch.
QString DurationText(std::int64_t seconds) {
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
  const std::int64_t hours = minutes / 60;
  if (hours < 24) return QStringLiteral("%1 h %2 min").arg(hours).arg(minutes % 60, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1 d %2 h").arg(hours / 24).arg(hours % 24, 2, 10, QLatin1Char('0'));
}

std::optional<std::int64_t> ParseReportTime(const QString& text, bool endOfDay) {
  static const QRegularExpression date(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  static const QRegularExpression time(
      QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2})?(Z|[+-]\\d{2}:\\d{2})?$"));
  // The pattern enforces the shape of the text and QDate rejects impossible days. So 2025-3-1
  // fails the pattern and 2025-02-30 fails as an invalid date.
  if (date.match(text).hasMatch()) {
    const QDate day = QDate::fromString(text, Qt::ISODate);
    if (!day.isValid()) return std::nullopt;
    // With endOfDay, 2025-03-31 becomes local midnight starting 2025-04-01, so the whole of the
    // 31st is included.
    return QDateTime(endOfDay ? day.addDays(1) : day, QTime(0, 0)).toSecsSinceEpoch();
  }
  if (!time.match(text).hasMatch()) return std::nullopt;
  // A time written without Z or an offset is parsed as local time.
  const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
  if (!at.isValid()) return std::nullopt;
  return at.toSecsSinceEpoch();
}
