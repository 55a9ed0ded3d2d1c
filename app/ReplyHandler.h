// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/Controls.h"
#include "protocol/LinkExchange.h"
#include "protocol/ReplyRecords.h"

// Shows the last datagram's sender and records in the window, then reports the last send.
// Runs on the window thread while the worker waits in its hand-off.
void ReplyHandler(TLinkExchange& exchange, IMainView& view, ITemperatureSink& temperatures);

// Shows one record in the window's fields, as a reply's walk does.
void ApplyRecord(const TReplyRecord& record, IMainView& view, ITemperatureSink& temperatures);
