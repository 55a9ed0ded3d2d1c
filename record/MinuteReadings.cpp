// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/MinuteReadings.h"

namespace {

// Seven bits go into each byte, low bits first, with the high bit set on every byte but the last.
// 300 becomes 0xAC 0x02.
void PutVarint(QByteArray& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.append(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.append(static_cast<char>(value));
}

// This maps 0, -1, 1, -2 to 0, 1, 2, 3, so small values of either sign encode in one byte.
std::uint64_t ZigZag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t UnZigZag(std::uint64_t value) {
  return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

// Keys hold 56 bits: six MAC bytes and one sensor byte.
constexpr std::uint64_t kMaxKey = (std::uint64_t{1} << 56) - 1;

}  // namespace

// The MAC bytes come first, high to low, with the sensor as the low byte. Sorting by key therefore
// groups each device's sensors together.
std::uint64_t SensorKey(const TRecordMac& mac, std::uint8_t sensor) {
  std::uint64_t key = 0;
  for (const std::uint8_t byte : mac) key = key << 8 | byte;
  return key << 8 | sensor;
}

// The sensor byte is dropped and the six bytes above it are returned.
TRecordMac KeyMac(std::uint64_t key) {
  TRecordMac mac{};
  key >>= 8;
  for (int i = 5; i >= 0; --i, key >>= 8) mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(key & 0xff);
  return mac;
}

void TSensorMinute::Add(std::int16_t sixteenths) {
  if (Count == 0 || sixteenths < Least) Least = sixteenths;
  if (Count == 0 || sixteenths > Greatest) Greatest = sixteenths;
  ++Count;
  Sum += sixteenths;
}

// Each entry is five varints: the key's step from the last key, the count, the zigzagged least,
// the spread and the sum above count × least. Readings 400 and 402 give 2, 400, 2 and 2. Next
// rejects a zero step after the first entry, so keys must rise strictly.
QByteArray EncodeMinuteReadings(std::span<const TSensorMinute> entries) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(entries.size() * 8));
  std::uint64_t last = 0;
  for (const TSensorMinute& entry : entries) {
    PutVarint(out, entry.Key - last);
    last = entry.Key;
    PutVarint(out, entry.Count);
    PutVarint(out, ZigZag(entry.Least));
    PutVarint(out, static_cast<std::uint64_t>(entry.Greatest - entry.Least));
    PutVarint(out, static_cast<std::uint64_t>(entry.Sum - std::int64_t{entry.Count} * entry.Least));
  }
  return out;
}

bool TMinuteReadingsReader::LongVarint(std::uint64_t& value) {
  value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (At == End) return false;
    const unsigned char byte = *At++;
    // A last byte of zero would be a longer spelling of a shorter number.
    if (shift > 0 && byte == 0) return false;
    value |= std::uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool TMinuteReadingsReader::Next(TSensorMinute& entry) {
  if (Broken || At == End) return false;
  std::uint64_t step, count, least, spread, excess;
  // This is set before parsing, so any early return stops the reader for good. Only a fully valid
  // entry clears it.
  Broken = true;
  if (!Varint(step) || !Varint(count) || !Varint(least) || !Varint(spread) || !Varint(excess)) return false;
  // A zero step is allowed only for the first key. The key cannot pass 56 bits, and the count must
  // be nonzero and fit 32 bits.
  if ((step == 0 && !First) || step > kMaxKey - LastKey || count == 0 || count > UINT32_MAX) return false;
  const std::int64_t low = UnZigZag(least);
  // Both the least and least plus spread must fit in int16.
  if (low < INT16_MIN || low > INT16_MAX || spread > static_cast<std::uint64_t>(INT16_MAX - low)) return false;
  // The greatest lies `spread` above the least and every other reading between them.
  if (excess > count * spread || excess < spread || (count == 1 && spread != 0)) return false;
  // The reader's state changes only after every check has passed.
  LastKey += step;
  First = false;
  entry.Key = LastKey;
  entry.Count = static_cast<std::uint32_t>(count);
  entry.Least = static_cast<std::int16_t>(low);
  entry.Greatest = static_cast<std::int16_t>(low + static_cast<std::int64_t>(spread));
  entry.Sum = static_cast<std::int64_t>(count) * low + static_cast<std::int64_t>(excess);
  Broken = false;
  return true;
}
