// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The exit statuses of every Velmora program, so that a script reads them alike.
inline constexpr int kExitOk = 0;
// The work could not be done: no device answered in time (velmora-cli), the port could not be
// served (velmora-exporter), the socket could not be opened (velmora-device).
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNoAnswer = kExitFailed;
inline constexpr int kExitCannotServe = kExitFailed;
// A word on the command line that the program cannot take; nothing was done.
inline constexpr int kExitBadArguments = 2;
