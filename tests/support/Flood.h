// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QString>

#include <memory>

// One velmora-flood in a host of the test bed (named by its namespace variable), aimed at the
// tool's host port; it stops by itself after `seconds`.
inline std::unique_ptr<QProcess> StartFlood(const QString& floodProgram, const char* namespaceVariable, int rate,
                                            int seconds, int seed) {
  auto flood = std::make_unique<QProcess>();
  flood->setProgram(QStringLiteral("ip"));
  flood->setArguments({"netns", "exec", qEnvironmentVariable(namespaceVariable), floodProgram, "192.168.77.2", "2222",
                       QString::number(rate), QString::number(seconds), QString::number(seed)});
  flood->start();
  flood->waitForStarted();
  return flood;
}
