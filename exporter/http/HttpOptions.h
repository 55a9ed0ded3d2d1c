// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// Chosen outside 9100-9999, the range Prometheus's list of exporter ports has filled.
inline constexpr int kDefaultListenPort = 19333;

// Node exporter's default: enough for several Prometheus servers scraping at once.
inline constexpr int kDefaultMaxRequests = 40;

struct TListenAddress {
  std::string Host;  // an IPv4 address, or an IPv6 one without brackets
  int Port = kDefaultListenPort;
  bool operator==(const TListenAddress&) const = default;
};

// ADDRESS:PORT as it is written on the command line, an IPv6 address in brackets.
std::string ListenText(const TListenAddress& address);

// The HTTP face's side of the command line.
struct THttpOptions {
  std::vector<TListenAddress> Listen = {{"127.0.0.1", kDefaultListenPort}};
  std::string WebConfigFile;              // empty: plain HTTP, no authentication
  int MaxRequests = kDefaultMaxRequests;  // scrapes answered at once; 0: no limit
  bool ServeHttp = true;                  // false: --no-http
  bool EnableLifecycle = false;           // --web.enable-lifecycle: POST /-/reload
  std::string ExternalUrl;                // --web.external-url: where browsers reach the exporter
};

// Checks --web.external-url's value (http:// or https://, a host, no query, no fragment) and drops
// a final '/'; empty, or why it is refused.
std::string TakeExternalUrl(const std::string& value, std::string& url);

// Where a browser elsewhere reaches the exporter's pages: --web.external-url when given, else the
// first listen address that is neither a wildcard nor loopback; empty when none is (or without HTTP).
std::string PagesUrl(const THttpOptions& options, bool tls);
