// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Turns an edit mask written as "digits;literals-in-text;blank" ("0" a required digit, "9" an
// optional one, a leading "!" for leading blanks) into a QLineEdit input mask, whose letters
// mean the opposite ("9" required, "0" optional). Qt has no leading-blank mode, and its text
// always holds the literals, so those two settings have no counterpart.
QString QtInputMask(const QString& editMask);

// A mask made of digit places alone ("99999;0;_", "!99;1;_").
struct TDigitRun {
  int Places = 0;
  bool LeadingBlanks = false;
  QChar Blank = QLatin1Char('_');
};

// The digit run a mask describes; nothing for a mask with literals or without places.
std::optional<TDigitRun> DigitRun(const QString& editMask);
