// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/SeriesPainter.h"

#include <QChart>
#include <QLineSeries>
#include <QPainter>

namespace {

// A point's own Color setting wins; with none set, the series' colour is used.
QColor PointColour(const QLineSeries& series, int index) {
  const QVariant colour = series.pointConfiguration(index).value(QXYSeries::PointConfiguration::Color);
  return colour.isValid() ? colour.value<QColor>() : series.color();
}

}  // namespace

// The item is a child of the chart, so it is deleted with the chart.
TSeriesPainter::TSeriesPainter(QChart* chart, QList<QLineSeries*> series)
    : QGraphicsItem(chart), Chart(chart), Series(std::move(series)) {
  // Above the plot area, grid and axes; what it draws stays inside the plot area.
  setZValue(100);
  // Hiding the pen only changes its style, so series->color() still gives the fallback colour.
  for (QLineSeries* line : Series) {
    QPen hidden = line->pen();
    hidden.setStyle(Qt::NoPen);  // keeps the series' own colour
    line->setPen(hidden);
    line->setPointsVisible(false);
  }
  QObject::connect(chart, &QChart::plotAreaChanged, chart, [this] { Refresh(); });
}

// Plot is empty until the first Refresh, so nothing is drawn before then.
QRectF TSeriesPainter::boundingRect() const { return Plot; }

void TSeriesPainter::Refresh() {
  if (Chart->plotArea() != Plot) {
    // Qt requires this call before the bounding rect changes.
    prepareGeometryChange();
    Plot = Chart->plotArea();
  }
  update();
}

void TSeriesPainter::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->save();
  painter->setClipRect(Plot);
  painter->setRenderHint(QPainter::Antialiasing);
  for (QLineSeries* series : Series) {
    const QList<QPointF> points = series->points();
    QList<QPointF> at;
    at.reserve(points.size());
    for (const QPointF& p : points) at.append(Chart->mapToPosition(p, series));
    // Segment i runs from point i-1 to point i and takes point i's colour; with fewer than two
    // points, no line is drawn.
    for (int i = 1; i < at.size(); ++i) {
      painter->setPen(QPen(PointColour(*series, i), kLineWidth, Qt::SolidLine, Qt::RoundCap));
      painter->drawLine(at[i - 1], at[i]);
    }
    painter->setPen(Qt::NoPen);
    for (int i = 0; i < at.size(); ++i) {
      painter->setBrush(PointColour(*series, i));
      painter->drawEllipse(at[i], kPointerRadius, kPointerRadius);
    }
  }
  painter->restore();
}
