// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/ReportFormats.h"

#include "fleet/Csv.h"
#include "record/RecordTime.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace {

// A missing time becomes JSON null rather than an empty string.
QJsonValue Time(const std::optional<std::int64_t>& at) { return at ? QJsonValue(TimeText(*at)) : QJsonValue(); }
QJsonValue Number(const std::optional<double>& value, int decimals) {
  if (!value) return QJsonValue();
  // Rounds to `decimals` places, so 2.34567 with 2 gives 2.35. A missing value stays null.
  const double scale = std::pow(10.0, decimals);
  return std::round(*value * scale) / scale;
}
// An empty CSV cell when there is no value.
QString Optional(const std::optional<double>& value) { return value ? Celsius(*value) : QString(); }
QString Bit(bool value) { return value ? QStringLiteral("1") : QStringLiteral("0"); }

// Every CSV row carries all these columns, in this order.
const QStringList kCsvColumns{"kind",    "device",   "mac",  "sensor",    "start",     "end",   "seconds",
                              "minutes", "readings", "min",  "max",       "mean",      "mkt",   "in_range",
                              "bound",   "low",      "high", "peak",      "excursion", "by",    "via",
                              "what",    "old",      "new",  "confirmed", "comment",   "sealed"};

// One CSV row from the cells it has; the others stay empty.
QString CsvRow(const std::map<QString, QString>& cells) {
  // Cells are placed by column name. A name not in kCsvColumns is ignored, and absent columns stay
  // empty.
  QStringList fields;
  for (const QString& column : kCsvColumns) {
    const auto found = cells.find(column);
    fields << (found == cells.end() ? QString() : found->second);
  }
  return CsvRecord(fields);
}

}  // namespace

// Up to ten significant digits with trailing zeros dropped, so 23.5 prints as "23.5".
QString Celsius(double value) { return QString::number(value, 'g', 10); }

QString SealMark(bool sealed) { return sealed ? QString() : QStringLiteral(" (not sealed yet)"); }

QString CelsiusMean(const std::optional<double>& value) {
  return value ? QString::number(*value, 'f', 2) : QStringLiteral("-");
}

// A share of 0.9734 prints as "97.3 %"; no share prints as "-".
QString ShareText(const std::optional<double>& share) {
  return share ? QString::number(*share * 100, 'f', 1) + QStringLiteral(" %") : QStringLiteral("-");
}

// Falls back to the MAC text when the device has no name.
QString DeviceTitle(const TDeviceReport& device) { return device.Name.isEmpty() ? MacText(device.Mac) : device.Name; }

std::int64_t SpanSeconds(std::int64_t start, std::optional<std::int64_t> end, std::int64_t periodEnd) {
  // An open span runs to the period's end but never below its own start. Start 500 with period end
  // 400 gives 0, and an end before the start also gives 0.
  return std::max<std::int64_t>(0, end.value_or(std::max(start, periodEnd)) - start);
}

QString SealVerdict(const TChainCheck& seals) {
  // A broken chain is reported before anything else, even when some minutes did check.
  if (!seals.Whole) return QStringLiteral("The seals do not hold: %1.").arg(seals.Problem);
  if (!seals.Minutes) return QStringLiteral("The record holds no sealed minute in the period.");
  // English grouping makes the count read like "1,440" whatever the system locale is.
  QString verdict = QStringLiteral("The seals of %1 minutes hold, from %2 to %3.")
                        .arg(QLocale(QLocale::English).toString(static_cast<qlonglong>(seals.Minutes)),
                             MinuteText(*seals.FirstMinute), MinuteText(*seals.LastMinute));
  // Rows written after the last sealed minute are reported as waiting, not as a fault.
  if (seals.Unsealed)
    verdict += QStringLiteral(" %1 row(s) written since the last seal wait for the next.").arg(seals.Unsealed);
  return verdict;
}

QByteArray ReportJson(const TReport& report) {
  QJsonObject seals{{"whole", report.Seals.Whole},
                    {"problem", report.Seals.Problem.isEmpty() ? QJsonValue() : QJsonValue(report.Seals.Problem)},
                    {"minutes", static_cast<qint64>(report.Seals.Minutes)},
                    {"unsealed_rows", static_cast<qint64>(report.Seals.Unsealed)}};
  // The first, last and head fields appear only when some minute of the period was sealed.
  if (report.Seals.LastMinute) {
    seals["first"] = MinuteText(*report.Seals.FirstMinute);
    seals["last"] = MinuteText(*report.Seals.LastMinute);
    seals["head"] = SealHex(report.Seals.Head);
  }
  // "ends" is the minute after the last one the record holds, the end of that minute. This matches
  // the half-open periods used elsewhere.
  QJsonObject record{
      {"path", report.RecordPath},
      {"begins", report.RecordBegins ? QJsonValue(MinuteText(*report.RecordBegins)) : QJsonValue()},
      {"ends", report.RecordEnds ? QJsonValue(MinuteText(*report.RecordEnds + 1)) : QJsonValue()},
      {"dropped_before", report.Seals.CutBefore ? QJsonValue(MinuteText(*report.Seals.CutBefore)) : QJsonValue()},
      {"unreadable_minutes", static_cast<qint64>(report.UnreadableMinutes)},
      {"seals", seals}};
  // Recorder gaps and device silences share this shape. An open gap's seconds run to the period's
  // end.
  const auto gapJson = [&](const TGapReport& gap) {
    return QJsonObject{{"cause", gap.Cause},
                       {"start", TimeText(gap.Start)},
                       {"end", Time(gap.End)},
                       {"seconds", static_cast<qint64>(SpanSeconds(gap.Start, gap.End, report.To))},
                       {"sealed", gap.Sealed}};
  };
  QJsonArray recorderGaps, devices;
  for (const TGapReport& gap : report.RecorderGaps) recorderGaps.append(gapJson(gap));
  for (const TDeviceReport& device : report.Devices) {
    QJsonArray sensors, excursions, silences, changes, events;
    for (const TSensorReport& s : device.Sensors) {
      QJsonArray limits;
      // Limit bounds are rounded to four places, while the deadband goes out as stored.
      for (const TLimitsSpan& l : s.Limits)
        limits.append(QJsonObject{{"from", TimeText(l.From)},
                                  {"low", Number(l.Low, 4)},
                                  {"high", Number(l.High, 4)},
                                  {"delay_seconds", static_cast<qint64>(l.DelaySeconds)},
                                  {"deadband", l.Deadband}});
      // min and max go out unrounded, since they come from whole sixteenths. mean and mkt are
      // rounded to two places, in_range to four.
      sensors.append(QJsonObject{{"sensor", s.Sensor},
                                 {"minutes", static_cast<qint64>(s.Minutes)},
                                 {"readings", static_cast<qint64>(s.Readings)},
                                 {"min", s.Least},
                                 {"max", s.Greatest},
                                 {"mean", Number(s.Mean, 2)},
                                 {"mkt", Number(s.KineticMean, 2)},
                                 {"in_range", Number(s.InRange, 4)},
                                 {"limited_minutes", static_cast<qint64>(s.LimitedMinutes)},
                                 {"excursion_minutes", static_cast<qint64>(s.ExcursionMinutes)},
                                 {"limits", limits}});
    }
    for (const TExcursionReport& e : device.Excursions) {
      QJsonArray acks;
      for (const TAckReport& a : e.Acks)
        acks.append(QJsonObject{{"id", static_cast<qint64>(a.Id)},
                                {"at", TimeText(a.At)},
                                {"by", a.By},
                                {"login", a.Login},
                                {"comment", a.Comment},
                                {"sealed", a.Sealed}});
      excursions.append(QJsonObject{{"id", static_cast<qint64>(e.Id)},
                                    {"sensor", e.Sensor},
                                    {"bound", e.Bound},
                                    {"low", Number(e.Low, 4)},
                                    {"high", Number(e.High, 4)},
                                    {"start", TimeText(e.Start)},
                                    {"end", Time(e.End)},
                                    {"seconds", static_cast<qint64>(SpanSeconds(e.Start, e.End, report.To))},
                                    {"peak", e.Peak},
                                    {"sealed", e.Sealed},
                                    {"acknowledgements", acks}});
    }
    for (const TGapReport& gap : device.Silences) silences.append(gapJson(gap));
    for (const TChangeReport& c : device.Changes)
      changes.append(QJsonObject{{"at", TimeText(c.At)},
                                 {"by", c.By},
                                 {"via", c.Via},
                                 {"setting", c.Setting},
                                 {"old", c.Old},
                                 {"new", c.New},
                                 {"confirmed", c.Confirmed},
                                 {"sealed", c.Sealed}});
    for (const TEventReport& e : device.Events)
      events.append(QJsonObject{
          {"at", TimeText(e.At)}, {"event", e.Event}, {"old", e.Old}, {"new", e.New}, {"sealed", e.Sealed}});
    devices.append(QJsonObject{{"mac", MacText(device.Mac)},
                               {"name", device.Name},
                               {"location", device.Location},
                               {"sensors", sensors},
                               {"excursions", excursions},
                               {"silences", silences},
                               {"changes", changes},
                               {"events", events}});
  }
  const QJsonObject root{{"record", record},
                         {"period", QJsonObject{{"from", TimeText(report.From)}, {"to", TimeText(report.To)}}},
                         {"made", TimeText(report.MadeAt)},
                         {"recorder_gaps", recorderGaps},
                         {"devices", devices}};
  // Indented output, for people as well as programs.
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

QString ReportCsv(const TReport& report) {
  // The header row comes first, then one row per fact. The "kind" column tells them apart.
  QString out = CsvRecord(kCsvColumns);
  // The period row puts its time of making in "what".
  out += CsvRow({{"kind", "period"},
                 {"start", TimeText(report.From)},
                 {"end", TimeText(report.To)},
                 {"what", "made " + TimeText(report.MadeAt)}});
  std::map<QString, QString> record{{"kind", "record"},
                                    {"what", SealVerdict(report.Seals)},
                                    {"minutes", QString::number(report.Seals.Minutes)},
                                    {"sealed", Bit(report.Seals.Whole)}};
  if (report.RecordBegins) record["start"] = MinuteText(*report.RecordBegins);
  // As in the JSON, the end is the minute after the last one held.
  if (report.RecordEnds) record["end"] = MinuteText(*report.RecordEnds + 1);
  if (report.Seals.LastMinute) record["comment"] = "head " + SealHex(report.Seals.Head);
  out += CsvRow(record);
  // An open gap leaves "end" empty, while "seconds" counts to the period's end.
  for (const TGapReport& gap : report.RecorderGaps)
    out += CsvRow({{"kind", "recorder-gap"},
                   {"start", TimeText(gap.Start)},
                   {"end", gap.End ? TimeText(*gap.End) : QString()},
                   {"seconds", QString::number(SpanSeconds(gap.Start, gap.End, report.To))},
                   {"what", gap.Cause},
                   {"sealed", Bit(gap.Sealed)}});
  for (const TDeviceReport& d : report.Devices) {
    const QString mac = MacText(d.Mac);
    // Unnamed devices leave "device" empty, and "mac" always identifies them.
    for (const TSensorReport& s : d.Sensors)
      out += CsvRow({{"kind", "summary"},
                     {"device", d.Name},
                     {"mac", mac},
                     {"sensor", QString::number(s.Sensor)},
                     {"minutes", QString::number(s.Minutes)},
                     {"readings", QString::number(s.Readings)},
                     {"min", Celsius(s.Least)},
                     {"max", Celsius(s.Greatest)},
                     {"mean", QString::number(s.Mean, 'f', 2)},
                     {"mkt", s.KineticMean ? QString::number(*s.KineticMean, 'f', 2) : QString()},
                     {"in_range", s.InRange ? QString::number(*s.InRange, 'f', 4) : QString()}});
    for (const TExcursionReport& e : d.Excursions) {
      // "excursion" carries the excursion's id, which the ack rows below repeat to link to it.
      out += CsvRow({{"kind", "excursion"},
                     {"device", d.Name},
                     {"mac", mac},
                     {"sensor", QString::number(e.Sensor)},
                     {"start", TimeText(e.Start)},
                     {"end", e.End ? TimeText(*e.End) : QString()},
                     {"seconds", QString::number(SpanSeconds(e.Start, e.End, report.To))},
                     {"bound", e.Bound},
                     {"low", Optional(e.Low)},
                     {"high", Optional(e.High)},
                     {"peak", Celsius(e.Peak)},
                     {"excursion", QString::number(e.Id)},
                     {"sealed", Bit(e.Sealed)}});
      // An ack row uses "start" for its time and "what" for the login.
      for (const TAckReport& a : e.Acks)
        out += CsvRow({{"kind", "ack"},
                       {"device", d.Name},
                       {"mac", mac},
                       {"sensor", QString::number(e.Sensor)},
                       {"start", TimeText(a.At)},
                       {"excursion", QString::number(e.Id)},
                       {"by", a.By},
                       {"what", a.Login},
                       {"comment", a.Comment},
                       {"sealed", Bit(a.Sealed)}});
    }
    for (const TGapReport& gap : d.Silences)
      out += CsvRow({{"kind", "silence"},
                     {"device", d.Name},
                     {"mac", mac},
                     {"start", TimeText(gap.Start)},
                     {"end", gap.End ? TimeText(*gap.End) : QString()},
                     {"seconds", QString::number(SpanSeconds(gap.Start, gap.End, report.To))},
                     {"sealed", Bit(gap.Sealed)}});
    for (const TChangeReport& c : d.Changes)
      out += CsvRow({{"kind", "change"},
                     {"device", d.Name},
                     {"mac", mac},
                     {"start", TimeText(c.At)},
                     {"by", c.By},
                     {"via", c.Via},
                     {"what", c.Setting},
                     {"old", c.Old},
                     {"new", c.New},
                     {"confirmed", Bit(c.Confirmed)},
                     {"sealed", Bit(c.Sealed)}});
    // Events leave the other columns empty, as in every kind of row.
    for (const TEventReport& e : d.Events)
      out += CsvRow({{"kind", "event"},
                     {"device", d.Name},
                     {"mac", mac},
                     {"start", TimeText(e.At)},
                     {"what", e.Event},
                     {"old", e.Old},
                     {"new", e.New},
                     {"sealed", Bit(e.Sealed)}});
  }
  return out;
}

namespace {

// Control characters but line breaks as \xNN: a record is a file anyone with write access may
// have filled, and its texts must not steer the terminal.
QString Harmless(const QString& text) {
  QString shown;
  shown.reserve(text.size());
  // Escapes every code below 0x20 except the newline, and DEL, as two hex digits. ESC becomes
  // "\x1b" and a tab becomes "\x09".
  for (const QChar c : text)
    shown += (c.unicode() < 0x20 && c != '\n') || c.unicode() == 0x7f
                 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                 : QString(c);
  return shown;
}

}  // namespace

QString ReportText(const TReport& report) {
  // The whole text is escaped once at the end, so the line breaks the format adds survive.
  QString out = QStringLiteral("Record %1, %2 to %3 (made %4)\n")
                    .arg(report.RecordPath, TimeText(report.From), TimeText(report.To), TimeText(report.MadeAt));
  // The dropped-days note appears only when the seal check found a cut.
  if (report.RecordBegins)
    out += QStringLiteral("The record begins at %1%2.\n")
               .arg(MinuteText(*report.RecordBegins),
                    report.Seals.CutBefore ? QStringLiteral("; older days were dropped") : QString());
  out += SealVerdict(report.Seals) + '\n';
  for (const TGapReport& gap : report.RecorderGaps)
    out += QStringLiteral("Recorder %1 from %2 to %3 (%4)\n")
               .arg(gap.Cause, TimeText(gap.Start), gap.End ? TimeText(*gap.End) : QStringLiteral("-"),
                    DurationText(SpanSeconds(gap.Start, gap.End, report.To)));
  for (const TDeviceReport& d : report.Devices) {
    // A named device shows its MAC in brackets. An unnamed one is titled by its MAC alone.
    out += QStringLiteral("\n%1%2%3\n")
               .arg(DeviceTitle(d), d.Name.isEmpty() ? QString() : " (" + MacText(d.Mac) + ")",
                    d.Location.isEmpty() ? QString() : ", " + d.Location);
    // The first .arg fills %1 with the number. The next fills %2 to %6 in one pass, and the last
    // fills %7.
    for (const TSensorReport& s : d.Sensors)
      out += QStringLiteral("  sensor %1: min %2, max %3, mean %4, MKT %5 °C; in range %6; %7 minutes\n")
                 .arg(s.Sensor)
                 .arg(Celsius(s.Least), Celsius(s.Greatest), QString::number(s.Mean, 'f', 2),
                      CelsiusMean(s.KineticMean), ShareText(s.InRange))
                 .arg(s.Minutes);
    for (const TExcursionReport& e : d.Excursions) {
      // Texts from the record go in through the last .arg call, so a "%" inside them is never
      // replaced. The limit shown is the low bound for a low excursion and the high bound
      // otherwise.
      out += QStringLiteral("  excursion %1, sensor %2 %3 (limit %4): %5 to %6, %7, peak %8 °C%9\n")
                 .arg(e.Id)
                 .arg(e.Sensor)
                 .arg(e.Bound, Optional(e.Bound == "low" ? e.Low : e.High), TimeText(e.Start),
                      e.End ? TimeText(*e.End) : QStringLiteral("going on"),
                      DurationText(SpanSeconds(e.Start, e.End, report.To)), Celsius(e.Peak), SealMark(e.Sealed));
      // Each acknowledgement is indented beneath the excursion it answers.
      for (const TAckReport& a : e.Acks)
        out += QStringLiteral("    acknowledged by %1 at %2: %3%4\n")
                   .arg(a.By, TimeText(a.At), a.Comment, SealMark(a.Sealed));
    }
    for (const TGapReport& gap : d.Silences)
      out += QStringLiteral("  silent from %1 to %2 (%3)\n")
                 .arg(TimeText(gap.Start), gap.End ? TimeText(*gap.End) : QStringLiteral("-"),
                      DurationText(SpanSeconds(gap.Start, gap.End, report.To)));
    for (const TChangeReport& c : d.Changes)
      out +=
          QStringLiteral("  %1: %2 set %3 from %4 to %5 via %6%7%8\n")
              .arg(TimeText(c.At), c.By, c.Setting, c.Old, c.New, c.Via,
                   c.Confirmed ? QStringLiteral(", confirmed") : QStringLiteral(", not confirmed"), SealMark(c.Sealed));
    // Old is printed right after the event's name. " -> new" is added only when New is not empty.
    for (const TEventReport& e : d.Events)
      out += QStringLiteral("  %1: %2 %3%4\n")
                 .arg(TimeText(e.At), e.Event, e.Old, e.New.isEmpty() ? QString() : " -> " + e.New);
  }
  // Record texts such as names, comments and causes pass through here before reaching a terminal.
  return Harmless(out);
}
