// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <utility>
#include <vector>

// Who may ask for a client certificate, and what is done with it; the names an operator writes.
enum class TClientAuth { None, Request, RequireAny, VerifyIfGiven, RequireAndVerify };

// The web configuration file in the format Prometheus's own exporters read: TLS and basic
// authentication. Files it names are read at load time, so a bad one stops the start.
struct TWebConfig {
  std::string CertPem;  // empty: plain HTTP
  std::string KeyPem;
  std::string ClientCaPem;  // empty: no client certificates are asked for
  TClientAuth ClientAuth = TClientAuth::None;
  std::vector<std::pair<std::string, std::string>> Users;  // user name, bcrypt hash

  bool Tls() const { return !CertPem.empty(); }
};

// Reads and checks the file; empty, or a message naming the file, the line and the fault (and
// `config` left empty). Paths in it are relative to the file's folder.
std::string LoadWebConfig(const std::string& path, TWebConfig& config);

// The same from text already read, for a file that lives in `folder`.
std::string ParseWebConfig(const std::string& text, const std::string& folder, TWebConfig& config);
