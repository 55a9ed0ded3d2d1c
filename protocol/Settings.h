// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The device's settings, one row each: how `set` names it and what values it takes, the
// window's button that sends it, the configuration keys its records report, how its text is
// checked and its command built, and whether every device may be given the same value at once.
// The command line's parser and help, find's keys, the plan's columns, set --all, and (held to it
// by tests/tst_set_subjects) the completion, the manual page and the fleet listing all follow it.
// A setting the device gains is one row here, its record (ReplyRecords.h) and its command
// (Commands.h).

#include "protocol/Commands.h"
#include "protocol/CurrentSettings.h"
#include "protocol/DeviceConfig.h"
#include "protocol/NetworkSettings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

// One value a setting takes: its column in a plan and in find --all, and its word in a usage line.
struct TSettingValue {
  const char* Column;       // "address", "host_port", "server"
  const char* Placeholder;  // "ADDRESS", "PORT", "NAME|ADDRESS"
  const char* Example;      // a value that passes its check, for help texts and tests
};

struct TSetting {
  const char* Name;  // the word of `set`: "host-port"
  int ValueCount;
  std::array<TSettingValue, 3> Values;  // the first ValueCount, in the order `set` takes them
  const char* Caption;                  // the window's button that sends it: "Set Port PC"
  const char* Note;                     // what else the help says of it; may be empty
  std::array<const char*, 5> Keys;      // the configuration keys its records report; unused ones null
  // Safe to give every device at once (set --all); otherwise why each device needs its own.
  bool FleetWide;
  const char* OwnToEachDevice;
  // A plan sets it through its columns; the MAC is a plan's key, never a change.
  bool Planned;
  // Checks the values as typed (the window's message for a bad one) and builds the command the
  // window's button sends. `byName` takes a server as a name even when it reads as an address.
  TCommand (*Command)(const QStringList& values, bool byName);
  // What the values say against each other, checked before anything is sent; none for most.
  std::vector<TSettingProblem> (*Problems)(const TCommand& command);
  // Appends what the records report of it, under its keys.
  void (*Report)(const TCurrentSettings& now, std::vector<TConfigEntry>& entries);
};

extern const std::array<TSetting, 5> kSettings;

// The setting that `set` calls `name`, or none.
const TSetting* FindSetting(const QString& name);

// One word of each of the setting's values, in order: its Column, Placeholder or Example.
QStringList ValueWords(const TSetting& setting, const char* TSettingValue::*word);

// The plan columns of every planned setting, in the table's order.
QStringList PlannedColumns();
