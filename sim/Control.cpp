// SPDX-License-Identifier: GPL-3.0-or-later
#include "Control.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim {
namespace {

// What the 16-bit count of sixteenths a reading travels in can hold: past a device's own range,
// so that a test can send what no device would.
constexpr double kLowestCelsius = -2048.0;
// 2047.9375 × 16 = 32767 and −2048 × 16 = −32768, the two ends of a signed 16-bit count of
// sixteenths.
constexpr double kHighestCelsius = 2047.9375;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // −1 marks a character that is not a hexadecimal digit; callers test for a negative result.
  return -1;
}

// 12 hexadecimal digits, or six pairs joined by colons or dashes.
std::optional<Mac> ParseMac(std::string_view text) {
  std::string digits;
  // Seventeen characters means six pairs with a separator at every third place (indices 2, 5, 8,
  // …); colons and dashes may be mixed. Any other length must be twelve bare digits.
  if (text.size() == 17) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (i % 3 == 2) {
        if (text[i] != ':' && text[i] != '-') return std::nullopt;
      } else {
        digits += text[i];
      }
  } else {
    digits = text;
  }
  if (digits.size() != 12) return std::nullopt;
  Mac mac{};
  for (std::size_t i = 0; i < 6; ++i) {
    const int high = HexDigit(digits[2 * i]), low = HexDigit(digits[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each pair becomes one byte, high digit first, so "1A" gives 0x1A.
    mac[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return mac;
}

std::optional<double> ParseCelsius(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The whole text must be a number (no trailing characters), finite, and within the 16-bit range;
  // "9.5x" and "nan" are refused.
  if (*end || !std::isfinite(v) || v < kLowestCelsius || v > kHighestCelsius) return std::nullopt;
  return v;
}

// One line into `device`; an error says what is wrong with it.
std::string TakeLine(std::string_view rest, int sensors, Control& device) {
  const std::size_t space = rest.find(' ');
  const std::string verb(rest.substr(0, space));
  // With no space, nothing follows the verb, which is what 'silent' and 'answer' require.
  const std::string_view after = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  if (verb == "silent" || verb == "answer") {
    if (!after.empty()) return "'" + verb + "' takes nothing after it";
    device.Answers = verb == "silent" ? Answering::Never : Answering::Always;
    return {};
  }
  if (verb == "firmware" || verb == "server-name") {
    // Only a missing space is refused here; "firmware " followed by nothing sets an empty text,
    // which FirmwareOf pads with NULs.
    if (space == std::string_view::npos) return "'" + verb + "' needs a text after one space";
    std::string bytes;
    const bool firmware = verb == "firmware";
    if (std::string why = UnescapeText(after, firmware ? 4 : kMaxServerNameBytes, bytes); !why.empty()) return why;
    if (firmware)
      device.FirmwareText = FirmwareOf(bytes);
    else
      device.ServerName = bytes;
    return {};
  }
  if (verb == "celsius") {
    // Words are split on any whitespace, and a third word means too many arguments.
    std::istringstream words{std::string(after)};
    std::string sensor, value, more;
    words >> sensor >> value >> more;
    if (value.empty() || !more.empty()) return "'celsius' takes a sensor and a value, such as 'celsius 0 9.5'";
    // '*' is stored under kEverySensor, and TemperatureRecord uses it for any sensor that has no
    // value of its own.
    int number = kEverySensor;
    if (sensor != "*") {
      char* end = nullptr;
      const long n = std::strtol(sensor.c_str(), &end, 10);
      // Sensors number from 0, so with four sensors 0 to 3 are accepted.
      if (sensor.empty() || *end || n < 0 || n >= sensors)
        return "'" + sensor + "' is not a sensor of these devices (0 to " + std::to_string(sensors - 1) + ", or *)";
      number = static_cast<int>(n);
    }
    const auto celsius = ParseCelsius(value);
    if (!celsius)
      return "'" + value + "' is not a reading in °C from -2048 to 2047.9375 (what a reading's 16 bits hold)";
    device.Celsius[number] = *celsius;
    return {};
  }
  return "'" + verb + "' is none of celsius, silent, answer, firmware, server-name";
}

std::int64_t NowMs() {
  // A steady clock is used so that a wall-clock change cannot stretch or skip the 100 ms spacing
  // in Poll.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::string UnescapeText(std::string_view text, std::size_t maxBytes, std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) << 4 | HexDigit(text[i + 3]));
      i += 3;
    } else {
      return "a backslash starts \\xNN or \\\\, nothing else";
    }
    // The length is checked after each byte, so an over-long text fails as soon as it passes the
    // limit.
    if (out.size() > maxBytes) return "the text is longer than " + std::to_string(maxBytes) + " bytes";
  }
  // `bytes` is written only on success, so a refused text leaves it as it was.
  bytes = out;
  return {};
}

FirmwareBytes FirmwareOf(const std::string& bytes) {
  FirmwareBytes record{};
  // Bytes beyond four are dropped; unused places stay zero from the value-initialised record.
  for (std::size_t i = 0; i < record.size() && i < bytes.size(); ++i) record[i] = bytes[i];
  return record;
}

std::string ParseControl(std::string_view text, int sensors, Controls& out) {
  if (text.size() > kMaxControlBytes) return "larger than " + std::to_string(kMaxControlBytes) + " bytes";
  Controls read;
  // Every line is counted, blank and comment lines included, so the error's line number matches
  // the file.
  int number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // Moving past the final newline puts `at` beyond the text and ends the loop, so a trailing
    // newline adds no line.
    at = end + 1;
    ++number;
    // A trailing CR is dropped so files with Windows line endings read the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    const std::size_t space = line.find(' ');
    const auto mac = ParseMac(line.substr(0, space));
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!mac) return where + "'" + std::string(line.substr(0, space)) + "' is not a MAC (12 hexadecimal digits)";
    if (space == std::string_view::npos) return where + "a MAC needs what to change after it";
    // read[*mac] creates a device entry on first mention and reuses it afterwards, so later lines
    // about the same device add to it or replace the same setting.
    if (std::string why = TakeLine(line.substr(space + 1), sensors, read[*mac]); !why.empty()) return where + why;
  }
  // Parsing fills a local map and copies it to `out` only when every line is good, so a bad file
  // changes nothing.
  out = std::move(read);
  return {};
}

ControlFile::ControlFile(std::string path, int sensors) : Path(std::move(path)), Sensors(sensors) {}

std::optional<Controls> ControlFile::Poll() {
  const std::int64_t now = NowMs();
  // LastLookMs starts at −1, so the first call always looks at the file.
  if (LastLookMs >= 0 && now - LastLookMs < 100) return std::nullopt;
  LastLookMs = now;
  struct stat st {};
  // A missing file asks for no changes.
  const std::string identity = ::stat(Path.c_str(), &st) != 0
                                   ? std::string("none")
                                   : std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
                                         std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec) +
                                         ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
                                         std::to_string(st.st_ctim.tv_nsec);
  // An unchanged inode, size, modification time and change time count as the same file. Seen is
  // updated below even when the file is refused, so a bad file is reported once and not on every
  // poll.
  if (identity == Seen) return std::nullopt;
  Seen = identity;

  std::string text, why;
  if (identity != "none") {
    if (std::size_t(st.st_size) > kMaxControlBytes) {
      why = "larger than " + std::to_string(kMaxControlBytes) + " bytes";
    } else {
      std::ifstream in(Path, std::ios::binary);
      std::ostringstream read;
      read << in.rdbuf();
      // At most one byte over the limit is kept, so a file that grew after stat is still refused
      // by ParseControl.
      text = read.str().substr(0, kMaxControlBytes + 1);
    }
  }
  Controls controls;
  // A missing file parses as empty text, giving an empty set of changes, so every device goes back
  // to how it started.
  if (why.empty()) why = ParseControl(text, Sensors, controls);

  const std::string ack = Path + ".ack";
  const std::string written = ack + ".new";
  if (std::ofstream out(written, std::ios::binary | std::ios::trunc); out) {
    out << (why.empty() ? std::string("applied") : "refused: " + why) << '\n' << text;
    out.close();
    // Writing to a side file and renaming it means a test never reads a half-written ack; if the
    // side file cannot be opened, no ack is written.
    std::rename(written.c_str(), ack.c_str());
  }
  if (!why.empty()) {
    std::fprintf(stderr, "velmora-device: %s: %s; the changes in force stay\n", Path.c_str(), why.c_str());
    // Returning nothing keeps the caller's current changes in force.
    return std::nullopt;
  }
  return controls;
}

}  // namespace sim
