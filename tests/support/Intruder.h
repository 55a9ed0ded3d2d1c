// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The test bed's third host, for datagrams the simulator would never send. The test defines
// VELMORA_SCRIPTED and VELMORA_SEND, the paths of the two small senders.

// A device in the intruder's host answering with the bytes given (see velmora-scripted-device),
// for `seconds`.
inline std::unique_ptr<QProcess> StartScripted(const QString& findReply, const QString& pollReply, int seconds) {
  auto device = std::make_unique<QProcess>();
  device->setProgram(QStringLiteral("ip"));
  device->setArguments({"netns", "exec", qEnvironmentVariable("VELMORA_NS_INTRUDER"), QStringLiteral(VELMORA_SCRIPTED),
                        qEnvironmentVariable("VELMORA_INTRUDER_IP"), findReply, pollReply.isEmpty() ? "" : pollReply,
                        QString::number(seconds)});
  device->start();
  device->waitForReadyRead(5000);  // "listening"
  return device;
}

// Sends one datagram from the intruder's host, from `fromPort`, to the pc's host port.
inline void SendFromIntruder(const QString& hex, const QString& fromPort = QStringLiteral("3333")) {
  QProcess::execute(QStringLiteral("ip"),
                    {"netns", "exec", qEnvironmentVariable("VELMORA_NS_INTRUDER"), QStringLiteral(VELMORA_SEND),
                     qEnvironmentVariable("VELMORA_INTRUDER_IP"), fromPort, "192.168.77.2", "2222", hex});
}

#ifdef VELMORA_CLAIMS
// velmora-claims (see its header) in the intruder's host; for "answer", once it listens.
inline std::unique_ptr<QProcess> StartClaims(const QStringList& arguments) {
  auto claims = std::make_unique<QProcess>();
  claims->setProgram(QStringLiteral("ip"));
  claims->setArguments(
      QStringList{"netns", "exec", qEnvironmentVariable("VELMORA_NS_INTRUDER"), QStringLiteral(VELMORA_CLAIMS)} +
      arguments);
  claims->start();
  claims->waitForStarted();
  if (arguments.value(0) == QLatin1String("answer")) claims->waitForReadyRead(5000);
  return claims;
}
#endif
