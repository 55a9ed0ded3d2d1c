// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

// A reply's records as values, one type per record code. Nothing here knows the window.

using TIpv4Bytes = std::array<std::uint8_t, 4>;
using TMacBytes = std::array<std::uint8_t, 6>;
// Two raw bytes of one temperature sample, as they stand in the reply.
using TRawSample = std::array<std::uint8_t, 2>;

enum TRecordCode : std::uint8_t {
  rcNetwork = 1,
  rcHostPort = 2,
  rcServer = 3,
  rcMac = 4,
  rcInterval = 5,
  rcFirmware = 7,
  rcTemperatures = 9,
};

struct TNetworkRecord {
  TIpv4Bytes Address{};
  TIpv4Bytes Gateway{};
  TIpv4Bytes Mask{};
  TIpv4Bytes Dns{};
  bool Dhcp = false;
};

struct THostPortRecord {
  std::uint16_t Port = 0;
};

// The server by name or by address, with the interval and host port that close the record.
struct TServerRecord {
  bool ByName = false;
  QString Name;  // single-byte characters, cut before the first zero byte
  TIpv4Bytes Address{};
  std::uint16_t Port = 0;
  std::uint8_t IntervalMinutes = 0;
  std::uint16_t HostPort = 0;
};

struct TMacRecord {
  TMacBytes Mac{};
};

struct TIntervalRecord {
  std::uint8_t Minutes = 0;
};

struct TFirmwareRecord {
  QString Version;  // up to four characters
};

struct TTemperatureRecord {
  std::vector<TRawSample> Samples;  // index = sensor number
};

// A code this tool does not know: one byte, skipped.
struct TUnassignedRecord {
  std::uint8_t Code = 0;
};

using TReplyRecord = std::variant<TNetworkRecord, THostPortRecord, TServerRecord, TMacRecord, TIntervalRecord,
                                  TFirmwareRecord, TTemperatureRecord, TUnassignedRecord>;

// The assigned codes in the order of TReplyRecord's alternatives: the code of alternative n is
// entry n, and every alternative but the last, TUnassignedRecord, has one. The decoder holds a
// rule for each (checked where its rules are), and a test holds the simulator and the dissector
// to the same list.
inline constexpr std::array<TRecordCode, 7> kAssignedRecordCodes{rcNetwork,  rcHostPort, rcServer,      rcMac,
                                                                 rcInterval, rcFirmware, rcTemperatures};
static_assert(std::variant_size_v<TReplyRecord> == kAssignedRecordCodes.size() + 1,
              "every record type but TUnassignedRecord has its code in kAssignedRecordCodes");

// Dotted-decimal text of four address bytes.
QString DottedText(const TIpv4Bytes& address);
