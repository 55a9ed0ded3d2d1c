// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/ServerLog.h"

std::string ServerLogLine(std::string_view text, bool tls) {
  std::string line(text);
  // Everything from " ('<html>" through the closing "')" is removed, or to the end of the line if
  // there is no closing. For example, "Error 404 ('<html>…</html>') x" becomes "Error 404 x".
  if (const std::size_t page = line.find(" ('<html>"); page != std::string::npos) {
    const std::size_t after = line.find("')", page);
    line.erase(page, after == std::string::npos ? std::string::npos : after + 2 - page);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // On a TLS server, any line that mentions "handshake" is replaced whole by this advice.
  if (tls && line.find("handshake") != std::string::npos)
    return "a client spoke plain HTTP to the TLS port, or broke off the TLS handshake: scrape it with https:// "
           "(in Prometheus, scheme: https)";
  return line;
}
