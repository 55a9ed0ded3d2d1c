// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "net/Ipv4Address.h"

#include <QString>

#include <cstdint>

// Why a UDP socket could not be bound to `local`:`port`, from the bind's errno, in words that say
// what to do: the process that holds the port, the addresses this host has, the privilege a low
// port needs. Reads /proc and the interfaces; call it once the bind has failed.
QString BindFailureText(TIpv4Address local, std::uint16_t port, int error);
