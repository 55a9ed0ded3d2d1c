// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/ReplyDecoder.h"

#include "net/Ipv4Address.h"
#include "protocol/Commands.h"
#include "protocol/WireFormat.h"

#include <iterator>

namespace {

// A network record's DHCP byte counts as on only when it equals this value; any other byte reads
// as off.
constexpr std::uint8_t kDhcpOn = 0xAE;
// The walk's cursor starts here, so the header's bytes, the reply magic among them, are never read
// as records.
constexpr int kHeaderSize = 4;

// Reads a datagram by offset; bytes past its end read as zero.
class TReplyBytes {
 public:
  explicit TReplyBytes(std::span<const std::uint8_t> datagram) : Datagram(datagram) {}

  // An offset that is negative or past the end reads as zero. Every reader below can therefore run
  // over the datagram without checks of its own, and a record that is cut short decodes with a
  // zero-filled tail.
  std::uint8_t Byte(int offset) const {
    return offset >= 0 && static_cast<std::size_t>(offset) < Datagram.size() ? Datagram[std::size_t(offset)] : 0;
  }
  // Low byte first: bytes 0xAE, 0x08 give 0x08AE = 2222.
  std::uint16_t Port(int offset) const { return static_cast<std::uint16_t>(Byte(offset) | Byte(offset + 1) << 8); }
  TIpv4Bytes Address(int offset) const { return {Byte(offset), Byte(offset + 1), Byte(offset + 2), Byte(offset + 3)}; }
  // Single-byte characters, cut before the first zero byte.
  QString Chars(int offset, int count) const {
    QString text;
    // Each byte becomes the QChar of that code point, so values above 127 come out as Latin-1
    // characters.
    for (int i = 0; i < count && Byte(offset + i) != 0; ++i) text += QChar(Byte(offset + i));
    return text;
  }
  int Size() const { return static_cast<int>(Datagram.size()); }

 private:
  std::span<const std::uint8_t> Datagram;
};

// `at` is the offset of the record's code byte in each of these.

TReplyRecord Network(const TReplyBytes& r, int at) {
  // Address at +1, gateway at +5, mask at +9, DNS at +13 and the DHCP byte at +17. With the code
  // byte that is 18 bytes, the length that the rule table gives.
  return TNetworkRecord{r.Address(at + 1), r.Address(at + 5), r.Address(at + 9), r.Address(at + 13),
                        r.Byte(at + 17) == kDhcpOn};
}

// The byte after the code picks the form. Only sakHostName means by name, and any other value
// means by address.
bool ServerByName(const TReplyBytes& r, int at) { return r.Byte(at + 1) == sakHostName; }

// The name length is at +2 and the port at +3. From +5 come either the name or four address bytes,
// then the interval byte and the host port. A name of 2 characters puts the interval at +7 and the
// host port at +8, which gives a length of 10 = 8 + 2.
TReplyRecord Server(const TReplyBytes& r, int at) {
  TServerRecord server;
  server.ByName = ServerByName(r, at);
  server.Port = r.Port(at + 3);
  int next = at + 5;
  if (server.ByName) {
    const int nameLength = r.Byte(at + 2);
    server.Name = r.Chars(next, nameLength);
    // The cursor skips the full stated length even when Chars stopped early at a zero byte, so the
    // fields after the name stay in place.
    next += nameLength;
  } else {
    server.Address = r.Address(next);
    next += 4;
  }
  server.IntervalMinutes = r.Byte(next);
  server.HostPort = r.Port(next + 1);
  return server;
}

TReplyRecord Mac(const TReplyBytes& r, int at) {
  TMacRecord mac;
  for (int i = 0; i < 6; ++i) mac.Mac[std::size_t(i)] = r.Byte(at + 1 + i);
  return mac;
}

TReplyRecord Temperatures(const TReplyBytes& r, int at) {
  TTemperatureRecord record;
  // Each sample takes two bytes, which matches the rule length of 2 + 2 * count. A count of 255
  // would reach 512 bytes, so the walk's reach check ends such a record first.
  const int count = r.Byte(at + 1);
  record.Samples.reserve(std::size_t(count));
  for (int i = 0; i < count; ++i) record.Samples.push_back({r.Byte(at + 2 + 2 * i), r.Byte(at + 3 + 2 * i)});
  return record;
}

// Each record code once: its length (code byte included) and how its value is read.
struct TRecordRule {
  std::uint8_t Code;
  // Computed from the bytes at `at`, because server and temperature records carry their own sizes.
  int (*Length)(const TReplyBytes&, int at);
  TReplyRecord (*Decode)(const TReplyBytes&, int at);
};

// A length that is the same whatever the bytes say.
template <int N>
int Fixed(const TReplyBytes&, int) {
  return N;
}

// RuleFor searches this table in order by code. The static_assert below keeps it to exactly one
// entry per assigned code.
constexpr TRecordRule kRecordRules[] = {
    {rcNetwork, Fixed<18>, Network},
    {rcHostPort, Fixed<3>,
     [](const TReplyBytes& r, int at) -> TReplyRecord { return THostPortRecord{r.Port(at + 1)}; }},
    {rcServer, [](const TReplyBytes& r, int at) { return ServerByName(r, at) ? 8 + r.Byte(at + 2) : 12; }, Server},
    {rcMac, Fixed<7>, Mac},
    {rcInterval, Fixed<2>,
     [](const TReplyBytes& r, int at) -> TReplyRecord { return TIntervalRecord{r.Byte(at + 1)}; }},
    {rcFirmware, Fixed<5>,
     [](const TReplyBytes& r, int at) -> TReplyRecord { return TFirmwareRecord{r.Chars(at + 1, 4)}; }},
    {rcTemperatures, [](const TReplyBytes& r, int at) { return 2 + 2 * r.Byte(at + 1); }, Temperatures},
};

constexpr bool HasRule(std::uint8_t code) {
  for (const TRecordRule& rule : kRecordRules)
    if (rule.Code == code) return true;
  return false;
}

// Every assigned code must find a rule, and the counts must be equal. Together these leave no room
// for a duplicate rule or for a rule whose code lies outside the list.
constexpr bool EveryAssignedCodeHasItsRule() {
  for (const TRecordCode code : kAssignedRecordCodes)
    if (!HasRule(code)) return false;
  return std::size(kRecordRules) == kAssignedRecordCodes.size();
}
static_assert(EveryAssignedCodeHasItsRule(), "kRecordRules holds one rule for each code in kAssignedRecordCodes");

// The device's rule for a code it has not assigned: the code byte alone, skipped. Only a code
// outside kAssignedRecordCodes gets it, since every assigned one has a rule of its own.
constexpr TRecordRule kUnassigned{
    0, Fixed<1>, [](const TReplyBytes& r, int at) -> TReplyRecord { return TUnassignedRecord{r.Byte(at)}; }};

// Any code without a rule, zero included, gets kUnassigned. Its length of 1 moves the cursor by
// one byte.
const TRecordRule& RuleFor(std::uint8_t code) {
  for (const TRecordRule& rule : kRecordRules)
    if (rule.Code == code) return rule;
  return kUnassigned;
}

}  // namespace

QString DottedText(const TIpv4Bytes& address) { return TIpv4Address::FromOctets(address).Text(); }

bool HasReplyMagic(std::span<const std::uint8_t> datagram) {
  // A datagram shorter than two bytes never has the magic.
  return datagram.size() >= 2 && datagram[0] == ReplyMagic[0] && datagram[1] == ReplyMagic[1];
}

namespace {

// The one walk; `whole` stops at the first record that runs past the datagram's end.
TWholeReply Walk(std::span<const std::uint8_t> datagram, bool whole) {
  const TReplyBytes reply(datagram);
  TWholeReply result;
  // Records are read only at offsets below both the datagram's size and the one-byte reach.
  for (int cursor = kHeaderSize; cursor < reply.Size() && cursor < kCursorReach;) {
    const TRecordRule& rule = RuleFor(reply.Byte(cursor));
    const int length = rule.Length(reply, cursor);
    // Only the whole walk stops here. The plain walk goes on and decodes the record from
    // zero-filled bytes.
    if (whole && cursor + length > reply.Size()) {
      result.CutShort = true;
      break;
    }
    // In both walks, a record ending past offset 256 is dropped without setting CutShort. From
    // cursor 250, an 18-byte network record would end at 268 and ends the walk.
    if (cursor + length > kCursorReach) break;
    result.Records.push_back(rule.Decode(reply, cursor));
    // Every rule's length is at least 1, so the cursor always moves and the loop ends.
    cursor += length;
  }
  return result;
}

}  // namespace

// Here CutShort is always false, so nothing is lost by dropping it.
std::vector<TReplyRecord> DecodeReply(std::span<const std::uint8_t> datagram) { return Walk(datagram, false).Records; }

TWholeReply DecodeWholeReply(std::span<const std::uint8_t> datagram) { return Walk(datagram, true); }
