// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/FieldValues.h"

#include "protocol/Commands.h"
#include "protocol/Conversions.h"

#include <QStringList>

namespace {

std::int32_t RangedValue(const QString& text, std::int32_t maximum, const char* what) {
  const std::int32_t value = StrToInt(text);
  if (value < 0 || value > maximum)
    throw EVelmoraError(QStringLiteral("'%1' is not a valid %2: it must lie between 0 and %3")
                            .arg(text, QLatin1String(what))
                            .arg(maximum));
  return value;
}

}  // namespace

std::uint8_t ByteValue(const QString& text) {
  return static_cast<std::uint8_t>(RangedValue(text, 255, "one-byte value"));
}

std::uint16_t PortValue(const QString& text) { return static_cast<std::uint16_t>(RangedValue(text, 65535, "port")); }

TMacBytes MacValue(const QString& text) {
  const auto mac = MacTextToBytes(text);
  if (!mac)
    throw EVelmoraError(
        QStringLiteral("'%1' is not a valid MAC address: it needs exactly twelve hexadecimal digits").arg(text));
  return *mac;
}

QByteArray ServerNameBytes(const QString& name) {
  if (name.size() > kMaxServerNameLength)
    throw EVelmoraError(QStringLiteral("The server name has %1 characters; at most %2 fit in a frame")
                            .arg(name.size())
                            .arg(kMaxServerNameLength));
  QByteArray bytes;
  for (const QChar c : name) {
    if (c.unicode() > 0xFF)
      throw EVelmoraError(
          QStringLiteral("The server name '%1' holds a character that cannot be sent as one byte").arg(name));
    bytes.append(static_cast<char>(c.unicode()));
  }
  return bytes;
}

TIpv4Bytes AddressValue(const QString& text, const char* what) {
  const QStringList parts = text.split('.');
  if (parts.size() != 4)
    throw EVelmoraError(QStringLiteral("'%1' is not a valid %2: it needs four numbers separated by dots")
                            .arg(text, QLatin1String(what)));
  TIpv4Bytes address{};
  for (std::size_t i = 0; i < 4; ++i) address[i] = ByteValue(parts[qsizetype(i)]);
  return address;
}

bool IsDottedAddress(const QString& text) {
  const QStringList parts = text.split('.');
  if (parts.size() != 4) return false;
  for (const QString& part : parts) {
    bool ok = false;
    const int value = part.toInt(&ok);
    if (!ok || value < 0 || value > 255 || part.isEmpty()) return false;
  }
  return true;
}
