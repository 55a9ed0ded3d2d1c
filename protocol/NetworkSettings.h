// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether network settings can work: the one check that `set network`, a plan and the values a
// device keeps all pass, so that nothing this tool accepts strands a device.

#include "net/LocalInterfaces.h"
#include "protocol/ReplyRecords.h"

#include <QString>

#include <optional>
#include <vector>

// One thing wrong with a setting's values, by the value it concerns ("address", "gateway", "mask").
struct TSettingProblem {
  QString Field;
  QString Message;
};

// What is wrong with a device's network settings, as far as the given values decide: an address
// or gateway that is 0.0.0.0, 255.255.255.255, loopback or multicast; a mask that is not one run
// of ones (/1 to /30); an address or gateway that is its subnet's network or broadcast address; a
// gateway outside the device's subnet or equal to its address.
std::vector<TSettingProblem> NetworkProblems(const std::optional<TIpv4Bytes>& address,
                                             const std::optional<TIpv4Bytes>& gateway,
                                             const std::optional<TIpv4Bytes>& mask);

// Where a device answers now: the sender of its replies, and its present mask where a reply said it.
struct TDevicePlace {
  TIpv4Address AnsweredFrom;
  std::optional<TIpv4Address> Mask;
};

// What stands against giving a device the new address `wanted`, all under the field "address":
// an address of this host (`host`: every address of every interface); an address outside the
// device's present subnet (where `place` tells it) and every subnet of an interface that is up,
// unless `allowMove`: the device would answer nowhere this host listens.
std::vector<TSettingProblem> AddressPlaceProblems(const TIpv4Bytes& wanted, const std::optional<TDevicePlace>& place,
                                                  const std::vector<TLocalAddress>& host, bool allowMove);
