// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/Commands.h"

#include <QString>
#include <QStringList>

#include <array>

// One thing that `set` can set: its word, how many values it takes, its line in the help, and
// the command that the window's button for it sends. The parser, the help, the completion and
// the manual page all follow this table; a test holds the last two to it.
struct TSetSubject {
  const char* Name;
  int ValueCount;
  const char* HelpLine;
  // Raises the window's message for a bad value, before anything is sent.
  TCommand (*Command)(const QStringList& values, bool serverByName);
};

extern const std::array<TSetSubject, 5> kSetSubjects;

// The subject named `name`, or none.
const TSetSubject* FindSetSubject(const QString& name);

// "network, host-port, server, mac" followed by `lastJoin` and "interval".
QString SetSubjectList(const QString& lastJoin);
