// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The exporter's record, as its command line sets it: off unless --record names a file.
struct TRecordOptions {
  std::string Path;              // empty: no record
  std::string KeyFile;           // empty: seals with SHA-256; else HMAC-SHA-256 under this file's key
  int KeepDays = 730;            // whole days kept; 0 keeps everything
  std::string GivenWithoutPath;  // a record option that means nothing without --record
};

// The longest --record-keep: a hundred years.
inline constexpr int kMaxRecordKeepDays = 36500;

// True when `name` is one of the record's options (each takes a value).
bool IsRecordOption(const std::string& name);
// Takes one record option's value; empty, or why it was refused.
std::string TakeRecordOption(const std::string& name, const std::string& value, TRecordOptions& record);
// What the record's options say together, once all are read; empty when they agree.
std::string CheckRecordOptions(const TRecordOptions& record);

std::string RecordUsage();
