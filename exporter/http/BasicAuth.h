// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Checks a user name and password against bcrypt hashes with the C library's crypt. A bcrypt
// check takes tens to hundreds of milliseconds by design, and it runs on the server's thread, so:
// pairs that passed are remembered (a bounded number), so that a scraper sending the same
// credentials every few seconds costs one check; and a client address whose check failed gets
// no other check for a pause, so that guessing cannot keep the thread busy. Safe from any thread.
class TBasicAuth {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  explicit TBasicAuth(std::vector<std::pair<std::string, std::string>> users,
                      TClock clock = &std::chrono::steady_clock::now);

  bool Enabled() const { return !Users.empty(); }
  bool Allows(const std::string& user, const std::string& password, const std::string& client);
  // bcrypt checks run so far.
  std::size_t Checks() const;

 private:
  bool Matches(const std::string& password, const std::string& hash);

  std::vector<std::pair<std::string, std::string>> Users;
  TClock Clock;
  mutable std::mutex Mutex;
  std::set<std::pair<std::string, std::string>> Passed;
  std::map<std::string, std::chrono::steady_clock::time_point> FailedAt;  // by client address
  std::size_t CheckCount = 0;
};
