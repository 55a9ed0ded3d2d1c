// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/HttpOptions.h"

std::string ListenText(const TListenAddress& address) {
  const bool v6 = address.Host.find(':') != std::string::npos;
  return (v6 ? "[" + address.Host + "]" : address.Host) + ":" + std::to_string(address.Port);
}
