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

// The same walk for callers that report what they read as fact (the fleet, the listings, the
// exporter): a record the datagram does not hold to its last byte yields no value and ends the
// walk, and the reply is marked as cut short rather than filled up with zeros.
struct TWholeReply {
  std::vector<TReplyRecord> Records;  // every record held in full, in order
  bool CutShort = false;
};
TWholeReply DecodeWholeReply(std::span<const std::uint8_t> datagram);
