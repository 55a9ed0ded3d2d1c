// SPDX-License-Identifier: GPL-3.0-or-later
#include "alarms/LimitsFile.h"

#include "fleet/Csv.h"
#include "fleet/ErrorLines.h"
#include "fleet/Inventory.h"
#include "protocol/Conversions.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>

namespace {

const QStringList kColumns{"device", "sensor", "low", "high", "delay", "deadband"};
const QString kDeadbandColumn = QStringLiteral("deadband");  // the one column that may be left out
constexpr std::chrono::hours kMaxDelay{7 * 24};

[[noreturn]] void Refuse(const QString& message) { throw TFleetError{message}; }

// A cell as a message quotes it: a hostile file's megabyte cell is not repeated whole.
QString Quoted(const QString& text) {
  constexpr int kShown = 40;
  return '\'' + (text.size() > kShown ? text.left(kShown) + QStringLiteral("…") : text) + '\'';
}

QString Degrees(double celsius) { return QString::number(celsius, 'g', 10) + QStringLiteral(" °C"); }

// A decimal number with a point; nothing else a locale or a spreadsheet might write.
double Decimal(const QString& text, const QString& what) {
  static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]{1,12}(\\.[0-9]{1,12})?$"));
  if (!decimal.match(text).hasMatch())
    throw TFleetError{
        QStringLiteral("%1 is not %2 (a decimal number with a point, such as -18.5)").arg(Quoted(text), what)};
  return text.toDouble();
}

std::optional<double> Bound(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  const double celsius = Decimal(text, QStringLiteral("a temperature in °C"));
  if (std::fabs(celsius) >= kUnreportableCelsius)
    throw TFleetError{QStringLiteral("%1 is beyond what a device can read (between -%2 and %2 °C)")
                          .arg(Degrees(celsius))
                          .arg(kUnreportableCelsius)};
  return celsius;
}

std::chrono::seconds Delay(const QString& text) {
  if (text == "0") return {};
  static const QRegularExpression spelled(QStringLiteral("^([0-9]{1,9})([smh])$"));
  const QRegularExpressionMatch match = spelled.match(text);
  if (!match.hasMatch()) {
    if (text.startsWith('-')) throw TFleetError{QStringLiteral("%1: a delay cannot be negative").arg(Quoted(text))};
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,9}$"));
    if (number.match(text).hasMatch())
      throw TFleetError{QStringLiteral("%1 has no unit: write %2s, %2m or %2h").arg(Quoted(text), text)};
    throw TFleetError{QStringLiteral("%1 is not a delay (such as 90s, 15m, 1h, or 0)").arg(Quoted(text))};
  }
  const long long count = match.captured(1).toLongLong();
  const QChar unit = match.captured(2).front();
  const std::chrono::seconds delay(count * (unit == 's' ? 1 : unit == 'm' ? 60 : 3600));
  if (delay > kMaxDelay) throw TFleetError{QStringLiteral("%1 is longer than a week").arg(Quoted(text))};
  return delay;
}

int Sensor(const QString& text) {
  static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}$"));
  if (text == "*") return kAnySensor;
  if (!number.match(text).hasMatch() || text.toInt() > 255)
    throw TFleetError{QStringLiteral("%1 is not a sensor number (0 to 255), nor * for all of them").arg(Quoted(text))};
  return text.toInt();
}

TMacBytes Device(const QString& text, const TInventory* inventory) {
  if (text.isEmpty()) throw TFleetError{QStringLiteral("the device is empty: give its MAC or its name")};
  const std::optional<TMacBytes> mac = InventoryMac(text);
  const TInventoryRow* named = inventory ? inventory->ByName(text) : nullptr;
  if (mac && named && named->Mac != *mac)
    throw TFleetError{QStringLiteral("%1 is a MAC and also the name of the device %2: write that device's MAC")
                          .arg(Quoted(text), named->MacText)};
  if (mac) return *mac;
  if (named) return named->Mac;
  if (!inventory)
    throw TFleetError{QStringLiteral("%1 is not a MAC (12 hexadecimal digits, or six pairs joined by colons or "
                                     "dashes), and no inventory is given to name devices")
                          .arg(Quoted(text))};
  throw TFleetError{QStringLiteral("no device in the inventory is named %1").arg(Quoted(text))};
}

// A cell's name in messages: its column, or its place where the header has none.
QString FieldName(const TCsvRow& header, int cell) {
  const QString name = header.Cells.value(cell).trimmed().toLower();
  return name.isEmpty() ? QStringLiteral("column %1").arg(cell + 1) : QStringLiteral("'%1'").arg(name);
}

// Why a record's text cannot be read as limits, or empty: a cell that is not UTF-8, or a control
// or formatting character (which could hide what a line says) anywhere but a line's end. The
// line named is the one the character stands on, inside a quoted field that spans lines too.
QString TextProblem(const TCsvRow& record, const TCsvRow& header, const QString& where) {
  int line = record.Line;
  for (int c = 0; c < record.Cells.size(); ++c) {
    const auto in = [&] { return QStringLiteral("%1, field %2").arg(where, FieldName(header, c)); };
    if (std::find(record.NotUtf8.begin(), record.NotUtf8.end(), c) != record.NotUtf8.end())
      return QStringLiteral("line %1 is not UTF-8 text (%2); save the file as UTF-8").arg(line).arg(in());
    const QString& text = record.Cells[c];
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar ch = text[i];
      if (ch == '\n') {
        ++line;
        continue;
      }
      if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
        return QStringLiteral("line %1: holds the control character U+%2 (%3); the file must be plain text")
            .arg(line)
            .arg(QString::number(ch.unicode(), 16).toUpper().rightJustified(4, '0'), in());
    }
  }
  return {};
}

// The header's columns by name, checked.
std::map<QString, int> Columns(const TCsvRow& header, TErrorLines& errors) {
  std::map<QString, int> columns;
  for (int c = 0; c < header.Cells.size(); ++c) {
    const QString column = header.Cells[c].trimmed().toLower();
    if (!kColumns.contains(column))
      errors << QStringLiteral("line %1: unknown column %2; the columns are %3")
                    .arg(header.Line)
                    .arg(Quoted(column), kColumns.join(','));
    else if (!columns.emplace(column, c).second)
      errors << QStringLiteral("line %1: the column '%2' is named twice").arg(header.Line).arg(column);
  }
  for (const QString& column : kColumns)
    if (column != kDeadbandColumn && !columns.count(column))
      errors << QStringLiteral("line %1: the header has no '%2' column (the columns are %3)")
                    .arg(header.Line)
                    .arg(column, kColumns.join(','));
  return columns;
}

// The rows after the header, each checked; every problem is collected before the file is refused.
std::vector<TLimitsRow> ReadRows(TCsvReader& records, const TInventory* inventory) {
  TCsvRow header;
  if (!records.Next(header)) Refuse(QStringLiteral("the limits file is empty: it needs a header row"));
  TErrorLines errors;
  if (const QString problem = TextProblem(header, header, QStringLiteral("the header")); !problem.isEmpty())
    Refuse(problem);
  const std::map<QString, int> columns = Columns(header, errors);
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};

  std::vector<TLimitsRow> rows;
  std::map<std::tuple<TMacBytes, int>, int> seen;  // (MAC, sensor) -> the row that gave it
  TCsvRow record;
  for (int r = 1; records.Next(record); ++r) {
    const QString where = QStringLiteral("row %1 (line %2)").arg(r).arg(record.Line);
    if (const QString problem = TextProblem(record, header, where); !problem.isEmpty()) {
      errors << problem;
      continue;
    }
    if (record.Cells.size() != header.Cells.size()) {
      errors << QStringLiteral("%1: %2 fields, the header has %3%4")
                    .arg(where)
                    .arg(record.Cells.size())
                    .arg(header.Cells.size())
                    .arg(record.Cells.size() > header.Cells.size()
                             ? QStringLiteral("; quote a field that holds a comma")
                             : QString());
      continue;
    }
    const qsizetype before = errors.size();
    const auto cell = [&](const QString& column) {
      const auto it = columns.find(column);
      return it == columns.end() ? QString() : record.Cells[it->second].trimmed();
    };
    // Reads one field, naming it in the message when it is bad.
    const auto field = [&](const QString& column, auto read) -> std::optional<decltype(read(QString()))> {
      try {
        return read(cell(column));
      } catch (const TFleetError& e) {  // a field's one message, collected with the others
        errors << QStringLiteral("%1, field '%2': %3").arg(where, column, e.Text());
        return std::nullopt;
      }
    };
    TLimitsRow row;
    const auto mac = field("device", [&](const QString& text) { return Device(text, inventory); });
    const auto sensor = field("sensor", Sensor);
    const auto low = field("low", Bound);
    const auto high = field("high", Bound);
    const auto delay = field("delay", Delay);
    const auto deadband = field(kDeadbandColumn, [](const QString& text) {
      if (text.isEmpty()) return kDefaultDeadband;
      const double celsius = Decimal(text, QStringLiteral("a deadband in °C"));
      if (celsius < 0) throw TFleetError{QStringLiteral("%1: a deadband cannot be negative").arg(Quoted(text))};
      return celsius;
    });
    if (errors.size() > before) continue;

    row.Mac = *mac;
    row.Sensor = *sensor;
    row.Limits = {*low, *high, *delay, *deadband};
    if (!*low && !*high) {
      errors << QStringLiteral("%1, fields 'low' and 'high': both are empty; give a low limit, a high one or both")
                    .arg(where);
      continue;
    }
    if (*low && *high && **low >= **high) {
      errors << QStringLiteral("%1, field 'high': the high limit %2 is not above the low limit %3")
                    .arg(where, Degrees(**high), Degrees(**low));
      continue;
    }
    // A deadband wider than the range would keep an excursion on where the other bound says it is out.
    const double range = high->value_or(kUnreportableCelsius) - low->value_or(-kUnreportableCelsius);
    if (*deadband > range) {
      errors << QStringLiteral("%1, field 'deadband': %2%3 is wider than the range, %4")
                    .arg(where, Degrees(*deadband),
                         cell(kDeadbandColumn).isEmpty() ? QStringLiteral(" (the default)") : QString(),
                         Degrees(range));
      continue;
    }
    if (const auto [at, added] = seen.emplace(std::tuple(row.Mac, row.Sensor), r); !added) {
      errors << QStringLiteral("%1, field 'sensor': %2 %3 already in row %4")
                    .arg(where, MacBytesToText(row.Mac),
                         row.Sensor == kAnySensor ? QStringLiteral("has a row for all its sensors (*)")
                                                  : QStringLiteral("sensor %1 has its limits").arg(row.Sensor))
                    .arg(at->second);
      continue;
    }
    rows.push_back(row);
  }
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};
  return rows;
}

}  // namespace

TLimitsTable ParseLimits(const QByteArray& bytes, const TInventory* inventory) {
  if (bytes.size() > kMaxLimitsFileBytes)
    Refuse(QStringLiteral("the limits are larger than %1 bytes").arg(kMaxLimitsFileBytes));
  // Read a record at a time: the file's bytes and one record are all the text held.
  TCsvReader records(bytes, {kMaxLimitsRows + 1, kMaxLimitsColumns});
  return TLimitsTable(ReadRows(records, inventory));
}

TLimitsTable ReadLimits(const QString& path, const TInventory* inventory) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    Refuse(QStringLiteral("cannot read the limits %1: %2").arg(path, file.errorString()));
  if (file.size() > kMaxLimitsFileBytes)
    Refuse(QStringLiteral("the limits %1 are larger than %2 bytes").arg(path).arg(kMaxLimitsFileBytes));
  try {
    // One byte past the cap, so that a file that grew (or a pipe) is still caught by its size.
    return ParseLimits(file.read(kMaxLimitsFileBytes + 1), inventory);
  } catch (TFleetError& e) {  // the path is said with each message
    for (QString& message : e.Messages) message = path + QStringLiteral(": ") + message;
    throw;
  }
}
