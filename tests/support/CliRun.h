// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One run of velmora-cli (VELMORA_CLI, set by the build) as a script would make it.
struct TRun {
  int Status = -1;
  QString Out;
  QString Err;
};

inline TRun RunCli(const QStringList& arguments, int timeoutMs = 10000,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess cli;
  cli.setProcessEnvironment(environment);
  cli.start(QStringLiteral(VELMORA_CLI), arguments);
  if (!cli.waitForFinished(timeoutMs)) cli.kill();
  cli.waitForFinished();
  return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
          QString::fromUtf8(cli.readAllStandardOutput()), QString::fromUtf8(cli.readAllStandardError())};
}
