// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exporter's page read as a test reads it: one series' value, scraped until it says what is
// awaited.
#include "support/HttpExchange.h"

#include <QElapsedTimer>
#include <QString>
#include <QTest>

#include <functional>
#include <string>

inline std::string ScrapePage(int port) { return HttpExchange(HttpRequest("GET", "/metrics"), port).body; }

// The value of one series, "name{labels}" as the page writes it; empty when the page has none.
inline QString SeriesValue(const std::string& page, const std::string& series) {
  const std::string start = "\n" + series + " ";
  const std::size_t at = page.find(start);
  if (at == std::string::npos) return {};
  const std::size_t end = page.find('\n', at + 1);
  return QString::fromStdString(page.substr(at + start.size(), end - at - start.size()));
}

// Scrapes until `done` holds for the series' value (empty: absent); returns the last value seen.
inline QString WaitForSeries(int port, const std::string& series, const std::function<bool(const QString&)>& done,
                             int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  QString value = SeriesValue(ScrapePage(port), series);
  while (!done(value) && clock.elapsed() < timeoutMs) {
    QTest::qWait(100);
    value = SeriesValue(ScrapePage(port), series);
  }
  return value;
}

inline std::function<bool(const QString&)> Is(const QString& wanted) {
  return [wanted](const QString& value) { return value == wanted; };
}
