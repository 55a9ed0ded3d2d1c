// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>

// Up to limit + 1 bytes of a regular file, so that the caller can tell a file that is too large.
// Opened without waiting for a writer: a FIFO, a device or a socket named by mistake (or on
// purpose) is refused at once rather than blocking the start, a reconnection or a stop. Empty, or
// why it cannot be read.
std::string ReadRegularFile(const std::string& path, std::size_t limit, std::string& text);
