// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/TemperatureHistory.h"

#include <QChartView>

#include <array>
#include <vector>

class QCategoryAxis;
class QLineSeries;
class QValueAxis;
class TSeriesPainter;

QColor ToQColor(TColor color);

// Chart1: two line series whose points carry their own colour and a time label, with axes
// that follow the points.
class TTemperatureChart : public QChartView, public ISeriesView {
  Q_OBJECT

 public:
  explicit TTemperatureChart(QWidget* parent = nullptr);

  void AddPoint(int series, const TChartPoint& point) override;
  void ReplacePoints(int series, const std::vector<TChartPoint>& points) override;

  // The series of a drawn sensor; none for any other index.
  QLineSeries* Series(int index) const { return Drawn(index) ? Lines[static_cast<std::size_t>(index)] : nullptr; }
  QCategoryAxis* BottomAxis() const { return AxisX; }
  QValueAxis* LeftAxis() const { return AxisY; }
  // The time texts of a series' points, in point order.
  const std::vector<QString>& Labels(int series) const;

 private:
  void UpdateAxes();

  static bool Drawn(int index) { return index >= 0 && index < kDrawnSensors; }

  std::array<QLineSeries*, kDrawnSensors> Lines{};
  std::array<std::vector<QString>, kDrawnSensors> PointLabels;
  QCategoryAxis* AxisX = nullptr;
  QValueAxis* AxisY = nullptr;
  TSeriesPainter* Painter = nullptr;
};
