// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The files a web configuration names, made for a test by the real tools: openssl for a CA and the
// certificates it signs, htpasswd for a bcrypt hash.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

// Runs a program to its end; its standard output in `out`. False when it fails or hangs.
inline bool RunProgram(const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
    return false;
  if (out) *out = process.readAllStandardOutput();
  return true;
}

inline bool WriteFile(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// In `folder`: ca.pem and ca.key; server.pem and server.key for 127.0.0.1, and client.pem and
// client.key for a client, both signed by that CA; stranger.pem and stranger.key, signed by nobody.
inline bool MakeTestCertificates(const QString& folder) {
  const QDir dir(folder);
  const auto path = [&](const QString& name) { return dir.filePath(name); };
  const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"};
  const auto selfSigned = [&](const QString& who, const QString& name) {
    return RunProgram("openssl", QStringList{"req", "-x509"} + key +
                                     QStringList{"-days", "2", "-subj", "/CN=" + who, "-keyout", path(name + ".key"),
                                                 "-out", path(name + ".pem")});
  };
  if (!selfSigned("velmora test CA", "ca") || !selfSigned("stranger", "stranger")) return false;
  if (!WriteFile(path("server.ext"), "subjectAltName=IP:127.0.0.1\n") ||
      !WriteFile(path("client.ext"), "extendedKeyUsage=clientAuth\n"))
    return false;
  for (const QString& who : QStringList{"server", "client"}) {
    if (!RunProgram("openssl", QStringList{"req"} + key +
                                   QStringList{"-subj", "/CN=" + who, "-keyout", path(who + ".key"), "-out",
                                               path(who + ".csr")}) ||
        !RunProgram("openssl",
                    {"x509", "-req", "-in", path(who + ".csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                     "-CAcreateserial", "-days", "2", "-extfile", path(who + ".ext"), "-out", path(who + ".pem")}))
      return false;
  }
  return true;
}

// The bcrypt hash htpasswd makes of the password, at its own cost or the one given; empty when it fails.
inline QByteArray BcryptHash(const QString& user, const QString& password, int cost = 0) {
  QByteArray line;
  const QStringList costOption = cost > 0 ? QStringList{"-C", QString::number(cost)} : QStringList{};
  if (!RunProgram("htpasswd", QStringList{"-nbB"} + costOption + QStringList{user, password}, &line)) return {};
  line = line.trimmed();
  return line.mid(line.indexOf(':') + 1);
}
