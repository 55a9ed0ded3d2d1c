// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/WireFormat.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// The options that every command line spells and checks alike; each command takes only some.
struct TCommonOptions {
  std::uint16_t HostPort = kDefaultHostPort;
  int TimeoutMs = 1000;
  bool Json = false;
  bool Csv = false;
  int EverySeconds = 1;
  std::optional<int> Count;  // watch: how many polls or rounds; none for until Ctrl-C
};

// What the command line asks for, once its words have been checked.
struct TCliCommand : TCommonOptions {
  enum class TKind { Help, Find, Set, Apply, Watch };

  TKind Kind = TKind::Help;
  QString HelpTopic;          // the command whose --help was asked for; empty for the overview
  QString SetWhat;            // network, host-port, server, mac or interval
  QStringList Values;         // the values of a set command, as typed
  QString LocalAddress;       // empty: the address the window would choose
  QString Device;             // empty: find the device by discovery first
  bool ServerByName = false;  // set server: take the value as a name even if it looks like an address
  bool AllowMove = false;     // set network: an address outside every subnet that reaches the device now may pass
  QString Record;             // set, apply: the record the change is written to; empty for none
};

// A word that the command line cannot take; the message names it.
struct TCliError {
  QString Message;
};

// The number that a numeric option (--port, --timeout, --every, --count) takes, within that
// option's range; TCliError naming the option otherwise.
int NumberOption(const QString& option, const QString& text);

// The option loop of every command line: words that do not start with "--" are collected in
// `positional`; every option must be one that `takes` accepts, and `apply` gets it with a reader
// for its value. `spelled` names the command in messages. False when --help was given.
using TOptionValue = std::function<QString()>;

// Takes one of the common options into `options`; false for any other option.
bool TakeCommonOption(const QString& option, const TOptionValue& value, TCommonOptions& options);
bool WalkOptions(const QStringList& words, const QString& spelled, const std::function<bool(const QString&)>& takes,
                 const std::function<void(const QString& option, const TOptionValue& value)>& apply,
                 QStringList& positional);

// Parses the words after the program's name. Throws TCliError.
TCliCommand ParseCliCommand(const QStringList& words);

// The value of --record, checked. Throws TCliError.
QString RecordPath(const QString& path);
// The help lines of --record, which the commands that change a device take.
QString RecordOptionHelp();

// The help text of a command, or of the whole program for an empty topic.
QString CliHelp(const QString& topic);
