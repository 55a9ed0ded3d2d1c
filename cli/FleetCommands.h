// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

// find --all, watch --all and apply-plan: velmora-cli on the fleet engine.

// Whether the words (after the program's name) name one of them.
bool IsFleetCommand(const QStringList& words);

// Runs it inside the running QCoreApplication; the exit status.
int RunFleetCommand(const QStringList& words);
