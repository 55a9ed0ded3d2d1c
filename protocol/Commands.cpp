// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Commands.h"

#include "protocol/Conversions.h"

namespace {

// Builds a frame as the two CommandMagic bytes, then the code byte, then the fields in the order
// they are appended.
class TFrameBytes {
 public:
  explicit TFrameBytes(TCommandCode code) : Frame{CommandMagic[0], CommandMagic[1], code} {}

  void Append(std::uint8_t byte) { Frame.push_back(byte); }
  template <std::size_t N>
  void Append(const std::array<std::uint8_t, N>& bytes) {
    Frame.insert(Frame.end(), bytes.begin(), bytes.end());
  }
  // Ports go low byte first: 8080 (0x1F90) is appended as 0x90, then 0x1F.
  void AppendPort(std::uint16_t port) {
    Append(static_cast<std::uint8_t>(port & 0xFF));
    Append(static_cast<std::uint8_t>(port >> 8));
  }
  TFrame Take() {
    // Only a name that skipped its check could get here; the slot must never overflow.
    if (Frame.size() > kCommandBufferSize) throw EVelmoraError(QStringLiteral("The command frame is too long"));
    return std::move(Frame);
  }

 private:
  TFrame Frame;
};

TFrame Encode(const TSetParams& c) {
  TFrameBytes frame(ccSetParams);
  frame.Append(c.Address);
  frame.Append(c.Gateway);
  frame.Append(c.Mask);
  return frame.Take();
}

TFrame Encode(const TSetHostPort& c) {
  TFrameBytes frame(ccSetHostPort);
  frame.AppendPort(c.Port);
  return frame.Take();
}

TFrame Encode(const TSetServer& c) {
  TFrameBytes frame(ccSetServer);
  // By name: the kind byte, a one-byte length, then the bytes, so a name of L bytes gives 2 + 1 +
  // 1 + 1 + L + 2 = 7 + L bytes with the port. By address: the kind byte and four octets.
  if (const auto* name = std::get_if<QByteArray>(&c.Server)) {
    frame.Append(sakHostName);
    frame.Append(static_cast<std::uint8_t>(name->size()));
    for (const char byte : *name) frame.Append(static_cast<std::uint8_t>(byte));
  } else {
    frame.Append(sakIpAddress);
    frame.Append(std::get<TIpv4Bytes>(c.Server));
  }
  frame.AppendPort(c.Port);
  return frame.Take();
}

TFrame Encode(const TSetMac& c) {
  TFrameBytes frame(ccSetMac);
  frame.Append(c.Mac);
  return frame.Take();
}

TFrame Encode(const TSetInterval& c) {
  TFrameBytes frame(ccSetInterval);
  frame.Append(c.Minutes);
  return frame.Take();
}

// Commands without fields are just the magic and the code: three bytes.
TFrame Encode(const TApplyRestart&) { return TFrameBytes(ccApplyRestart).Take(); }
TFrame Encode(const TFindDevice&) { return TFrameBytes(ccFindDevice).Take(); }
TFrame Encode(const TReadTemperatures&) { return TFrameBytes(ccReadTemperatures).Take(); }

}  // namespace

TFrame EncodeCommand(const TCommand& command) {
  // The generic lambda picks the Encode overload for whichever alternative the variant holds; an
  // alternative with no overload does not compile.
  return std::visit([](const auto& c) { return Encode(c); }, command);
}
