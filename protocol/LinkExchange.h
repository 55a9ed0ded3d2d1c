// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"
#include "protocol/CommandQueue.h"
#include "protocol/WakeEvent.h"
#include "protocol/WireFormat.h"

#include <QString>

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

// A text that one thread writes while another reads it.
class TGuardedText {
 public:
  explicit TGuardedText(QString text = {}) : Value(std::move(text)) {}
  QString Get() const {
    std::lock_guard lock(Mutex);
    return Value;
  }
  void Set(const QString& text) {
    std::lock_guard lock(Mutex);
    Value = text;
  }

 private:
  mutable std::mutex Mutex;
  QString Value;
};

// The state that the window and the link worker share; only the window's command builders and
// its link read or write it (frames themselves are values: protocol/Commands.h). The worker is
// woken through WakeEvent; a frame reaches it as a whole copy in PendingFrames.
struct TLinkExchange {
  std::array<std::uint8_t, kCommandBufferSize> CommandBuffer{};
  std::uint8_t CommandLength = 0;
  std::array<std::uint8_t, kReplyBufferSize> ReplyBuffer{};
  std::int32_t ReplyLength = 0;
  std::int32_t SentCount = 0;
  std::uint8_t AwaitingReply = 0;
  std::uint8_t DeviceKnown = 0;
  sockaddr_in DeviceAddress{};
  QString DeviceIpText = QStringLiteral("123.456.789.000");
  TGuardedText LocalIpText;
  QString HostPortText;
  std::unique_ptr<TWakeEvent> WakeEvent;
  TCommandQueue PendingFrames;
};

// Whether the reply buffer begins with ReplyMagic: the worker's test for a hand-off, which
// also tells a reply hand-off from a send hand-off while it runs.
inline bool HoldsReply(const TLinkExchange& exchange) {
  return exchange.ReplyBuffer[0] == ReplyMagic[0] && exchange.ReplyBuffer[1] == ReplyMagic[1];
}
