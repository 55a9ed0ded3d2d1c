// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct TCredentials {
  std::string User;
  std::string Password;
  bool operator==(const TCredentials&) const = default;
};

// The user and password of an Authorization header of the Basic scheme, decoded here rather than
// by the HTTP library, which cuts a password at a NUL byte before anyone can check it. None for
// any other scheme, base64 that is not whole and canonical, no colon, or a NUL byte in the user or
// the password: a request that sends one is refused, not trimmed.
std::optional<TCredentials> BasicCredentials(std::string_view header);
