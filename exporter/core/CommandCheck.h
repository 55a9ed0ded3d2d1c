// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "exporter/core/DeviceCommand.h"
#include "fleet/ProvisioningPlan.h"
#include "protocol/Commands.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

// Whether a command may go to its device, and what goes: values in, a verdict out. A value is read
// as `velmora-cli set --all` reads it (one plan cell, the settings table's checks), and compared
// with the device's last configuration as apply-plan compares it.

// What the fleet knows of the device a command names, as values.
struct TDeviceFacts {
  bool Known = false;                       // in the device table
  bool LeftAlone = false;                   // it answered, but the inventory does not list it (--only-inventory)
  QString Unreachable;                      // why a command to its address would reach another device, or the wrong one
  bool Answering = false;                   // online, at an address
  std::vector<TReplyRecord> Configuration;  // its last configuration reply's records
};

struct TCheckedCommand {
  std::string Refusal;          // empty when it may go
  bool Restart = false;         // Save&Reboot: no set command, the device stores and restarts
  std::optional<TCommand> Set;  // the set command; none when the device has the value already
  TPlanRow Row;                 // what its configuration must show once read again
  std::string Old, New;         // for the outcome
};

TCheckedCommand CheckCommand(const TDeviceCommand& command, const TDeviceFacts& device);

// Whether the configuration the device reported after the command shows it: the value asked for,
// or for Save&Reboot any configuration from it at all.
bool Shows(const TCheckedCommand& checked, const std::vector<TReplyRecord>& records);
