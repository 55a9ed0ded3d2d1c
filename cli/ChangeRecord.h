// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What set, set --all, apply and apply-plan write into a record with --record: who ran them, on
// which device, what each setting was and what it became, and whether the device's answer showed
// the new value. The rows wait unsealed until the exporter's writer seals them into its next
// minute, as an acknowledgement does: a command never seals, so that the key stays with the
// exporter alone.

#include "fleet/ProvisioningPlan.h"
#include "protocol/Commands.h"
#include "protocol/ReplyRecords.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// One setting sent to a device.
struct TSettingChange {
  QString Setting;  // as a plan names it: network, host_port, server, interval; mac; Save&Reboot
  QString Old, New;
  bool Confirmed = false;
};

// The account that runs this process; under sudo, with the account that ran sudo, which is the
// caller's word (an environment variable) beside the login the system vouches for.
QString RecordingUser();

// Throws ERecordError when `path` is no record this process could add a row to; checked before
// anything is sent.
void CheckChangeRecord(const QString& path);

// What `set` changed with `command`: `before` is the device's configuration as read before it,
// `answer` the records of its answer (none: it did not answer). A setting the device had
// already is still one row, from and to the same value.
std::vector<TSettingChange> SetChanges(const TCommand& command, const std::vector<TReplyRecord>& before,
                                       const std::optional<std::vector<TReplyRecord>>& answer);

// What apply did: the device's address before Save&Reboot, and where it announced itself after
// (none: it did not).
TSettingChange ApplyChange(const QString& addressBefore, const std::optional<QString>& announcedAt);

// A plan row's changes; `left` is what the device still differed in when read again after
// Save&Reboot (none: it was not read again), so that every other change is confirmed.
std::vector<TSettingChange> PlanRowChanges(const std::vector<TPlanChange>& changes,
                                           const std::optional<std::vector<TPlanChange>>& left);

// Adds the changes of some devices (by MAC) in one transaction, made now by RecordingUser() via
// the command line, and says on stderr when they could not be (they were made all the same), or
// when no writer runs to seal them. False when they could not be added.
using TChangedDevice = std::pair<TMacBytes, std::vector<TSettingChange>>;
bool RecordChanges(const QString& path, const std::vector<TChangedDevice>& devices);

// A note for a row added while no writer holds the record (`what`: "the acknowledgement"), or
// nothing while one does.
QString UnsealedNote(const QString& path, const QString& what);
