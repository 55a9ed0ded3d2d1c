// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTest>

// What a test changes in the running simulator of the test bed (its --control file,
// VELMORA_SIM_CONTROL): lines such as "027700000003 celsius 0 9.5", "027700000003 silent",
// "027700000003 firmware <b>", each naming a device by its MAC (see velmora-device --help). The
// lines given are every change in force: what they no longer say is undone.
class TSimulatorControl {
 public:
  TSimulatorControl() : Path(qEnvironmentVariable("VELMORA_SIM_CONTROL")) {}

  bool Available() const { return !Path.isEmpty(); }

  // Puts `lines` in force and waits until the simulator has read them: empty then, else why
  // not (the simulator's refusal, or that it did not answer within `timeoutMs`).
  QString Set(const QByteArray& lines, int timeoutMs = 5000) const {
    if (!Available()) return QStringLiteral("no simulator control (VELMORA_SIM_CONTROL) in this test bed");
    QSaveFile file(Path);  // written whole and renamed over the old one, so never read half written
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size() || !file.commit())
      return QStringLiteral("cannot write %1: %2").arg(Path, file.errorString());
    QElapsedTimer clock;
    clock.start();
    for (;;) {
      const QByteArray ack = Acknowledgement();
      const qsizetype end = ack.indexOf('\n');
      if (end >= 0 && ack.mid(end + 1) == lines)
        return ack.startsWith("applied\n") ? QString() : QString::fromUtf8(ack.left(end));
      if (clock.elapsed() > timeoutMs)
        return QStringLiteral("the simulator did not take its control within %1 ms").arg(timeoutMs);
      QTest::qWait(20);
    }
  }
  // Every device as it started.
  QString Clear(int timeoutMs = 5000) const { return Set({}, timeoutMs); }

 private:
  QByteArray Acknowledgement() const {
    QFile file(Path + QStringLiteral(".ack"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  QString Path;
};
