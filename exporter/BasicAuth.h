#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Checks a user name and password against bcrypt hashes with the C library's crypt. A bcrypt
// check takes tens of milliseconds by design, so pairs that passed are remembered (a bounded
// number of them): a scraper that sends the same credentials every few seconds costs one.
class TBasicAuth {
 public:
  explicit TBasicAuth(std::vector<std::pair<std::string, std::string>> users);

  bool Enabled() const { return !Users.empty(); }
  bool Allows(const std::string& user, const std::string& password);

 private:
  bool Matches(const std::string& password, const std::string& hash) const;

  std::vector<std::pair<std::string, std::string>> Users;
  std::mutex Mutex;
  std::set<std::pair<std::string, std::string>> Passed;
};
