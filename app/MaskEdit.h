// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

class QLineEdit;

// Where the blank places of a digit mask show.
enum class TBlankDisplay {
  Always,
  // Only an empty field shows its places; a number shows as its digits alone.
  OnlyWhenEmpty,
};

// Gives an edit its edit mask (the notation of EditMask.h). A mask of digit places alone keeps
// the digits together as the field shows them: with leading blanks ("!99") at the right, so an
// emptied field given a 5 reads "_5", otherwise at the left, closing the gap a deletion leaves.
// The text read stays the digits alone.
void ApplyEditMask(QLineEdit* edit, const QString& editMask, TBlankDisplay blanks = TBlankDisplay::Always);
