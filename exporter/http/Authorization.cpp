// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/Authorization.h"

#include <algorithm>
#include <cctype>

namespace {

// Far above any user name and password; the HTTP library bounds the header line anyway.
constexpr std::size_t kLongestToken = 4096;

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding, every unused bit zero; none for anything else.
std::optional<std::string> Base64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > kLongestToken) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = Sextet(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | unsigned(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  if (bits & ((1u << count) - 1)) return std::nullopt;  // a spelling the encoder never makes
  return out;
}

}  // namespace

std::optional<TCredentials> BasicCredentials(std::string_view header) {
  constexpr std::string_view kScheme = "basic";
  if (header.size() <= kScheme.size() ||
      !std::equal(kScheme.begin(), kScheme.end(), header.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    return std::nullopt;
  std::string_view token = header.substr(kScheme.size());
  if (token.front() != ' ') return std::nullopt;
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  const std::optional<std::string> decoded = Base64(token);
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  TCredentials credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
  // crypt reads a password up to its first NUL: what follows would never be checked.
  if (decoded->find('\0') != std::string::npos) return std::nullopt;
  return credentials;
}
