// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/Commands.h"
#include "protocol/LinkExchange.h"

// Writes a command's frame into the shared slot and queues a copy for the worker. Raises
// EVelmoraError, and queues nothing, when the link is not running or its queue is full.
void SubmitCommand(TLinkExchange& exchange, const TCommand& command);
