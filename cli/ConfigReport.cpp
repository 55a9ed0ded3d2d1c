// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ConfigReport.h"

#include "cli/TerminalText.h"

#include <algorithm>

QString ConfigText(const std::vector<TConfigEntry>& entries) {
  // The width is the longest key plus one for its colon. Each "key:" is padded to width+1, so
  // every value starts one column after the longest "key:". With keys "mac" and "interval", width
  // is 9 and "mac:" becomes ten characters.
  int width = 0;
  for (const auto& e : entries) width = std::max(width, int(e.Key.size()) + 1);
  QString text;
  for (const auto& e : entries) {
    QString value;
    if (e.Value.isBool())
      value = e.Value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    else if (e.Value.isDouble())
      value = QString::number(e.Value.toInteger());
    else
      value = TableText(e.Value.toString());  // the device's own words
    text += (e.Key + ':').leftJustified(width + 1) + value + '\n';
  }
  return text;
}
