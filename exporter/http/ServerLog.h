// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// A line of the HTTP library's log as an operator should read it: the error page the library
// quotes cut away (the status before it says enough), no line end, and a failed TLS handshake, which
// a client speaking plain HTTP to the TLS port causes, said in words one can act on.
std::string ServerLogLine(std::string_view line, bool tls);
