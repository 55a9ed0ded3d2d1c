// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/FleetArguments.h"

// velmora-cli doctor: gathers what the checks of cli/DoctorChecks read (interfaces, /proc, the
// firewall's rules, one discovery), prints the findings and returns kExitOk when none is a
// problem, kExitFailed when one is (no device answering is one).
int RunDoctor(const TFleetCommand& command);
