// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/ReportPdf.h"

#include "record/RecordTime.h"
#include "record/ReportFormats.h"
#include "record/Sqlite.h"

#include <QAreaSeries>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsScene>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// Every position on the page is in device dots at this resolution, so millimetre sizes pass
// through Mm before drawing; the margin also sets the page margins of the writer.
constexpr int kDpi = 300;
constexpr double kMargin = 12;       // mm
constexpr double kRowHeight = 4.8;   // mm, one line of a table
constexpr double kChartHeight = 92;  // mm

// There are 25.4 mm to an inch, so at 300 dpi one millimetre is about 11.81 dots; for example,
// Mm(25.4) is 300 and the 12 mm margin is about 141.7 dots.
double Mm(double mm) { return mm * kDpi / 25.4; }

// Sensor colours that stay apart on paper and for most colour-blind readers.
const QColor kSensorColours[] = {QColor(0x1f, 0x5f, 0xa8), QColor(0xd9, 0x7a, 0x00), QColor(0x2e, 0x8b, 0x57),
                                 QColor(0x7b, 0x3f, 0x9e), QColor(0x6b, 0x6b, 0x6b), QColor(0x00, 0x8b, 0x8b)};
// The limit colour marks trouble: summary rows with excursions, unacknowledged excursions, the
// dashed limit lines and a seal box that did not verify.
const QColor kLimitColour(0xc0, 0x1c, 0x28);
// Its alpha of 0x38 keeps the shading see-through, so grid lines and bands still show beneath an
// excursion.
const QColor kExcursionColour(0xe0, 0x1b, 0x24, 0x38);

// Sensor numbers wrap around the six colours, so with a non-negative number sensor 7 gets the same
// colour as sensor 1. The table row and the chart use this same colour for a sensor.
QColor SensorColour(int sensor) { return kSensorColours[sensor % std::size(kSensorColours)]; }

// A line of a table: its cells, drawn at the section's column stops; a heading is bold.
struct TLine {
  // Table indexes Stops by cell position, so a line needs at least as many stops as cells. Fewer
  // cells than stops is fine, as in the five-cell row for a device without readings.
  QStringList Cells;
  // Each cell runs from its own stop to the next stop less 2 mm, or to the page width for the last
  // cell.
  std::vector<double> Stops;  // mm from the left margin, one per cell
  bool Heading = false;
  QColor Colour = Qt::black;
};

// Kind decides what Page draws above the table: the cover facts, a continued heading, or a device
// heading with or without its chart. Device is dereferenced for both device kinds, so it must be
// set for them.
struct TPage {
  enum class TKind { Cover, Summary, Device, DeviceMore } Kind;
  const TDeviceReport* Device = nullptr;
  std::vector<TLine> Lines;
};

// The ten stops match the ten summary columns, and the last column starts 248 mm in across the 273
// mm left between the landscape margins.
const std::vector<double> kSummaryStops{0, 55, 85, 140, 155, 175, 195, 212, 229, 248};

// One heading row is followed by a row for each sensor of each device. A device with no sensor
// still gets a single row saying so, so that no device drops out of the summary.
std::vector<TLine> SummaryLines(const TReport& report) {
  std::vector<TLine> lines;
  lines.push_back(
      {{"Device", "MAC", "Location", "Sensor", "Min °C", "Max °C", "Mean °C", "MKT °C", "In range", "Excursions"},
       kSummaryStops,
       true});
  for (const TDeviceReport& d : report.Devices) {
    for (const TSensorReport& s : d.Sensors) {
      // Excursions are counted per sensor by matching the sensor number against the device's whole
      // excursion list; a nonzero count turns the row red.
      const auto excursions =
          std::count_if(d.Excursions.begin(), d.Excursions.end(), [&](const auto& e) { return e.Sensor == s.Sensor; });
      lines.push_back({{DeviceTitle(d), MacText(d.Mac), d.Location, QString::number(s.Sensor), Celsius(s.Least),
                        Celsius(s.Greatest), QString::number(s.Mean, 'f', 2), CelsiusMean(s.KineticMean),
                        ShareText(s.InRange), QString::number(excursions)},
                       kSummaryStops,
                       false,
                       excursions ? kLimitColour : Qt::black});
    }
    if (d.Sensors.empty())
      lines.push_back({{DeviceTitle(d), MacText(d.Mac), d.Location, "-", "no readings in the period"}, kSummaryStops});
  }
  return lines;
}

// The sections always come in this order: sensors, excursions, silences, changes, events. The
// sensor and excursion headings always appear, with "none" for an empty excursion list; the other
// sections appear only when they have rows.
std::vector<TLine> DeviceLines(const TReport& report, const TDeviceReport& d) {
  std::vector<TLine> lines;
  const std::vector<double> sensorStops{0, 20, 50, 80, 110, 140, 175};
  lines.push_back({{"Sensor", "Min", "Max", "Mean", "MKT", "In range", "Limits"}, sensorStops, true});
  for (const TSensorReport& s : d.Sensors) {
    QStringList limits;
    for (const TLimitsSpan& l : s.Limits)
      if (l.Low || l.High)
        limits << QStringLiteral("%1 to %2 °C").arg(l.Low ? Celsius(*l.Low) : "-", l.High ? Celsius(*l.High) : "-");
    // Limit spans that repeat the same bounds are listed once, so a setting restored to its old
    // values does not show twice.
    limits.removeDuplicates();
    lines.push_back({{QString::number(s.Sensor), Celsius(s.Least) + " °C", Celsius(s.Greatest) + " °C",
                      QString::number(s.Mean, 'f', 2) + " °C", CelsiusMean(s.KineticMean) + " °C", ShareText(s.InRange),
                      limits.isEmpty() ? QStringLiteral("none") : limits.join(", ")},
                     sensorStops,
                     false,
                     SensorColour(s.Sensor)});
  }
  const std::vector<double> excursionStops{0, 20, 35, 80, 125, 150, 172, 192};
  lines.push_back(
      {{"Excursion", "Sensor", "Start", "End", "Duration", "Limit", "Peak", "Acknowledged"}, excursionStops, true});
  if (d.Excursions.empty()) lines.push_back({{"none"}, excursionStops});
  for (const TExcursionReport& e : d.Excursions) {
    // Any bound other than "low" reports the high limit.
    const std::optional<double> limit = e.Bound == "low" ? e.Low : e.High;
    QStringList acks;
    // Each acknowledgement carries the seal mark, so an entry added after the last seal is flagged
    // in the table.
    for (const TAckReport& a : e.Acks) acks << QStringLiteral("%1: %2%3").arg(a.By, a.Comment, SealMark(a.Sealed));
    lines.push_back(
        {{QString::number(e.Id), QString::number(e.Sensor), TimeText(e.Start),
          e.End ? TimeText(*e.End) : QStringLiteral("going on"), DurationText(SpanSeconds(e.Start, e.End, report.To)),
          QStringLiteral("%1 %2").arg(e.Bound, limit ? Celsius(*limit) : "-"), Celsius(e.Peak) + " °C",
          acks.isEmpty() ? QStringLiteral("not acknowledged") : acks.join("; ")},
         excursionStops,
         false,
         acks.isEmpty() ? kLimitColour : Qt::black});
  }
  // The silence rows have three cells, so the fourth stop only ends the third column; it does not
  // start a cell.
  const std::vector<double> spanStops{0, 45, 90, 120};
  if (!d.Silences.empty()) lines.push_back({{"Silent from", "To", "Duration"}, spanStops, true});
  for (const TGapReport& g : d.Silences)
    lines.push_back({{TimeText(g.Start), g.End ? TimeText(*g.End) : QStringLiteral("going on"),
                      DurationText(SpanSeconds(g.Start, g.End, report.To))},
                     spanStops});
  const std::vector<double> changeStops{0, 45, 80, 110, 150, 190};
  if (!d.Changes.empty())
    lines.push_back({{"Changed at", "By", "Setting", "From", "To", "Confirmed"}, changeStops, true});
  for (const TChangeReport& c : d.Changes)
    lines.push_back({{TimeText(c.At), QStringLiteral("%1 (%2)").arg(c.By, c.Via), c.Setting, c.Old, c.New,
                      (c.Confirmed ? QStringLiteral("yes") : QStringLiteral("no")) + SealMark(c.Sealed)},
                     changeStops});
  // Events have four cells and reuse the change stops, so their columns line up under the change
  // table.
  if (!d.Events.empty()) lines.push_back({{"Event at", "Event", "Before", "After"}, changeStops, true});
  for (const TEventReport& e : d.Events) lines.push_back({{TimeText(e.At), e.Event, e.Old, e.New}, changeStops});
  return lines;
}

// Lines split into pages of at most `first` lines, then `later` lines each.
std::vector<std::vector<TLine>> Split(std::vector<TLine> lines, int first, int later) {
  std::vector<std::vector<TLine>> pages;
  std::size_t at = 0;
  do {
    const std::size_t take = std::min(lines.size() - at, static_cast<std::size_t>(pages.empty() ? first : later));
    pages.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(at),
                       lines.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
  } while (at < lines.size());
  return pages;
}

// The device's chart: for each sensor the band from the least to the greatest reading and the
// mean line (broken where there are no readings), the limits as lines, excursions shaded.
std::unique_ptr<QChart> DeviceChart(const TReport& report, const TDeviceReport& d) {
  auto chart = std::make_unique<QChart>();
  chart->setBackgroundVisible(false);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->legend()->setAlignment(Qt::AlignBottom);
  auto* x = new QDateTimeAxis;
  const std::int64_t span = report.To - report.From;
  // Labels shorten as the period grows: time only up to one day, date and time up to three days,
  // and the date alone beyond that.
  x->setFormat(span > 3 * 86400 ? "dd MMM" : span > 86400 ? "dd MMM HH:mm" : "HH:mm");
  x->setRange(QDateTime::fromSecsSinceEpoch(report.From), QDateTime::fromSecsSinceEpoch(report.To));
  x->setTickCount(span > 3 * 86400 ? 8 : 7);
  auto* y = new QValueAxis;
  y->setTitleText("°C");
  chart->addAxis(x, Qt::AlignBottom);
  chart->addAxis(y, Qt::AlignLeft);

  // The y range covers both the readings and every limit, so a limit line stays in view even when
  // no reading comes near it.
  double low = std::numeric_limits<double>::max(), high = std::numeric_limits<double>::lowest();
  for (const TSensorReport& s : d.Sensors)
    for (const TChartBucket& b : s.Chart) {
      low = std::min(low, b.Least);
      high = std::max(high, b.Greatest);
    }
  for (const TSensorReport& s : d.Sensors)
    for (const TLimitsSpan& l : s.Limits) {
      if (l.Low) low = std::min(low, *l.Low), high = std::max(high, *l.Low);
      if (l.High) low = std::min(low, *l.High), high = std::max(high, *l.High);
    }
  // With neither readings nor limits, low stays above high, and a 0 to 30 °C axis is drawn
  // instead.
  if (low > high) low = 0, high = 30;
  // The padding is 8 % of the spread but at least half a degree. For example, readings from 2 to 8
  // °C give a pad of 0.5, so the axis runs from 1 to 9 before applyNiceNumbers may widen it.
  const double pad = std::max(0.5, (high - low) * 0.08);
  y->setRange(std::floor(low - pad), std::ceil(high + pad));
  y->applyNiceNumbers();

  // Legend markers exist only once a series is in the chart, so hiding must follow addSeries. An
  // empty name hides the marker, so each kind of series is named once in the legend.
  const auto add = [&](QAbstractSeries* series, const QString& name) {
    chart->addSeries(series);
    series->attachAxis(x);
    series->attachAxis(y);
    if (name.isEmpty())
      for (QLegendMarker* marker : chart->legend()->markers(series)) marker->setVisible(false);
    else
      series->setName(name);
  };
  // QDateTimeAxis positions points in milliseconds since the epoch, while the record keeps
  // seconds.
  const auto ms = [](std::int64_t seconds) { return static_cast<qreal>(seconds) * 1000.0; };

  // Excursions first, so that the readings are drawn over them.
  bool named = false;
  // The shading fills the full axis height, so it depends on y->max() and y->min(), which were
  // fixed above; drawing it before setting the y range would shade the wrong band. Each excursion
  // is clipped to the period and given at least 60 s width, so a very short one still shows.
  for (const TExcursionReport& e : d.Excursions) {
    auto *top = new QLineSeries, *bottom = new QLineSeries;
    const std::int64_t start = std::max(e.Start, report.From), end = std::min(e.End.value_or(report.To), report.To);
    *top << QPointF(ms(start), y->max()) << QPointF(ms(std::max(end, start + 60)), y->max());
    *bottom << QPointF(ms(start), y->min()) << QPointF(ms(std::max(end, start + 60)), y->min());
    auto* area = new QAreaSeries(top, bottom);
    // An area series draws its lines but does not own them.
    top->setParent(area);
    bottom->setParent(area);
    area->setColor(kExcursionColour);
    area->setBorderColor(Qt::transparent);
    add(area, named ? QString() : QStringLiteral("excursion"));
    named = true;
  }
  // The bucket length is the period divided into kReportChartPoints, but never under 60 s.
  // Consecutive buckets more than two bucket lengths apart end a run, so a gap in the readings
  // breaks the band and the mean line instead of bridging it.
  const std::int64_t bucket =
      report.To - report.From > 0 ? std::max<std::int64_t>(60, (report.To - report.From) / kReportChartPoints) : 60;
  for (const TSensorReport& s : d.Sensors) {
    const QColor colour = SensorColour(s.Sensor);
    // With 60 s buckets starting at 0, 60, 120 and 400 s, the step from 120 to 400 is 280 s, more
    // than 120 s, so two runs are drawn. Only the run at the first bucket is named in the legend.
    for (std::size_t first = 0; first < s.Chart.size();) {
      std::size_t last = first;
      while (last + 1 < s.Chart.size() && s.Chart[last + 1].Start - s.Chart[last].Start <= 2 * bucket) ++last;
      auto *upper = new QLineSeries, *lower = new QLineSeries, *mean = new QLineSeries;
      for (std::size_t i = first; i <= last; ++i) {
        const qreal at = ms(s.Chart[i].Start);
        *upper << QPointF(at, s.Chart[i].Greatest);
        *lower << QPointF(at, s.Chart[i].Least);
        *mean << QPointF(at, s.Chart[i].Mean);
      }
      // The band's outline gets its own translucent fill colour, so the outline adds no line of a
      // different colour around the band.
      auto* band = new QAreaSeries(upper, lower);
      upper->setParent(band);
      lower->setParent(band);
      QColor fill = colour;
      fill.setAlpha(0x50);
      band->setColor(fill);
      band->setBorderColor(fill);
      add(band, first ? QString() : QStringLiteral("sensor %1 min to max").arg(s.Sensor));
      mean->setPen(QPen(colour, 2));
      add(mean, first ? QString() : QStringLiteral("sensor %1 mean").arg(s.Sensor));
      first = last + 1;
    }
  }
  // Each limit span lasts until the next span begins, and the last one lasts to the period's end.
  // Every bound gets its own dashed line, and only the first of them, across all sensors, is named
  // in the legend.
  bool limitNamed = false;
  for (const TSensorReport& s : d.Sensors)
    for (std::size_t i = 0; i < s.Limits.size(); ++i) {
      const std::int64_t from = s.Limits[i].From, to = i + 1 < s.Limits.size() ? s.Limits[i + 1].From : report.To;
      for (const auto& bound : {s.Limits[i].Low, s.Limits[i].High}) {
        if (!bound) continue;
        auto* line = new QLineSeries;
        *line << QPointF(ms(from), *bound) << QPointF(ms(to), *bound);
        line->setPen(QPen(kLimitColour, 2, Qt::DashLine));
        add(line, limitNamed ? QString() : QStringLiteral("limit"));
        limitNamed = true;
      }
    }
  return chart;
}

// The painter opens on the writer as it is built, so drawing can start at once. Width and Height
// are read from the writer in dots, inside the margins. Pages must be the final page count,
// because each footer prints "Page n of m".
class TPdfPainter {
 public:
  TPdfPainter(QPdfWriter& writer, const TReport& report, const QString& madeBy, int pages)
      : Writer(writer), Painter(&writer), Report(report), MadeBy(madeBy), Pages(pages) {
    Width = Writer.width();
    Height = Writer.height();
  }

  bool Active() const { return Painter.isActive(); }

  // Every page after the first needs newPage; the first page already exists when painting begins.
  // The content starts 16 mm down, below the header rule at 5 mm. The cover replaces that start
  // with the end of its own facts, and the summary table follows it without a heading.
  void Page(const TPage& page, int number) {
    if (number > 1) Writer.newPage();
    Painter.setPen(Qt::black);
    Frame(number, page.Device);
    double top = Mm(16);
    if (page.Kind == TPage::TKind::Cover) top = Cover();
    if (page.Kind == TPage::TKind::Summary) top = Heading(top, "Devices (continued)");
    if (page.Kind == TPage::TKind::Device || page.Kind == TPage::TKind::DeviceMore) {
      const TDeviceReport& d = *page.Device;
      QString title = DeviceTitle(d);
      if (!d.Name.isEmpty()) title += "  " + MacText(d.Mac);
      if (!d.Location.isEmpty()) title += "  ·  " + d.Location;
      top = Heading(top, page.Kind == TPage::TKind::Device ? title : title + " (continued)");
      if (page.Kind == TPage::TKind::Device) top = Chart(top, d);
    }
    Table(top, page.Lines);
  }

 private:
  // Text longer than the width is cut with an ellipsis, so a long cell never runs into the next
  // column. The box is 8 mm high and the text is aligned to its top.
  void Text(double x, double y, double width, const QString& text, int points, bool bold = false,
            const QColor& colour = Qt::black, Qt::Alignment align = Qt::AlignLeft) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(points);
    font.setBold(bold);
    Painter.setFont(font);
    Painter.setPen(colour);
    const QString shown = QFontMetricsF(font, &Writer).elidedText(text, Qt::ElideRight, width);
    Painter.drawText(QRectF(x, y, width, Mm(8)), align | Qt::AlignTop, shown);
  }

  // Each page carries the same frame: the title, with the device name on device pages, and the
  // period above a rule; below a rule near the bottom come the maker, the period and the page
  // number.
  void Frame(int number, const TDeviceReport* device) {
    const QString period = QStringLiteral("%1 to %2").arg(TimeText(Report.From), TimeText(Report.To));
    Text(0, 0, Width * 0.7, device ? "Temperature record · " + DeviceTitle(*device) : "Temperature record", 8, true);
    Text(Width * 0.5, 0, Width * 0.5, period, 8, false, Qt::darkGray, Qt::AlignRight);
    Painter.setPen(QPen(Qt::gray, Mm(0.2)));
    Painter.drawLine(QPointF(0, Mm(5)), QPointF(Width, Mm(5)));
    Painter.drawLine(QPointF(0, Height - Mm(6)), QPointF(Width, Height - Mm(6)));
    Text(0, Height - Mm(5), Width * 0.8,
         QStringLiteral("Made %1 by %2 · period %3").arg(TimeText(Report.MadeAt), MadeBy, period), 7, false,
         Qt::darkGray);
    Text(Width * 0.8, Height - Mm(5), Width * 0.2, QStringLiteral("Page %1 of %2").arg(number).arg(Pages), 7, false,
         Qt::black, Qt::AlignRight);
  }

  double Heading(double top, const QString& text) {
    Text(0, top, Width, text, 13, true);
    return top + Mm(9);
  }

  // The facts are laid out with the labels in a 40 mm column, and each fact moves down 6 mm. The
  // seal box turns green or red from Seals.Whole alone, and the sentence beneath it explains the
  // result. The return value is where the summary table begins.
  double Cover() {
    double top = Mm(12);
    Text(0, top, Width, "Temperature record", 22, true);
    top += Mm(13);
    const auto fact = [&](const QString& name, const QString& value) {
      Text(0, top, Mm(40), name, 10, true);
      Text(Mm(40), top, Width - Mm(40), value, 10);
      top += Mm(6);
    };
    fact("Period", QStringLiteral("%1 to %2").arg(TimeText(Report.From), TimeText(Report.To)));
    fact("Made", QStringLiteral("%1 by %2").arg(TimeText(Report.MadeAt), MadeBy));
    fact("Record", Report.RecordPath);
    fact("Record begins", Report.RecordBegins
                              ? MinuteText(*Report.RecordBegins) +
                                    (Report.Seals.CutBefore ? QStringLiteral(" (older days were dropped)") : QString())
                              : QStringLiteral("it holds no minute yet"));
    QStringList downtime;
    for (const TGapReport& g : Report.RecorderGaps)
      downtime << QStringLiteral("%1 %2 (%3)")
                      .arg(g.Cause, TimeText(g.Start), DurationText(SpanSeconds(g.Start, g.End, Report.To)));
    fact("Not recording", downtime.isEmpty() ? QStringLiteral("never in the period") : downtime.join("; "));
    top += Mm(2);
    const bool whole = Report.Seals.Whole;
    const QRectF box(0, top, Width, Mm(14));
    Painter.fillRect(box, whole ? QColor(0xe6, 0xf4, 0xea) : QColor(0xfd, 0xe7, 0xe9));
    Painter.setPen(QPen(whole ? QColor(0x1e, 0x7b, 0x34) : kLimitColour, Mm(0.4)));
    Painter.drawRect(box);
    Text(Mm(3), top + Mm(1.5), Width - Mm(6), whole ? "Seals verified" : "Seals NOT verified", 11, true,
         whole ? QColor(0x1e, 0x7b, 0x34) : kLimitColour);
    Text(Mm(3), top + Mm(7.5), Width - Mm(6), SealVerdict(Report.Seals), 8);
    top += Mm(16);
    Text(0, top, Width,
         "MKT: mean kinetic temperature of the minute means (dH/R = 10,000 K). In range: the share of the minutes "
         "with readings, while limits were in force, that lay in no excursion.",
         7, false, Qt::darkGray);
    return top + Mm(7);
  }

  // The chart is laid out at 1400 logical units wide, with the aspect ratio of its place on the
  // page, and then scaled into that place. Over a 273 mm width that is about 3224 by 1087 dots, so
  // about 1400 by 472 units. Removing the chart before the scene goes out of scope keeps the scene
  // from deleting an item that the unique_ptr owns.
  double Chart(double top, const TDeviceReport& d) {
    const auto chart = DeviceChart(Report, d);
    QGraphicsScene scene;
    const QSizeF size(1400, 1400 * Mm(kChartHeight) / Width);
    chart->resize(size);
    scene.addItem(chart.get());
    scene.render(&Painter, QRectF(0, top, Width, Mm(kChartHeight)), QRectF(QPointF(0, 0), size));
    scene.removeItem(chart.get());
    return top + Mm(kChartHeight + 3);
  }

  // Rows advance a fixed 4.8 mm each, and nothing checks for the page bottom; the row counts
  // worked out in WriteReportPdf keep a page within it.
  void Table(double top, const std::vector<TLine>& lines) {
    for (const TLine& line : lines) {
      for (int c = 0; c < line.Cells.size(); ++c) {
        const double x = Mm(line.Stops[static_cast<std::size_t>(c)]);
        const double right = c + 1 < line.Cells.size() ? Mm(line.Stops[static_cast<std::size_t>(c) + 1]) : Width;
        Text(x, top, right - x - Mm(2), line.Cells[c], 8, line.Heading, line.Colour);
      }
      top += Mm(kRowHeight);
    }
  }

  // The writer and the report are held by reference and must outlive the painter. Painter is
  // declared after Writer and is built on the same writer.
  QPdfWriter& Writer;
  QPainter Painter;
  const TReport& Report;
  QString MadeBy;
  int Pages;
  double Width = 0, Height = 0;
};

}  // namespace

// Usable height is the 210 mm of a landscape A4 page less the 24 mm of margins, the 16 mm content
// start and 8 mm for the footer: 162 mm. That gives 18 rows under the cover's 75 mm of facts, 12
// rows under a heading and a chart, and 31 rows under a heading alone. All pages are built before
// drawing so that the total page count is known.
void WriteReportPdf(const TReport& report, const QString& path, const QString& madeBy) {
  // Lines that fit under the cover's facts, under a device's chart, and on a page of their own.
  const double usable = 210 - 2 * kMargin - 16 - 8;
  const int coverRows = static_cast<int>((usable - 75) / kRowHeight);
  const int chartRows = static_cast<int>((usable - 9 - kChartHeight - 3) / kRowHeight);
  const int fullRows = static_cast<int>((usable - 9) / kRowHeight);
  std::vector<TPage> pages;
  for (auto& lines : Split(SummaryLines(report), coverRows, fullRows))
    pages.push_back({pages.empty() ? TPage::TKind::Cover : TPage::TKind::Summary, nullptr, std::move(lines)});
  for (const TDeviceReport& d : report.Devices) {
    bool first = true;
    for (auto& lines : Split(DeviceLines(report, d), chartRows, fullRows)) {
      pages.push_back({first ? TPage::TKind::Device : TPage::TKind::DeviceMore, &d, std::move(lines)});
      first = false;
    }
  }

  QPdfWriter writer(path);
  writer.setResolution(kDpi);
  writer.setPageSize(QPageSize(QPageSize::A4));
  writer.setPageOrientation(QPageLayout::Landscape);
  writer.setPageMargins(QMarginsF(kMargin, kMargin, kMargin, kMargin), QPageLayout::Millimeter);
  writer.setTitle(QStringLiteral("Temperature record, %1 to %2").arg(TimeText(report.From), TimeText(report.To)));
  writer.setCreator(madeBy);
  TPdfPainter painter(writer, report, madeBy, static_cast<int>(pages.size()));
  // If the painter did not open on the file, nothing is drawn and an ERecordError names the path.
  if (!painter.Active()) throw ERecordError(QStringLiteral("cannot write the PDF file %1").arg(path));
  // Pages are numbered from 1, which Page relies on to leave the first page without a newPage
  // call.
  for (std::size_t i = 0; i < pages.size(); ++i) painter.Page(pages[i], static_cast<int>(i) + 1);
}
