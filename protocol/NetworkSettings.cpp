// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/NetworkSettings.h"

#include <algorithm>
#include <bit>

namespace {

std::uint32_t Value(const TIpv4Bytes& b) { return TIpv4Address::FromOctets(b).HostOrder(); }

TIpv4Bytes Bytes(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// 0.0.0.0/8, loopback, multicast and above: no device answers from there.
bool Unusable(std::uint32_t address) {
  const std::uint32_t top = address >> 24;
  return top == 0 || top == 127 || top >= 224;
}

}  // namespace

std::vector<TSettingProblem> NetworkProblems(const std::optional<TIpv4Bytes>& address,
                                             const std::optional<TIpv4Bytes>& gateway,
                                             const std::optional<TIpv4Bytes>& mask) {
  std::vector<TSettingProblem> problems;
  // Problems are kept in the order the checks run, each naming its field.
  const auto bad = [&](const char* field, const QString& message) { problems.push_back({field, message}); };
  if (address && Unusable(Value(*address)))
    bad("address", QStringLiteral("%1 cannot be a device's address").arg(DottedText(*address)));
  if (gateway && Unusable(Value(*gateway)))
    bad("gateway", QStringLiteral("%1 cannot be a gateway").arg(DottedText(*gateway)));
  if (mask) {
    const std::uint32_t m = Value(*mask);
    // One run of ones from the top; a /31 or /32 leaves no room for a device and its gateway.
    if ((~m & (~m + 1)) != 0 || m < 0x80000000u || m > 0xFFFFFFFCu) {
      bad("mask", QStringLiteral("%1 is not a usable subnet mask (one run of ones, /1 to /30)").arg(DottedText(*mask)));
      // A bad mask ends the checks here, so no host part is measured against it.
      return problems;
    }
  }
  // The host-part checks need a mask and run only when the address and gateway passed above.
  if (!mask || !problems.empty()) return problems;
  const std::uint32_t m = Value(*mask);
  const auto hostPart = [&](const TIpv4Bytes& a, const char* field, const char* what) {
    const std::uint32_t host = Value(a) & ~m;
    if (host == 0 || host == ~m)
      bad(field, QStringLiteral("%1 is the %2 address of the subnet %3/%4, not a %5")
                     .arg(DottedText(a), host == 0 ? QStringLiteral("network") : QStringLiteral("broadcast"),
                          DottedText(Bytes(Value(a) & m)))
                     .arg(std::popcount(m))
                     .arg(QLatin1String(what)));
  };
  if (address) hostPart(*address, "address", "device's address");
  if (gateway) hostPart(*gateway, "gateway", "gateway");
  if (address && gateway && problems.empty()) {
    if ((Value(*address) & m) != (Value(*gateway) & m))
      bad("gateway", QStringLiteral("%1 lies outside the device's subnet %2 with mask %3")
                         .arg(DottedText(*gateway), DottedText(*address), DottedText(*mask)));
    else if (*address == *gateway)
      bad("gateway", QStringLiteral("%1 is the device's own address").arg(DottedText(*gateway)));
  }
  return problems;
}

std::vector<TSettingProblem> AddressPlaceProblems(const TIpv4Bytes& wanted, const std::optional<TDevicePlace>& place,
                                                  const std::vector<TLocalAddress>& host, bool allowMove) {
  const TIpv4Address target = TIpv4Address::FromOctets(wanted);
  // This check comes before allowMove, so taking one of this host's own addresses is refused even
  // when a move is allowed.
  for (const TLocalAddress& local : host)
    if (local.Address == target)
      return {{QStringLiteral("address"),
               QStringLiteral("%1 is an address of this host (%2); a device there would answer nobody")
                   .arg(target.Text(), local.Interface)}};
  if (allowMove) return {};
  // Reached now means its present subnet is routed to this host; elsewhere it may answer nobody.
  const bool staysInItsSubnet =
      place && place->Mask &&
      (target.HostOrder() & place->Mask->HostOrder()) == (place->AnsweredFrom.HostOrder() & place->Mask->HostOrder());
  const bool inALocalSubnet = std::any_of(host.begin(), host.end(), [&](const TLocalAddress& local) {
    // Only interfaces that are up and not loopback count as places where this host listens.
    return IsUpAndNotLoopback(local) && local.Contains(target);
  });
  if (staysInItsSubnet || inALocalSubnet) return {};
  return {{QStringLiteral("address"),
           QStringLiteral("%1 lies outside the device's present subnet and every local one; it would answer nowhere "
                          "this host listens (give --allow-move if a route will reach it)")
               .arg(target.Text())}};
}
