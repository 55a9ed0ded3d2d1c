// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A minute's readings of every device in one compact blob: per device and sensor the count,
// least, greatest and sum of the readings in the device's own sixteenths of a degree. Entries go
// in ascending order of (MAC, sensor), each as variable-length integers: the step from the
// previous key, the count, the least (zigzag), the greatest above the least, and the sum above
// count times the least. One set of readings has one encoding, so the seal covers the blob as
// it lies.

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

using TRecordMac = std::array<std::uint8_t, 6>;

// A MAC and a sensor as one ordered number: the MAC's 48 bits, then the sensor's 8.
std::uint64_t SensorKey(const TRecordMac& mac, std::uint8_t sensor);
TRecordMac KeyMac(std::uint64_t key);
inline std::uint8_t KeySensor(std::uint64_t key) { return static_cast<std::uint8_t>(key & 0xff); }

struct TSensorMinute {
  std::uint64_t Key = 0;
  std::uint32_t Count = 0;
  std::int16_t Least = 0;  // sixteenths of a degree Celsius
  std::int16_t Greatest = 0;
  std::int64_t Sum = 0;

  void Add(std::int16_t sixteenths);
};

// `entries` in strictly ascending Key order, each with a count of at least 1.
QByteArray EncodeMinuteReadings(std::span<const TSensorMinute> entries);

// Walks a blob entry by entry. A blob that is not an encoding EncodeMinuteReadings could have
// made (cut short, out of order, values that contradict each other) stops it with Failed().
class TMinuteReadingsReader {
 public:
  TMinuteReadingsReader(const unsigned char* data, std::size_t size) : At(data), End(data + size) {}
  bool Next(TSensorMinute& entry);
  bool Failed() const { return Broken; }

 private:
  bool Varint(std::uint64_t& value) {
    // Most numbers here fit in one byte.
    if (At != End && *At < 0x80) {
      value = *At++;
      return true;
    }
    return LongVarint(value);
  }
  bool LongVarint(std::uint64_t& value);

  const unsigned char* At;
  const unsigned char* End;
  std::uint64_t LastKey = 0;
  bool First = true;
  bool Broken = false;
};
