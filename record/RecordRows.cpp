// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordRows.h"

#include "record/Sqlite.h"

#include <cstring>

namespace {

// An empty optional becomes TRowValue{}, the form used throughout this file for a column with no
// value.
TRowValue Optional(const std::optional<double>& value) { return value ? TRowValue{*value} : TRowValue{}; }

TRowValue Optional(const std::optional<std::int64_t>& value) { return value ? TRowValue{*value} : TRowValue{}; }

// A device's text is cut rather than refused: what it said still belongs in the record.
TRowValue Bounded(const QString& text, int maxLength) {
  // A null QString gives no value, while an empty but non-null one gives empty text. left() counts
  // QChar units.
  return text.isNull() ? TRowValue{} : TRowValue{text.left(maxLength)};
}

// Every bound other than Low is written as "high".
QString BoundName(TExcursionBound bound) { return bound == TExcursionBound::Low ? "low" : "high"; }

}  // namespace

QByteArray MacBlob(const TRecordMac& mac) {
  return QByteArray(reinterpret_cast<const char*>(mac.data()), static_cast<qsizetype>(mac.size()));
}

TRecordMac MacColumn(const TStatement& row, int column) {
  TRecordMac mac{};
  // A column that is not exactly 6 bytes, such as NULL or a wrong length, leaves all six bytes
  // zero.
  if (row.Bytes(column) == static_cast<int>(mac.size())) std::memcpy(mac.data(), row.BlobData(column), mac.size());
  return mac;
}

// Twelve uppercase hex digits with no separators.
QString MacText(const TRecordMac& mac) { return QString::fromLatin1(MacBlob(mac).toHex().toUpper()); }

QString DeviceEventName(TDeviceEventKind kind) {
  switch (kind) {
    case TDeviceEventKind::FirstSeen:
      return QStringLiteral("first seen");
    case TDeviceEventKind::AddressChanged:
      return QStringLiteral("address changed");
    case TDeviceEventKind::FirmwareChanged:
      return QStringLiteral("firmware changed");
    case TDeviceEventKind::AddressConflict:
      return QStringLiteral("address conflict");
    case TDeviceEventKind::MacConflict:
      return QStringLiteral("MAC conflict");
    case TDeviceEventKind::Forgotten:
      return QStringLiteral("forgotten");
  }
  // Reached only for a value outside the enum's listed kinds, which gives an empty name.
  return {};
}

TRowValues RowOf(const TRecordLimits& l) {
  // Values go in the table's column order. An absent sensor is stored as no value, meaning the
  // limit is for every sensor of the device.
  return {TEventKind::Limits,
          {l.At, MacBlob(l.Mac), l.Sensor ? TRowValue{std::int64_t{*l.Sensor}} : TRowValue{}, Optional(l.Low),
           Optional(l.High), l.DelaySeconds, l.Deadband}};
}

TRowValues RowOf(const TRecordExcursion& e) {
  return {TEventKind::Excursions,
          {QString(e.End ? "end" : "begin"), MacBlob(e.Mac), std::int64_t{e.Sensor}, BoundName(e.Bound),
           Optional(e.Low), Optional(e.High), e.Start, Optional(e.End), e.Peak}};
}

TRowValues RowOf(const TRecordSilence& s) {
  return {TEventKind::Gaps,
          {QString(s.End ? "end" : "begin"), QStringLiteral("silent"), MacBlob(s.Mac), s.Start, Optional(s.End),
           TRowValue{}, TRowValue{}}};
}

TRowValues RowOf(const TRecordDeviceEvent& e) {
  return {TEventKind::DeviceEvents,
          {e.At, MacBlob(e.Mac), DeviceEventName(e.Kind), Bounded(e.Old, kMaxRecordValue),
           Bounded(e.New, kMaxRecordValue)}};
}

TRowValues RowOf(const TRecordChange& c) {
  return {TEventKind::Changes,
          {c.At, c.By.left(kMaxRecordName), c.Via.left(kMaxRecordName), MacBlob(c.Mac), c.Setting.left(kMaxRecordName),
           Bounded(c.Old, kMaxRecordValue), Bounded(c.New, kMaxRecordValue), std::int64_t{c.Confirmed}}};
}

TRowValues RowOf(const TRecordAck& a) {
  return {TEventKind::Acks,
          {a.At, a.Excursion, a.By.left(kMaxRecordName), Bounded(a.Login, kMaxRecordName),
           a.Comment.left(kMaxRecordComment)}};
}

TRowValues RecorderGapRow(const QString& cause, std::int64_t start, std::int64_t end,
                          std::optional<std::int64_t> headMinute, const QByteArray& headSeal) {
  // "whole" and no MAC mark a gap of the recorder, not of one device. An empty headSeal is stored
  // as no value.
  return {TEventKind::Gaps,
          {QStringLiteral("whole"), cause, TRowValue{}, start, end, Optional(headMinute),
           headSeal.isEmpty() ? TRowValue{} : TRowValue{headSeal}}};
}

// Checks run in order: blank (only whitespace counts as empty), then length in QChar units, then
// characters. With lineBreaks only '\n' is let through, so "a\r\nb" still holds a control
// character.
QString RecordTextProblem(const QString& text, int maxLength, bool lineBreaks) {
  if (text.trimmed().isEmpty()) return QStringLiteral("is empty");
  if (text.size() > maxLength) return QStringLiteral("is longer than %1 characters").arg(maxLength);
  for (const QChar c : text)
    if ((c.category() == QChar::Other_Control && !(lineBreaks && c == '\n')) || c.category() == QChar::Other_Format)
      return QStringLiteral("holds a control character");
  return {};
}
