// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"

#include <cstdint>
#include <span>
#include <vector>

// The walk's cursor is one byte wide: nothing beyond this offset is ever read as a record.
inline constexpr int kCursorReach = 256;

// Whether a datagram begins with ReplyMagic, the mark of a reply worth walking.
bool HasReplyMagic(std::span<const std::uint8_t> datagram);

// The records of a reply, in order. The walk starts after the four-byte header and reads
// zeros past the datagram's end; a record that the one-byte cursor cannot address to its
// end ends the walk unread. Any byte sequence is safe to pass.
std::vector<TReplyRecord> DecodeReply(std::span<const std::uint8_t> datagram);
