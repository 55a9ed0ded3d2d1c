// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/FieldValues.h"

#include "net/Ipv4Address.h"
#include "protocol/Commands.h"
#include "protocol/Conversions.h"

#include <QRegularExpression>

namespace {

// StrToInt raises EConvertError first for a text that is no integer. Only a number reaches the
// range test, so "$100" as a byte reads as 256 and is refused with the text as given.
std::int32_t RangedValue(const QString& text, std::int32_t maximum, const char* what) {
  const std::int32_t value = StrToInt(text);
  if (value < 0 || value > maximum)
    throw EVelmoraError(QStringLiteral("'%1' is not a valid %2: it must lie between 0 and %3")
                            .arg(text, QLatin1String(what))
                            .arg(maximum));
  return value;
}

TIpv4Bytes Octets(TIpv4Address address) {
  const std::uint32_t v = address.HostOrder();
  // Host order puts the first octet in the top byte: 0xC0A80102 gives {192, 168, 1, 2}.
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

}  // namespace

std::uint8_t ByteValue(const QString& text) {
  // The range test leaves nothing for the cast to cut off.
  return static_cast<std::uint8_t>(RangedValue(text, kByteValueMaximum, "one-byte value"));
}

std::uint16_t PortValue(const QString& text) {
  return static_cast<std::uint16_t>(RangedValue(text, kPortValueMaximum, "port"));
}

TMacBytes MacValue(const QString& text) {
  const auto mac = MacTextToBytes(text);
  if (!mac)
    throw EVelmoraError(
        QStringLiteral("'%1' is not a valid MAC address: it needs exactly twelve hexadecimal digits").arg(text));
  return *mac;
}

QByteArray ServerNameBytes(const QString& name) {
  // The length is counted in characters, and each accepted character becomes exactly one byte, so
  // the same limit holds for the bytes.
  if (name.size() > kMaxServerNameLength)
    throw EVelmoraError(QStringLiteral("The server name has %1 characters; at most %2 fit in a frame")
                            .arg(name.size())
                            .arg(kMaxServerNameLength));
  QByteArray bytes;
  for (const QChar c : name) {
    // Characters up to 0xFF pass as their code value: "é" (0xE9) becomes the byte 0xE9, while "€"
    // is refused.
    if (c.unicode() > 0xFF)
      throw EVelmoraError(
          QStringLiteral("The server name '%1' holds a character that cannot be sent as one byte").arg(name));
    bytes.append(static_cast<char>(c.unicode()));
  }
  return bytes;
}

TIpv4Bytes AddressValue(const QString& text, const char* what) {
  const auto read = ReadDottedAddress(text);
  if (const auto* address = std::get_if<TIpv4Address>(&read)) return Octets(*address);
  const TDottedFault& fault = std::get<TDottedFault>(read);
  const QLatin1String name(what);
  switch (fault.Kind) {
    case TDottedFault::TKind::Parts:
      throw EVelmoraError(
          QStringLiteral("'%1' is not a valid %2: it needs four numbers separated by dots").arg(text, name));
    case TDottedFault::TKind::NotDecimal:
      throw EVelmoraError(
          QStringLiteral("'%1' is not written in decimal: a %2 is four decimal numbers separated by dots")
              .arg(text, name));
    case TDottedFault::TKind::LeadingZero:
      throw EVelmoraError(QStringLiteral("'%1' in the %2 '%3' has a leading zero, which some programs read as octal")
                              .arg(fault.Part, name, text));
    // TooLarge leaves the switch and reaches the octet-range message below.
    case TDottedFault::TKind::TooLarge:
      break;
  }
  throw EVelmoraError(QStringLiteral("'%1' is not a valid octet of the %2 '%3': it must lie between 0 and 255")
                          .arg(fault.Part, name, text));
}

std::variant<TIpv4Bytes, QByteArray> ServerValue(const QString& text, bool byName) {
  if (byName) return ServerNameBytes(text);
  if (const auto address = ParseDottedAddress(text)) return Octets(*address);
  // Four parts that each begin like a number: meant as an address, so it is not sent as a name.
  static const QRegularExpression numberLike(QStringLiteral("^[0-9$][^.]*(\\.[0-9$][^.]*){3}$"));
  static const QRegularExpression decimal(QStringLiteral("^[0-9]+(\\.[0-9]+){3}$"));
  if (numberLike.match(text).hasMatch()) {
    // AddressValue is called here only for the message it raises.
    if (decimal.match(text).hasMatch()) AddressValue(text, "server address");  // raises the octet's fault
    throw EVelmoraError(QStringLiteral("'%1' is neither an address in decimal nor a host name").arg(text));
  }
  return ServerNameBytes(text);
}
