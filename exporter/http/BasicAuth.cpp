// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/BasicAuth.h"

#include <crypt.h>

#include <memory>

namespace {

constexpr std::size_t kRememberedLimit = 64;
constexpr std::size_t kClientLimit = 4096;
constexpr auto kPauseAfterFailure = std::chrono::seconds(1);
// Checked against when the user is unknown, so that an unknown name costs as long as a known one.
constexpr const char* kNoUserHash = "$2y$10$zt/uyNWdKNa8mT0T0EBYNOzOOHpTMjXoIxedeuWbdP4d3lu6foO5y";

// Equal strings in a time that does not depend on where they first differ.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace

TBasicAuth::TBasicAuth(std::vector<std::pair<std::string, std::string>> users, TClock clock)
    : Users(std::move(users)), Clock(std::move(clock)) {}

std::size_t TBasicAuth::Checks() const {
  const std::lock_guard lock(Mutex);
  return CheckCount;
}

bool TBasicAuth::Matches(const std::string& password, const std::string& hash) {
  {
    const std::lock_guard lock(Mutex);
    ++CheckCount;
  }
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  return result && SameText(result, hash);
}

bool TBasicAuth::Allows(const std::string& user, const std::string& password, const std::string& client) {
  // A NUL inside would be cut off by crypt and let a prefix of the password pass.
  if (password.find('\0') != std::string::npos) return false;
  const auto now = Clock();
  {
    const std::lock_guard lock(Mutex);
    if (Passed.count({user, password})) return true;
    const auto failed = FailedAt.find(client);
    if (failed != FailedAt.end() && now - failed->second < kPauseAfterFailure) return false;
  }
  const std::string* hash = nullptr;
  for (const auto& [name, stored] : Users)
    if (name == user) hash = &stored;
  const bool allowed = Matches(password, hash ? *hash : kNoUserHash) && hash;
  const std::lock_guard lock(Mutex);
  if (!allowed) {
    if (FailedAt.size() >= kClientLimit) FailedAt.clear();
    FailedAt[client] = now;
    return false;
  }
  FailedAt.erase(client);
  if (Passed.size() >= kRememberedLimit) Passed.clear();
  Passed.insert({user, password});
  return true;
}
