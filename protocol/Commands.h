// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "protocol/ReplyRecords.h"
#include "protocol/WireFormat.h"

#include <QByteArray>

#include <cstdint>
#include <variant>

// The commands the device takes, as values, and their frames. Nothing here knows the window.

enum TCommandCode : std::uint8_t {
  ccSetParams = 1,
  ccSetHostPort = 2,
  ccSetServer = 3,
  ccSetMac = 4,
  ccSetInterval = 5,
  ccApplyRestart = 6,
  ccFindDevice = 8,
  ccReadTemperatures = 9,
};

enum TServerAddressKind : std::uint8_t {
  sakHostName = 1,
  sakIpAddress = 2,
};

// The longest server name whose frame (7 + L bytes) still fits the command buffer.
inline constexpr int kMaxServerNameLength = kCommandBufferSize - 7;

struct TSetParams {
  TIpv4Bytes Address{};
  TIpv4Bytes Gateway{};
  TIpv4Bytes Mask{};
};
struct TSetHostPort {
  std::uint16_t Port = 0;
};
// By name when Name holds a value (a checked one: see ServerNameBytes), by address otherwise.
struct TSetServer {
  std::variant<TIpv4Bytes, QByteArray> Server;
  std::uint16_t Port = 0;
};
struct TSetMac {
  TMacBytes Mac{};
};
struct TSetInterval {
  std::uint8_t Minutes = 0;
};
struct TApplyRestart {};
struct TFindDevice {};
struct TReadTemperatures {};

using TCommand = std::variant<TSetParams, TSetHostPort, TSetServer, TSetMac, TSetInterval, TApplyRestart, TFindDevice,
                              TReadTemperatures>;

// The whole frame: CommandMagic, the code, the fields. A name too long for the command
// buffer raises EVelmoraError; the checked values below never are.
TFrame EncodeCommand(const TCommand& command);

// The code a frame carries, for the worker's choice between broadcast and unicast.
inline bool IsFindDevice(const TFrame& frame) { return frame.size() > 2 && frame[2] == ccFindDevice; }
inline bool IsTemperaturePoll(const TFrame& frame) { return frame.size() > 2 && frame[2] == ccReadTemperatures; }
