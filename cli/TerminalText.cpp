// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TerminalText.h"

// For example, a line feed shows as \x0a and a backslash as \\. DEL and C1 codes are escaped as
// well.
QString TableText(const QString& text) {
  QString shown;
  for (const QChar c : text) {
    const char16_t code = c.unicode();
    if (code == '\\')
      shown += QStringLiteral("\\\\");
    else if (code < 0x20 || (code >= 0x7f && code <= 0x9f))
      shown += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
    else
      shown += c;
  }
  return shown;
}
