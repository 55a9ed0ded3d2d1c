// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controls.h"

#include <QChar>
#include <QString>

#include <optional>

// The characters that an octet edit lets through: digits, the full stop, backspace, the
// percent sign and the apostrophe. The last three fail the range rule's conversion.
bool IsOctetKeyAllowed(QChar typed);

// The character that a key press types, as a key filter sees it: Ctrl with a letter types that
// letter's control character (Ctrl+V types 0x16), whatever text the platform attaches; Tab,
// Delete and keys without text type nothing.
std::optional<QChar> TypedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text);

// The range rule: a value above 255 becomes "0"; a text that is not a number raises the
// conversion error and stays as typed.
void CheckOctetRange(IMainView& view, TControl octet);

// "Enable Fields", after the click has toggled the box.
void EnableFieldsClick(IMainView& view);

// The server switch: the name edit or the four server octets, as the selected radio says.
void ServerIPClick(IMainView& view);
void ServerNameClick(IMainView& view);
