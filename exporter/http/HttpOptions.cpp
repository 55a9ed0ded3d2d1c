// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/HttpOptions.h"

std::string ListenText(const TListenAddress& address) {
  // A colon in the host means IPv6, which is bracketed so the port's colon stays apart: "::1" on
  // 19333 gives "[::1]:19333".
  const bool v6 = address.Host.find(':') != std::string::npos;
  return (v6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}

std::string TakeExternalUrl(const std::string& value, std::string& url) {
  const std::string refused = "--web.external-url needs http://HOST[:PORT][/PATH] or https://..., not '" + value + "'";
  std::string rest;
  // rfind at position 0 is a prefix test; rest is what follows the scheme, so it must start with a
  // host.
  if (value.rfind("http://", 0) == 0)
    rest = value.substr(7);
  else if (value.rfind("https://", 0) == 0)
    rest = value.substr(8);
  else
    return refused;
  // A URL that goes into every device's config: printable ASCII only, nothing a reader would
  // take for the end of one, and kept short.
  if (value.size() > 512 || rest.empty() || rest.front() == '/' || rest.front() == ':') return refused;
  for (const char c : rest)
    if (c <= ' ' || c > '~' || c == '?' || c == '#' || c == '"' || c == '\\' || c == '@') return refused;
  url = value;
  while (url.back() == '/') url.pop_back();
  return {};
}

std::string PagesUrl(const THttpOptions& options, bool tls) {
  if (!options.ServeHttp) return {};
  if (!options.ExternalUrl.empty()) return options.ExternalUrl;
  const char* scheme = tls ? "https://" : "http://";
  for (const TListenAddress& address : options.Listen) {
    const std::string& host = address.Host;
    const bool wildcard = host == "0.0.0.0" || host == "::";
    const bool loopback = host.rfind("127.", 0) == 0 || host == "::1";
    if (!wildcard && !loopback) return scheme + ListenText(address);
  }
  return {};
}
