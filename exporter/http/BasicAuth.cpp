// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/BasicAuth.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <memory>

namespace {

// Scrapers and people with credentials of their own: far fewer than this.
constexpr std::size_t kRememberedLimit = 64;
constexpr std::size_t kClientLimit = 4096;
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(1000);

// Equal strings in a time that does not depend on where they first differ.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

int Cost(const std::string& hash) { return (hash[4] - '0') * 10 + (hash[5] - '0'); }

// A bcrypt hash of the given form and cost that no password makes: a random salt and a random
// digest. Checking a password against it costs what checking against a real one of that cost does.
std::string DummyHash(const std::vector<std::pair<std::string, std::string>>& users) {
  if (users.empty()) return {};
  const auto costliest = std::max_element(users.begin(), users.end(),
                                          [](const auto& a, const auto& b) { return Cost(a.second) < Cost(b.second); });
  const std::string prefix = costliest->second.substr(0, 4);
  unsigned char random[16 + 31];
  gnutls_rnd(GNUTLS_RND_NONCE, random, sizeof random);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn(prefix.c_str(), unsigned(Cost(costliest->second)), reinterpret_cast<const char*>(random), 16,
                        setting, sizeof setting))
    return costliest->second;  // checked against a real hash then: the cost is right, the answer still no
  static constexpr char kAlphabet[] = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string hash = setting;
  for (std::size_t i = 16; i < sizeof random; ++i) hash += kAlphabet[random[i] % 64];
  return hash;
}

}  // namespace

void TFailedClients::Failed(const std::string& client, TTime now) {
  if (At.size() >= Limit && !At.count(client)) {
    std::erase_if(At, [&](const auto& entry) { return now - entry.second >= Pause; });
    if (At.size() >= Limit)
      At.erase(
          std::min_element(At.begin(), At.end(), [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  At[client] = now;
}

std::optional<TFailedClients::TTime> TFailedClients::PausedUntil(const std::string& client, TTime now) const {
  const auto found = At.find(client);
  if (found == At.end() || now - found->second >= Pause) return std::nullopt;
  return found->second + Pause;
}

TBasicAuth::TBasicAuth(std::vector<std::pair<std::string, std::string>> users, TClock clock)
    : Users(std::move(users)),
      Clock(std::move(clock)),
      NoUserHash(DummyHash(Users)),
      Failures(kClientLimit, kPauseAfterFailure) {
  gnutls_rnd(GNUTLS_RND_KEY, Key.data(), Key.size());
}

bool TBasicAuth::Enabled() const {
  const std::lock_guard lock(Mutex);
  return !Users.empty();
}

void TBasicAuth::SetUsers(std::vector<std::pair<std::string, std::string>> users) {
  std::string dummy = DummyHash(users);  // outside the lock: it asks for random bytes
  const std::lock_guard lock(Mutex);
  Users = std::move(users);
  NoUserHash = std::move(dummy);
  ++UsersGeneration;
  Passed.clear();
}

std::string TBasicAuth::UnknownUserHash() const {
  const std::lock_guard lock(Mutex);
  return NoUserHash;
}

std::size_t TBasicAuth::Checks() const {
  const std::lock_guard lock(Mutex);
  return CheckCount;
}

TBasicAuth::TDigest TBasicAuth::Digest(const std::string& user, const std::string& password) const {
  // Neither holds a NUL (Decide refuses one), so the pair reads back one way only.
  const std::string pair = user + '\0' + password;
  TDigest digest{};
  gnutls_hmac_fast(GNUTLS_MAC_SHA256, Key.data(), Key.size(), pair.data(), pair.size(), digest.data());
  return digest;
}

TBasicAuth::TDecision TBasicAuth::Decide(const std::string& user, const std::string& password) const {
  // A NUL inside would be cut off by crypt and let a prefix of the password pass.
  if (password.find('\0') != std::string::npos || user.find('\0') != std::string::npos) return TDecision::Refused;
  const TDigest digest = Digest(user, password);
  const std::lock_guard lock(Mutex);
  for (TRemembered& remembered : Passed)
    if (remembered.Digest == digest) {
      remembered.UsedAt = ++Uses;
      return TDecision::Allowed;
    }
  return TDecision::Check;
}

std::optional<TBasicAuth::TTime> TBasicAuth::PausedUntil(const std::string& client) const {
  const std::lock_guard lock(Mutex);
  return Failures.PausedUntil(client, Clock());
}

TBasicAuth::TCheck TBasicAuth::Check(const std::string& user, const std::string& password) const {
  const std::lock_guard lock(Mutex);
  for (const auto& [name, stored] : Users)
    if (name == user) return {password, stored, true, UsersGeneration};
  return {password, NoUserHash, false, UsersGeneration};
}

bool TBasicAuth::Verify(const TCheck& check) {
  auto data = std::make_unique<crypt_data>();
  const char* result = crypt_rn(check.Password.c_str(), check.Hash.c_str(), data.get(), sizeof *data);
  return result && SameText(result, check.Hash) && check.KnownUser;
}

bool TBasicAuth::Record(const std::string& user, const std::string& password, const std::string& client, bool allowed,
                        std::optional<std::uint64_t> users) {
  const TDigest digest = allowed ? Digest(user, password) : TDigest{};
  const std::lock_guard lock(Mutex);
  ++CheckCount;
  if (users && *users != UsersGeneration) return false;
  if (!allowed) {
    Failures.Failed(client, Clock());
    return false;
  }
  Failures.Passed(client);
  if (std::any_of(Passed.begin(), Passed.end(), [&](const TRemembered& r) { return r.Digest == digest; })) return true;
  if (Passed.size() < kRememberedLimit) {
    Passed.push_back({digest, ++Uses});
    return true;
  }
  // The one used longest ago makes room.
  *std::min_element(Passed.begin(), Passed.end(),
                    [](const TRemembered& a, const TRemembered& b) { return a.UsedAt < b.UsedAt; }) = {digest, ++Uses};
  return true;
}

bool TBasicAuth::Allows(const std::string& user, const std::string& password, const std::string& client) {
  switch (Decide(user, password)) {
    case TDecision::Allowed:
      return true;
    case TDecision::Refused:
      return false;
    case TDecision::Check:
      break;
  }
  if (PausedUntil(client)) return false;
  const TCheck check = Check(user, password);
  return Record(user, password, client, Verify(check), check.Users);
}
