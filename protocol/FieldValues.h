// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// The checks that a setting's text must pass before it is sent, shared by the window's
// buttons and the command line. Each returns the value, or raises EVelmoraError (EConvertError
// for a text that is no integer) with the message the window shows.

std::uint8_t ByteValue(const QString& text);
std::uint16_t PortValue(const QString& text);
TMacBytes MacValue(const QString& text);
// Four decimal numbers separated by dots, each checked as the window's octet fields are;
// `what` names the value in the message ("device address", "gateway").
TIpv4Bytes AddressValue(const QString& text, const char* what);
// Whether the text is written as an address (four numbers 0..255 separated by dots), which
// decides how a server is sent.
bool IsDottedAddress(const QString& text);
// The name as the bytes that go on the wire: at most kMaxServerNameLength, one byte each.
QByteArray ServerNameBytes(const QString& name);
