// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/FleetDevice.h"

#include "protocol/ReplyDecoder.h"

// The kept bytes are decoded again on every call; nothing decoded is kept.
std::vector<TReplyRecord> TStoredRecords::Records() const { return DecodeWholeReply(Bytes).Records; }
