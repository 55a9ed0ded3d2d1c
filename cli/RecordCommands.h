// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// verify, report and ack: velmora-cli on a record that velmora-exporter keeps.

#include <QString>
#include <QStringList>

#include <cstdint>

struct TRecordCommand {
  enum class TKind { Verify, Report, Ack };
  enum class TFormat { Text, Csv, Json, Pdf };

  TKind Kind = TKind::Verify;
  bool Help = false;
  QString Record;
  QString KeyFile;
  // report
  std::int64_t From = 0, To = 0;
  QStringList Devices;  // names or MACs as typed
  QString Inventory;
  TFormat Format = TFormat::Text;
  QString PdfPath;
  // ack
  std::int64_t Excursion = 0;
  QString By, Comment;
};

// Whether the words (after the program's name) name one of them.
bool IsRecordCommand(const QStringList& words);

// Parses the words after the program's name. Throws TCliError.
TRecordCommand ParseRecordCommand(const QStringList& words);

QString RecordHelp(TRecordCommand::TKind kind);

// Runs the command; it makes its own application object (a report's PDF needs widgets' one,
// offscreen unless QT_QPA_PLATFORM says otherwise). The exit status.
int RunRecordCommand(int argc, char** argv);
