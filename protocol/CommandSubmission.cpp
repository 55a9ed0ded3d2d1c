// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/CommandSubmission.h"

#include "protocol/Conversions.h"

#include <algorithm>

void SubmitCommand(TLinkExchange& exchange, const TCommand& command) {
  // Encoding comes first, so a frame that Take refuses raises before the shared slot or the queue
  // is touched.
  const TFrame frame = EncodeCommand(command);
  if (!exchange.WakeEvent) throw EVelmoraError(QStringLiteral("The device link is not running; nothing was sent"));
  // Take refuses any frame longer than kCommandBufferSize, so this copy stays inside the slot.
  std::copy(frame.begin(), frame.end(), exchange.CommandBuffer.begin());
  exchange.CommandLength = static_cast<std::uint8_t>(frame.size());
  // The queue keeps its own copy of the frame, so a later command rewriting the slot leaves this
  // one intact.
  if (!exchange.PendingFrames.Push(frame, *exchange.WakeEvent))
    throw EVelmoraError(QStringLiteral("Too many commands are waiting for the device; this one was not sent"));
}
