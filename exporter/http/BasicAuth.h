// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The clients whose last password check failed, and when: each is paused for a while before its
// next check, so that guessing from one address goes no faster than one guess a pause. Bounded:
// when full, entries whose pause is over go first, then the oldest; the table is never cleared
// wholesale, which would lift every pause at once.
class TFailedClients {
 public:
  using TTime = std::chrono::steady_clock::time_point;

  TFailedClients(std::size_t limit, std::chrono::milliseconds pause) : Limit(limit), Pause(pause) {}

  void Failed(const std::string& client, TTime now);
  void Passed(const std::string& client) { At.erase(client); }
  // When the client's pause ends; none when it has none.
  std::optional<TTime> PausedUntil(const std::string& client, TTime now) const;
  std::size_t Size() const { return At.size(); }

 private:
  std::size_t Limit;
  std::chrono::milliseconds Pause;
  std::unordered_map<std::string, TTime> At;
};

// Checks a user name and password against bcrypt hashes with the C library's crypt. A bcrypt
// check takes tens to hundreds of milliseconds by design, so: credentials that passed are
// remembered (a bounded number, by a keyed hash, never as text), so that a scraper sending the
// same ones every few seconds costs one check; a client whose check failed is paused before its
// next one; and an unknown user is checked against a hash of the configured cost, so that neither
// time nor answer tells which names exist. Safe from any thread.
//
// Allows runs all of it on the caller's thread. The HTTP server runs it in parts instead: what is
// remembered at once (Decide), the bcrypt check on a worker of its own (Check, Verify), and the
// outcome (Record).
class TBasicAuth {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TClock = std::function<TTime()>;

  explicit TBasicAuth(std::vector<std::pair<std::string, std::string>> users,
                      TClock clock = &std::chrono::steady_clock::now);

  bool Enabled() const;
  // The users of a reloaded web configuration, from now on. Credentials remembered for the old
  // ones are forgotten, so that a removed user or a changed password is refused at once, and a
  // check under way against the old ones is not remembered; the pauses after failures stay.
  void SetUsers(std::vector<std::pair<std::string, std::string>> users);
  // Remembered credentials pass; a client in its pause is refused unchecked; the rest are checked.
  bool Allows(const std::string& user, const std::string& password, const std::string& client);
  // bcrypt checks run so far.
  std::size_t Checks() const;

  enum class TDecision { Allowed, Refused, Check };
  // Allowed for remembered credentials, Refused for a password holding NUL, else Check.
  TDecision Decide(const std::string& user, const std::string& password) const;
  // When the client may be checked next; none when at once.
  std::optional<TTime> PausedUntil(const std::string& client) const;

  // What one check compares: the password against the user's hash or, for an unknown user, the
  // dummy one; a copy, so that the check needs nothing of this object.
  struct TCheck {
    std::string Password;
    std::string Hash;
    bool KnownUser = false;
    std::uint64_t Users = 0;  // which users it was made for (SetUsers counts them)
  };
  TCheck Check(const std::string& user, const std::string& password) const;
  // The bcrypt check itself: long, on any thread.
  static bool Verify(const TCheck& check);
  // The outcome of a check: the credentials are remembered, or the client is paused. False when
  // the check was made for users replaced since (`users`: TCheck::Users; none for the current
  // ones): it is then refused, and nothing is remembered.
  bool Record(const std::string& user, const std::string& password, const std::string& client, bool allowed,
              std::optional<std::uint64_t> users = std::nullopt);

  // What an unknown user's password is checked against: a hash nobody's password makes, at the
  // highest cost of the configured ones.
  std::string UnknownUserHash() const;

 private:
  using TDigest = std::array<unsigned char, 32>;
  TDigest Digest(const std::string& user, const std::string& password) const;

  mutable std::mutex Mutex;
  std::vector<std::pair<std::string, std::string>> Users;
  std::uint64_t UsersGeneration = 0;
  TClock Clock;
  std::string NoUserHash;
  std::array<unsigned char, 32> Key{};  // this process's own, for the remembered credentials
  struct TRemembered {
    TDigest Digest{};
    std::uint64_t UsedAt = 0;
  };
  mutable std::vector<TRemembered> Passed;
  mutable std::uint64_t Uses = 0;
  TFailedClients Failures;
  std::size_t CheckCount = 0;
};
