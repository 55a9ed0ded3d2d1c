// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/record/RecordOptions.h"

#include "common/NumberOptions.h"

bool IsRecordOption(const std::string& name) {
  return name == "--record" || name == "--record-key" || name == "--record-keep";
}

// Any name other than --record and --record-key is read as --record-keep, so only names
// IsRecordOption accepts may be passed.
std::string TakeRecordOption(const std::string& name, const std::string& value, TRecordOptions& record) {
  if (name == "--record") {
    if (value.empty()) return "--record needs a file name";
    record.Path = value;
    return {};
  }
  // The first of the other options given is kept, even one whose value is then refused, for
  // CheckRecordOptions to name.
  if (record.GivenWithoutPath.empty()) record.GivenWithoutPath = name;
  if (name == "--record-key") {
    if (value.empty()) return "--record-key needs a file name";
    record.KeyFile = value;
    return {};
  }
  // A value such as 'ten', or one outside the range, is refused with the message below.
  const auto days = NumberInRange(value, {0, kMaxRecordKeepDays});
  if (!days)
    return "--record-keep needs a number of days from 0 to " + std::to_string(kMaxRecordKeepDays) + ", not '" + value +
           "'";
  record.KeepDays = *days;
  return {};
}

std::string CheckRecordOptions(const TRecordOptions& record) {
  // Checked once all options are read, so --record may come before or after the options that need
  // it.
  if (record.Path.empty() && !record.GivenWithoutPath.empty()) return record.GivenWithoutPath + " needs --record";
  return {};
}

std::string RecordUsage() {
  return "  --record FILE          keep a sealed record of every reading (per minute), excursion, silence,\n"
         "                         device event and change in this SQLite file (made when missing); read it\n"
         "                         with velmora-cli verify, report and ack. One exporter per record\n"
         "  --record-key FILE      seal it with HMAC-SHA-256 under the key in this file (16 to 4096 bytes,\n"
         "                         unreadable to others) instead of SHA-256\n"
         "  --record-keep DAYS     drop whole days older than this (default 730; 0 keeps everything)\n";
}
