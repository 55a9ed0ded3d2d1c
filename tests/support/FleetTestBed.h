// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

// What the tests against the test bed's simulated fleet (tools/testbed.sh --fleet N) share.

// The fleet's size, 0 outside a test bed with a fleet.
inline int FleetSize() { return qEnvironmentVariableIntValue("VELMORA_FLEET_SIZE"); }
// A test that counts the fleet's devices needs the size its CMake entry asks for.
inline bool InFleetTestBed(int size) { return FleetSize() == size; }

// Writes a file the programs under test are given into the test's folder: its path, or empty
// when it could not be written whole.
inline QString WriteFile(const QTemporaryDir& folder, const QString& name, const QByteArray& text) {
  QFile file(folder.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) return {};
  return file.fileName();
}
