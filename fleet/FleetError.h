// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

#include <utility>

// What fleet/ (and alarms/, which reads its files the same way) refuses: an option's value, or a
// file (inventory, plan, limits) that is no CSV or holds bad rows. One message for an option or a
// file that cannot be read; one per bad row and field otherwise, the first few and then how many
// more (TErrorLines). Raised where the fault is found and caught by the faces; on the way up it
// only gains what is printed with it (the file's path before each message).
struct TFleetError {
  explicit TFleetError(QString message) : Messages{std::move(message)} {}
  explicit TFleetError(QStringList messages) : Messages(std::move(messages)) {}

  QStringList Messages;

  // The messages on one line, for a face that says them as one.
  QString Text() const { return Messages.join(QStringLiteral("; ")); }
};
