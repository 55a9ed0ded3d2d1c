// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// Text a device sent, as a terminal is shown it (tables, find's report, warnings): a control
// character would steer the terminal, so it shows as \xNN, and a backslash is doubled so that
// \x0a in the text stays apart from a line feed.
QString TableText(const QString& text);
