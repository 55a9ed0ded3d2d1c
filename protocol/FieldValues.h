// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

// The checks that a setting's text must pass before it is sent, shared by the window's
// buttons, the command line and the plans. Each returns the value, or raises EVelmoraError
// (EConvertError for a text that is no integer) with the message the window shows.

// The largest value each numeric check takes; none takes less than 0. What offers these settings
// elsewhere (Home Assistant's number entities) reads its bounds from here.
inline constexpr std::int32_t kByteValueMaximum = 255;
inline constexpr std::int32_t kPortValueMaximum = 65535;

std::uint8_t ByteValue(const QString& text);
std::uint16_t PortValue(const QString& text);
// Twelve hexadecimal digits, or six pairs joined by colons or dashes (MacTextToBytes).
TMacBytes MacValue(const QString& text);
// A dotted address as ReadDottedAddress reads it; `what` names the value in the message
// ("device address", "gateway"), so that a bad octet says whose it is.
TIpv4Bytes AddressValue(const QString& text, const char* what);
// The name as the bytes that go on the wire: at most kMaxServerNameLength, one byte each.
QByteArray ServerNameBytes(const QString& name);
// A server as it is sent: by name when `byName`, else by address when the text is a dotted
// address, and by name otherwise. A text written like an address that is none (10.0.0.256,
// 10.0.0.$1F) is refused rather than sent as a name.
std::variant<TIpv4Bytes, QByteArray> ServerValue(const QString& text, bool byName);
