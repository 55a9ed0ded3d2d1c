// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Ipv4Address.h"

#include <QStringList>

#include <arpa/inet.h>

#include <algorithm>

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

std::variant<TIpv4Address, TDottedFault> ReadDottedAddress(const QString& text) {
  using K = TDottedFault::TKind;
  const QStringList parts = text.split(QLatin1Char('.'));
  if (parts.size() != 4) return TDottedFault{K::Parts, {}};
  std::uint32_t value = 0;
  for (const QString& part : parts) {
    const bool digits = !part.isEmpty() && std::all_of(part.begin(), part.end(), [](QChar c) {
      return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    if (!digits) return TDottedFault{K::NotDecimal, part};
    if (part.size() > 1 && part.front() == QLatin1Char('0')) return TDottedFault{K::LeadingZero, part};
    // At most three digits reach here unless the part is too large anyway.
    if (part.size() > 3 || part.toUInt() > 255) return TDottedFault{K::TooLarge, part};
    value = value << 8 | part.toUInt();
  }
  return TIpv4Address::FromHostOrder(value);
}

std::optional<TIpv4Address> ParseDottedAddress(const QString& text) {
  const auto read = ReadDottedAddress(text);
  if (const auto* address = std::get_if<TIpv4Address>(&read)) return *address;
  return std::nullopt;
}

QString Ipv4Text(const in_addr& address) { return TIpv4Address::FromNetwork(address).Text(); }

in_addr ParseInetAddr(const QString& text) {
  in_addr address{};
  // A NUL inside the text would hide what follows it from inet_addr.
  address.s_addr = text.contains(QChar(0)) ? INADDR_NONE : inet_addr(text.toLatin1().constData());
  return address;
}
