// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/CliCommand.h"
#include "fleet/FleetReach.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What a fleet command (find --all, watch --all, set --all, apply-plan, doctor, alarms) asks for,
// once its words are checked.
struct TFleetCommand : TCommonOptions {
  enum class TKind { Help, Find, Watch, SetAll, ApplyPlan, Doctor, Alarms };

  TKind Kind = TKind::Help;
  QString HelpTopic;   // find, watch, set, apply-plan, doctor or alarms
  QStringList Locals;  // empty: every local address of an interface that is up
  bool DryRun = false;
  bool AllowMove = false;  // apply-plan may give an address outside every subnet that reaches the device now
  QString PlanFile;
  QString SetWhat;      // set --all: a setting that every device may share
  QStringList Values;   // its values, as typed and checked
  TReachOptions Reach;  // targets beyond the local segments, and the inventory
  QString LimitsFile;   // watch --all: empty for none; alarms: kPackagedLimits unless given
  QString Record;       // set --all, apply-plan: the record the changes are written to; empty for none
};

// Whether the words name a fleet command rather than a one-device one.
bool IsFleetCommandLine(const QStringList& words);
// Whether `velmora-cli help TOPIC` is a fleet command's help.
bool IsFleetHelpTopic(const QString& topic);

// Parses the words after the program's name. Throws TCliError.
TFleetCommand ParseFleetCommand(const QStringList& words);

QString FleetHelp(const QString& topic);
