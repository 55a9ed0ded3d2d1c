// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <netinet/in.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <variant>

// An IPv4 address. It holds one byte order, the host's, and meets the socket calls' network
// order only in FromNetwork and Network; no raw number converts to it, so an address cannot be
// handed over in the wrong order without a compile error.
class TIpv4Address {
 public:
  constexpr TIpv4Address() = default;

  static constexpr TIpv4Address FromHostOrder(std::uint32_t value) { return TIpv4Address(value); }
  static TIpv4Address FromNetwork(const in_addr& address) { return TIpv4Address(ntohl(address.s_addr)); }
  // The four bytes as they are written, most significant first.
  static constexpr TIpv4Address FromOctets(const std::array<std::uint8_t, 4>& octets) {
    return TIpv4Address(std::uint32_t(octets[0]) << 24 | std::uint32_t(octets[1]) << 16 |
                        std::uint32_t(octets[2]) << 8 | octets[3]);
  }
  static constexpr TIpv4Address Broadcast() { return TIpv4Address(0xFFFFFFFFu); }

  constexpr std::uint32_t HostOrder() const { return Value; }
  in_addr Network() const {
    in_addr address{};
    address.s_addr = htonl(Value);
    return address;
  }
  // Dotted decimal, "192.168.1.10".
  QString Text() const;

  friend constexpr auto operator<=>(TIpv4Address, TIpv4Address) = default;

 private:
  explicit constexpr TIpv4Address(std::uint32_t hostOrder) : Value(hostOrder) {}

  std::uint32_t Value = 0;
};

// A UDP endpoint in host order; the socket address is made only for the socket call.
struct TUdpEndpoint {
  TIpv4Address Address;
  std::uint16_t Port = 0;

  sockaddr_in SocketAddress() const;
  static TUdpEndpoint FromSocketAddress(const sockaddr_in& address);
};

// Why a text is not a dotted address, and which of its parts is at fault.
struct TDottedFault {
  enum class TKind {
    Parts,        // not four parts separated by dots
    NotDecimal,   // a part that is not plain decimal digits (a sign, a blank, hexadecimal, empty)
    LeadingZero,  // "010": some readers take it for octal, so it is refused rather than guessed
    TooLarge,     // more than 255
  };
  TKind Kind = TKind::Parts;
  QString Part;  // the part at fault; empty for Parts
};

// The one reading of an address that a person writes (options, plans, set values, listen
// addresses): four decimal numbers from 0 to 255 separated by dots, with no sign, blank, leading
// zero, hexadecimal or short form. The address, or what is wrong with the text.
std::variant<TIpv4Address, TDottedFault> ReadDottedAddress(const QString& text);
// The same, for a caller that needs no reason: none for a text that is not such an address.
std::optional<TIpv4Address> ParseDottedAddress(const QString& text);

// Dotted-decimal text of an address held in network byte order.
QString Ipv4Text(const in_addr& address);

// The window's own, deliberately different reading of the device-address octets: what inet_addr
// gives for a text, so octal and hexadecimal parts and fewer than four parts are accepted, and a
// text that does not parse gives 255.255.255.255 (to which a unicast cannot go). Only the
// window's link reads an address this way; every other text goes through ReadDottedAddress.
in_addr ParseInetAddr(const QString& text);
