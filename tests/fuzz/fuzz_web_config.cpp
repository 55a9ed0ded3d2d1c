// SPDX-License-Identifier: GPL-3.0-or-later
// Any web configuration text: refused with a message or taken, never a crash, a hang or a leak.
// Files it names are looked up in an empty folder, so only its own text is read.
#include "exporter/http/WebConfig.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string folder = [] {
    char name[] = "/tmp/velmora-fuzz-web-XXXXXX";
    const char* made = ::mkdtemp(name);
    return std::string(made ? made : "/nonexistent");
  }();
  TWebConfig config;
  const std::string error = ParseWebConfig(std::string(reinterpret_cast<const char*>(data), size), folder, config);
  // A refusal leaves nothing behind.
  if (!error.empty() && (config.Tls() || !config.Users.empty())) std::abort();
  return 0;
}
