// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ChangeRecord.h"

#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"
#include "record/RecordAppend.h"
#include "record/RecordFile.h"
#include "record/Sqlite.h"

#include <QDateTime>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

// The plan row that asks for what `command` sets; none for a command no plan makes.
std::optional<TPlanRow> PlanRowOf(const TCommand& command) {
  // Starts from a default-constructed TPlanRow and sets only the fields that the matched command
  // carries.
  TPlanRow row;
  if (const auto* network = std::get_if<TSetParams>(&command)) {
    row.Address = network->Address;
    row.Gateway = network->Gateway;
    row.Mask = network->Mask;
  } else if (const auto* port = std::get_if<TSetHostPort>(&command)) {
    row.HostPort = port->Port;
  } else if (const auto* server = std::get_if<TSetServer>(&command)) {
    row.Server = server->Server;
    row.ServerPort = server->Port;
  } else if (const auto* interval = std::get_if<TSetInterval>(&command)) {
    row.Interval = interval->Minutes;
  } else {
    return std::nullopt;
  }
  return row;
}

// True when any change in the list is for `field`.
bool Names(const std::vector<TPlanChange>& changes, const QString& field) {
  return std::any_of(changes.begin(), changes.end(), [&](const TPlanChange& c) { return c.Field == field; });
}

}  // namespace

// Uses the login name of the effective user, or "uid N" when that user has no passwd entry. When
// SUDO_USER is set and differs from it, the result reads, for example, "root (sudo: ops)".
QString RecordingUser() {
  const passwd* user = ::getpwuid(::geteuid());
  const QString login = user ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("uid %1").arg(::geteuid());
  const QString sudo = qEnvironmentVariable("SUDO_USER");
  return sudo.isEmpty() || sudo == login ? login : QStringLiteral("%1 (sudo: %2)").arg(login, sudo);
}

// Opening the record for reading comes first. After that, the file itself must be writable by this
// process, or the caller gets an ERecordError.
void CheckChangeRecord(const QString& path) {
  OpenRecordForReading(path);
  if (!QFileInfo(path).isWritable())
    throw ERecordError::ForCaller(QStringLiteral("cannot write the record %1 (its permissions)").arg(path));
}

std::vector<TSettingChange> SetChanges(const TCommand& command, const std::vector<TReplyRecord>& before,
                                       const std::optional<std::vector<TReplyRecord>>& answer) {
  // A MAC change is handled apart from plans. The old value comes from the replies before, and it
  // counts as confirmed only when the answer's current MAC equals the one asked for.
  if (const auto* mac = std::get_if<TSetMac>(&command)) {
    const auto was = CurrentSettings(before).Mac;
    const auto now = answer ? CurrentSettings(*answer).Mac : std::nullopt;
    return {{QStringLiteral("mac"), was ? MacBytesToText(*was) : QString(), MacBytesToText(mac->Mac),
             now && *now == mac->Mac}};
  }
  const std::optional<TPlanRow> row = PlanRowOf(command);
  if (!row) return {};
  // Its fields as a plan names and writes them; against nothing, every field the row sets shows.
  std::vector<TPlanChange> changes = PlanChanges(*row, before);
  // A field listed against an empty history but missing from the list against `before` is added
  // with Wanted as both its old and new value.
  for (TPlanChange& asked : PlanChanges(*row, {}))
    if (!Names(changes, asked.Field)) changes.push_back({asked.Field, asked.Wanted, asked.Wanted, asked.Command});
  // The answer's replies are appended after those from before, so PlanChanges sees the newest
  // state last.
  std::vector<TReplyRecord> after = before;
  if (answer) after.insert(after.end(), answer->begin(), answer->end());
  const std::vector<TPlanChange> left = PlanChanges(*row, after);
  std::vector<TSettingChange> out;
  for (const TPlanChange& change : changes)
    out.push_back({change.Field, change.Now, change.Wanted, answer && !Names(left, change.Field)});
  return out;
}

TSettingChange ApplyChange(const QString& addressBefore, const std::optional<QString>& announcedAt) {
  // Recorded under the setting name Save&Reboot, with the address before as the old value and the
  // announced address as the new one. It is confirmed only when the device announced itself again.
  return {QStringLiteral("Save&Reboot"), addressBefore, announcedAt.value_or(QString()), announcedAt.has_value()};
}

// Follows the same rule as SetChanges: without `left`, no field is confirmed, and with it, every
// field missing from `left` is.
std::vector<TSettingChange> PlanRowChanges(const std::vector<TPlanChange>& changes,
                                           const std::optional<std::vector<TPlanChange>>& left) {
  std::vector<TSettingChange> out;
  for (const TPlanChange& change : changes)
    out.push_back({change.Field, change.Now, change.Wanted, left && !Names(*left, change.Field)});
  return out;
}

bool RecordChanges(const QString& path, const std::vector<TChangedDevice>& devices) {
  // All rows of one call share one timestamp and one user, and each is tagged with the source
  // "cli".
  const std::int64_t at = QDateTime::currentSecsSinceEpoch();
  const QString by = RecordingUser();
  std::vector<TRecordChange> rows;
  for (const auto& [mac, changes] : devices)
    for (const TSettingChange& c : changes)
      rows.push_back({at, by, QStringLiteral("cli"), mac, c.Setting, c.Old, c.New, c.Confirmed});
  // When there are no rows, the record is not touched and the call still counts as a success.
  if (rows.empty()) return true;
  try {
    AppendChanges(path, rows);
  } catch (const ERecordError& e) {
    // By the time this runs, the change has been made on the device, so a failed append is
    // reported as a warning and false is returned; nothing is thrown.
    std::fprintf(stderr, "velmora-cli: the change was made, but not written to the record: %s\n",
                 e.Message().toUtf8().constData());
    return false;
  }
  if (const QString note = UnsealedNote(path, QStringLiteral("the change")); !note.isEmpty())
    std::fprintf(stderr, "velmora-cli: %s\n", note.toUtf8().constData());
  return true;
}

// Returns an empty string when a record writer is running for `path`, and otherwise a note that
// `what` stays unsealed until a writer starts.
QString UnsealedNote(const QString& path, const QString& what) {
  if (RecordWriterRunning(path)) return {};
  return QStringLiteral("note: no writer holds %1 now; %2 is sealed when one starts").arg(path, what);
}
