// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/LocalInterfaces.h"
#include "protocol/Settings.h"

#include <QString>

#include <array>
#include <functional>

// What `set` can set: the rows of the settings table, by their names. The parser and the help
// read them here; a test holds the completion and the manual page to the same rows.
using TSetSubject = TSetting;
inline const std::array<TSetting, 5>& kSetSubjects = kSettings;

// The subject named `name`, or none.
const TSetSubject* FindSetSubject(const QString& name);

// The subjects that `keep` accepts (all when it is empty) as "network, host-port, server, mac"
// followed by `lastJoin` and "interval".
QString SetSubjectList(const QString& lastJoin, const std::function<bool(const TSetSubject&)>& keep = {});

// Its values' columns in a plan, in the order `set` takes the values.
QStringList SetSubjectColumns(const TSetSubject& subject);

// Its line in `set --help`: usage, the window's caption, and its note.
QString SetSubjectHelpLine(const TSetSubject& subject);

// The command the subject's values make, checked alone and together; raises EVelmoraError with
// the window's message for a bad value, or with the problems of values that cannot work together.
TCommand SetSubjectCommand(const TSetSubject& subject, const QStringList& values, bool byName);

// What the place of the device says against a new network address, before it is sent: an
// address of this host (`host`: every address of every interface), or one outside the device's
// present subnet and every local one unless `allowMove`. The device is where it answered from
// (`answeredBy`, with its present mask from its configuration `records`), or at `device` as given
// when it was not looked for. Empty for any other command, and for an address it has already.
QStringList SetPlaceProblems(const TCommand& command, const std::vector<TReplyRecord>& records,
                             const QString& answeredBy, const QString& device, const std::vector<TLocalAddress>& host,
                             bool allowMove);
