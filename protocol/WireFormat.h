// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The facts of the wire that every face shares, each written once: the frames' first bytes,
// the ports, and the longest frame and reply. Values only; the window's exchange state is apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// One datagram's bytes: a command frame on its way out.
using TFrame = std::vector<std::uint8_t>;

inline constexpr std::array<std::uint8_t, 2> CommandMagic{0xEE, 0xBB};
inline constexpr std::array<std::uint8_t, 2> ReplyMagic{0xAA, 0x55};

// The device listens here.
inline constexpr std::uint16_t DevicePortNumber = 3333;
// The port on this host that the device answers to, unless told otherwise: the window's first
// text in its port field, and every program's --port default.
inline constexpr std::uint16_t kDefaultHostPort = 2222;

// No frame is longer than the window's command buffer.
inline constexpr std::size_t kCommandBufferSize = 96;
// No reply is read beyond the window's reply buffer.
inline constexpr std::size_t kReplyBufferSize = 1024;
