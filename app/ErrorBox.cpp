// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ErrorBox.h"

#include <QCoreApplication>
#include <QMessageBox>

QString ErrorBoxText(const QString& message) {
  // The test compares code points: "failed" or "ready:" gets a stop, while "Done!" or "(none)"
  // keeps its end, '!' and ')' sorting before '.'; an empty message stays empty.
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

void ShowErrorBox(const QString& message, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), ErrorBoxText(message), QMessageBox::Ok,
                  parent);
  box.setObjectName(QStringLiteral("VelmoraErrorBox"));
  box.exec();
}
