// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Ipv4Address.h"

#include <arpa/inet.h>

QString TIpv4Address::Text() const {
  return QStringLiteral("%1.%2.%3.%4")
      .arg(Value >> 24)
      .arg(Value >> 16 & 0xFF)
      .arg(Value >> 8 & 0xFF)
      .arg(Value & 0xFF);
}

sockaddr_in TUdpEndpoint::SocketAddress() const {
  sockaddr_in endpoint{};
  endpoint.sin_family = AF_INET;
  endpoint.sin_port = htons(Port);
  endpoint.sin_addr = Address.Network();
  return endpoint;
}

TUdpEndpoint TUdpEndpoint::FromSocketAddress(const sockaddr_in& address) {
  return {TIpv4Address::FromNetwork(address.sin_addr), ntohs(address.sin_port)};
}

std::optional<TIpv4Address> ParseDottedAddress(const QString& text) {
  in_addr address{};
  if (::inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1) return std::nullopt;
  return TIpv4Address::FromNetwork(address);
}

QString Ipv4Text(const in_addr& address) { return TIpv4Address::FromNetwork(address).Text(); }

in_addr ParseInetAddr(const QString& text) {
  in_addr address{};
  // A NUL inside the text would hide what follows it from inet_addr.
  address.s_addr = text.contains(QChar(0)) ? INADDR_NONE : inet_addr(text.toLatin1().constData());
  return address;
}
