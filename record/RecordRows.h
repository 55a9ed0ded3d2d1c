// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What goes into a record besides the readings, as plain values: MACs as 6 bytes, times as Unix
// seconds, temperatures in degrees Celsius. The exporter, the command line and the tests fill
// these; nothing here knows the fleet engine.

#include "record/MinuteReadings.h"
#include "record/RecordSchema.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Longest texts a row keeps; longer ones are cut (from a device) or refused (from a person).
inline constexpr int kMaxRecordName = 128;      // who, a setting's name
inline constexpr int kMaxRecordValue = 256;     // a setting's value, an event's detail
inline constexpr int kMaxRecordComment = 2000;  // an acknowledgement's comment

// The limits in force for a device's sensor from `At` on; no sensor: every sensor of the device
// without limits of its own. No bound at all lifts the limits.
struct TRecordLimits {
  std::int64_t At = 0;
  TRecordMac Mac{};
  std::optional<std::uint8_t> Sensor;
  std::optional<double> Low, High;
  std::int64_t DelaySeconds = 0;
  double Deadband = 0;
};

enum class TExcursionBound { Low, High };

// An excursion begins (no End) or ends; an end repeats the beginning's facts so that either row
// alone tells what happened. Start is the first reading out of range.
struct TRecordExcursion {
  TRecordMac Mac{};
  std::uint8_t Sensor = 0;
  TExcursionBound Bound = TExcursionBound::High;
  std::optional<double> Low, High;  // the limits in force
  std::int64_t Start = 0;
  std::optional<std::int64_t> End;
  double Peak = 0;  // the farthest reading so far
};

// A device stopped answering (no End), or answered again.
struct TRecordSilence {
  TRecordMac Mac{};
  std::int64_t Start = 0;
  std::optional<std::int64_t> End;
};

enum class TDeviceEventKind { FirstSeen, AddressChanged, FirmwareChanged, AddressConflict, MacConflict, Forgotten };
QString DeviceEventName(TDeviceEventKind kind);

struct TRecordDeviceEvent {
  std::int64_t At = 0;
  TRecordMac Mac{};
  TDeviceEventKind Kind = TDeviceEventKind::FirstSeen;
  QString Old, New;  // the address or firmware before and after; what the conflict is with
};

// A setting sent to a device: who (a login, or an MQTT user), through what (cli, mqtt), what it
// was and what it became, and whether the device's answer showed the new value.
struct TRecordChange {
  std::int64_t At = 0;
  QString By;
  QString Via;
  TRecordMac Mac{};
  QString Setting;
  QString Old, New;
  bool Confirmed = false;
};

struct TRecordAck {
  std::int64_t At = 0;
  std::int64_t Excursion = 0;  // the id of the excursion's beginning row
  QString By;
  QString Login;  // the account that ran the command
  QString Comment;
};

// One row on its way into a table: the values of its facts in the schema's order.
using TRowValue = std::variant<std::monostate, std::int64_t, double, QString, QByteArray>;
struct TRowValues {
  TEventKind Table = TEventKind::Limits;
  std::vector<TRowValue> Values;
};

TRowValues RowOf(const TRecordLimits& limits);
TRowValues RowOf(const TRecordExcursion& excursion);
TRowValues RowOf(const TRecordSilence& silence);
TRowValues RowOf(const TRecordDeviceEvent& event);
TRowValues RowOf(const TRecordChange& change);
TRowValues RowOf(const TRecordAck& ack);
// The writer's own: a span of minutes the record does not hold, and why ("stopped" with the head
// it stopped at, "paused", "write failed").
TRowValues RecorderGapRow(const QString& cause, std::int64_t start, std::int64_t end,
                          std::optional<std::int64_t> headMinute = {}, const QByteArray& headSeal = {});

QByteArray MacBlob(const TRecordMac& mac);
// A MAC column of a row read back; all zeros for a blob that is no MAC.
class TStatement;
TRecordMac MacColumn(const TStatement& row, int column);
// Twelve upper-case hexadecimal digits, as the fleet shows MACs.
QString MacText(const TRecordMac& mac);

// Why a person's text cannot go into the record (too long, a control character), or empty.
QString RecordTextProblem(const QString& text, int maxLength, bool lineBreaks = false);
