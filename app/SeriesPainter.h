// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QGraphicsItem>
#include <QList>

class QChart;
class QLineSeries;

// Draws line series as the layout's chart does: each segment in the colour of the point it
// leads to, each pointer a small circle in its point's colour. A point without a colour of its
// own takes its series' colour. The series hold the points; they draw nothing themselves.
class TSeriesPainter : public QGraphicsItem {
 public:
  static constexpr qreal kLineWidth = 2;
  static constexpr qreal kPointerRadius = 2.5;

  TSeriesPainter(QChart* chart, QList<QLineSeries*> series);

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

  // The points, the axes or the plot area have changed: all of the plot is drawn anew.
  void Refresh();

 private:
  QChart* Chart;
  QList<QLineSeries*> Series;
  QRectF Plot;
};
