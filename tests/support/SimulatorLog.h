// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTest>

#include <map>

// The simulator's record of every frame it received: "HEX sender:port destination", one a line.
class TSimulatorLog {
 public:
  TSimulatorLog() : Path(qEnvironmentVariable("VELMORA_SIM_LOG")) {}

  bool Available() const { return !Path.isEmpty(); }

  QStringList Lines() const {
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }

  // Waits until the log holds at least `count` lines; returns all of them.
  QStringList WaitFor(qsizetype count, int timeoutMs = 5000) const {
    QElapsedTimer clock;
    clock.start();
    QStringList lines = Lines();
    while (lines.size() < count && clock.elapsed() < timeoutMs) {
      QTest::qWait(5);
      lines = Lines();
    }
    return lines;
  }

 private:
  QString Path;
};

// The frames the simulator received since `from` bytes of its log: destination -> frames.
class TFramesSince {
 public:
  TFramesSince() : Log(qEnvironmentVariable("VELMORA_SIM_LOG")), From(QFile(Log).size()) {}

  std::map<QString, QStringList> ByDestination() const {
    QFile file(Log);
    std::map<QString, QStringList> frames;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(From)) return frames;
    for (const QByteArray& line : file.readAll().split('\n')) {
      const QList<QByteArray> fields = line.split(' ');
      if (fields.size() == 3) frames[QString::fromLatin1(fields[2])] << QString::fromLatin1(fields[0]);
    }
    return frames;
  }
  // Every frame but the discovery's, as "FRAME DESTINATION".
  QStringList Commands() const { return Besides({"EEBB08"}); }
  // Every frame but those given.
  QStringList Besides(const QStringList& ignored) const {
    QStringList commands;
    for (const auto& [to, frames] : ByDestination())
      for (const QString& frame : frames)
        if (!ignored.contains(frame)) commands << frame + " " + to;
    return commands;
  }

 private:
  QString Log;
  qint64 From;
};
