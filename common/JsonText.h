// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// JSON written straight into a string: a fleet's document of tens of MiB is made once a round and
// never held as a tree beside it. Every text stays a string whatever it holds: the quote, the
// backslash and every control character are escaped, and a byte that is not part of well-formed
// UTF-8 becomes U+FFFD, so that what comes out is always valid UTF-8 JSON.
class TJsonWriter {
 public:
  explicit TJsonWriter(std::string& out) : Out(out) {}

  TJsonWriter& BeginObject() { return Begin('{'); }
  TJsonWriter& EndObject() { return End('}'); }
  TJsonWriter& BeginArray() { return Begin('['); }
  TJsonWriter& EndArray() { return End(']'); }
  // Inside an object, before each value.
  TJsonWriter& Key(std::string_view key);

  TJsonWriter& String(std::string_view text);
  TJsonWriter& Integer(std::int64_t value);
  // Rounded to four decimals, in the shortest form that reads back as that; null when not finite.
  TJsonWriter& Number(double value);
  TJsonWriter& Bool(bool value);
  TJsonWriter& Null();
  // A value that is JSON already (made by another writer).
  TJsonWriter& Raw(std::string_view json);

 private:
  void BeforeValue();
  TJsonWriter& Begin(char bracket);
  TJsonWriter& End(char bracket);

  std::string& Out;
  std::uint64_t Filled = 0;  // one bit per depth: the container there has an element already
  int Depth = 0;
  bool AfterKey = false;
};

// `text` as a JSON string, quotes included, escaped as above.
void AppendJsonString(std::string& out, std::string_view text);
