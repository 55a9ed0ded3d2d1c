// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "cli/CliCommand.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What a fleet command (find --all, watch --all, apply-plan) asks for, once its words are checked.
struct TFleetCommand : TCommonOptions {
  enum class TKind { Help, Find, Watch, ApplyPlan };

  TKind Kind = TKind::Help;
  QString HelpTopic;   // find, watch or apply-plan
  QStringList Locals;  // empty: every local address of an interface that is up
  bool DryRun = false;
  QString PlanFile;
};

// Whether the words name a fleet command rather than a one-device one.
bool IsFleetCommandLine(const QStringList& words);

// Parses the words after the program's name. Throws TCliError.
TFleetCommand ParseFleetCommand(const QStringList& words);

QString FleetHelp(const QString& topic);
