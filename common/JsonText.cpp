// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/JsonText.h"

#include <charconv>
#include <cmath>

namespace {

constexpr char kHex[] = "0123456789abcdef";
// The bytes written in place of a byte that starts no well-formed UTF-8 sequence; each such byte
// gets its own copy.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `at` (RFC 3629: no overlong form, no surrogate,
// nothing above U+10FFFF), or 0 when the byte there starts none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range, narrowed where the lead says
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // An E0 lead with a second byte below A0 would spell a code point that fits in two bytes, an
    // overlong form.
    if (lead == 0xE0) low = 0xA0;
    // An ED lead with a second byte above 9F would reach the surrogates.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // An F0 lead with a second byte below 90 would be overlong for a point that fits in three
    // bytes.
    if (lead == 0xF0) low = 0x90;
    // An F4 lead with a second byte above 8F would go past U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size test comes first, so a sequence cut off at the end of the text returns 0 without
  // reading past it.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t plain = 0;  // start of the run copied as it is
  const auto flush = [&](std::size_t end) { out.append(text.data() + plain, end - plain); };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the quote and the backslash extends the current run and is not
    // copied yet.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x7F) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A whole well-formed sequence joins the run; a byte that starts none falls through to be
      // replaced.
      if (const std::size_t length = Utf8Length(text, i)) {
        i += length;
        continue;
      }
    }
    // The run before the byte that needs escaping is copied first, so the output keeps the input's
    // order.
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c >= 0x80) {
          out += kReplacement;
        } else {  // the other control characters, and DEL, which would steer a terminal
          const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0F]};
          out.append(escaped, sizeof escaped);
        }
    }
    // Only the one byte is consumed, so after a bad lead each following byte is judged on its own:
    // a lone 0xC3 followed by 0x41 gives the replacement, then A.
    plain = ++i;
  }
  flush(text.size());
  out += '"';
}

void TJsonWriter::BeforeValue() {
  // A value right after Key needs no comma, because Key already placed any comma before the key.
  if (AfterKey) {
    AfterKey = false;
    return;
  }
  // A top-level value has no container and no neighbour to separate it from.
  if (Depth == 0) return;
  // The bit for the current depth records whether the innermost open container has an element yet:
  // the first value sets it, and each later value is preceded by a comma.
  const std::uint64_t bit = std::uint64_t(1) << (Depth % 64);
  if (Filled & bit) Out += ',';
  Filled |= bit;
}

TJsonWriter& TJsonWriter::Begin(char bracket) {
  // BeforeValue runs at the parent's depth, so the comma goes in the parent; the new level's bit
  // is then cleared so that its first element gets no comma.
  BeforeValue();
  Out += bracket;
  ++Depth;
  Filled &= ~(std::uint64_t(1) << (Depth % 64));
  return *this;
}

TJsonWriter& TJsonWriter::End(char bracket) {
  --Depth;
  Out += bracket;
  return *this;
}

TJsonWriter& TJsonWriter::Key(std::string_view key) {
  BeforeValue();
  AppendJsonString(Out, key);
  Out += ':';
  AfterKey = true;
  return *this;
}

TJsonWriter& TJsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(Out, text);
  return *this;
}

TJsonWriter& TJsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  // 24 bytes hold any int64; the longest, its minimum, takes 20 characters.
  char text[24];
  Out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
  return *this;
}

TJsonWriter& TJsonWriter::Number(double value) {
  // NaN and the infinities have no JSON form, so they become null, which still counts as a value
  // for the commas.
  if (!std::isfinite(value)) return Null();
  BeforeValue();
  // Beyond 1e15 a double holds no decimals to round (and the product could overflow).
  const double rounded = std::fabs(value) < 1e15 ? std::round(value * 1e4) / 1e4 : value;
  char text[32];
  // For example, 1.23456 becomes round(12345.6) / 1e4 = 1.2346, and a negative value that rounds
  // to zero, such as -0.00001, is written as 0 rather than -0.
  Out.append(text, std::to_chars(text, text + sizeof text, rounded == 0 ? 0.0 : rounded).ptr);
  return *this;
}

TJsonWriter& TJsonWriter::Bool(bool value) {
  BeforeValue();
  Out += value ? "true" : "false";
  return *this;
}

TJsonWriter& TJsonWriter::Null() {
  BeforeValue();
  Out += "null";
  return *this;
}

TJsonWriter& TJsonWriter::Raw(std::string_view json) {
  BeforeValue();
  Out += json;
  return *this;
}
