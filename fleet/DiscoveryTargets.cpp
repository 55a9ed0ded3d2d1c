// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/DiscoveryTargets.h"

#include <algorithm>

namespace {

QString AddressText(std::uint32_t address) { return TIpv4Address::FromHostOrder(address).Text(); }

std::optional<std::uint32_t> Dotted(const QString& text) {
  const auto address = ParseDottedAddress(text);
  return address ? std::optional(address->HostOrder()) : std::nullopt;
}

// The unspecified network 0.0.0.0/8, the limited broadcast, loopback and multicast.
bool Unusable(std::uint32_t address) {
  const std::uint32_t top = address >> 24;
  return top == 0 || address == 0xFFFFFFFFu || top == 127 || (top >= 224 && top <= 239);
}

}  // namespace

TDiscoveryTarget BroadcastTarget(const QString& text) {
  const auto address = Dotted(text);
  if (!address)
    throw TFleetError{QStringLiteral("--broadcast needs an IPv4 address such as 10.20.0.255, not '%1'").arg(text)};
  if (Unusable(*address))
    throw TFleetError{QStringLiteral("--broadcast %1: not a directed broadcast address (the local broadcast is sent "
                                     "anyway; the unspecified network, loopback and multicast addresses reach no "
                                     "device)")
                          .arg(text)};
  return {*address, *address, text};
}

TDiscoveryTarget ScanTarget(const QString& text) {
  // The text must have exactly one slash. If it has none or several, the address and prefix are
  // left unset and the check below throws.
  const QStringList parts = text.split('/');
  const auto dotted = parts.size() == 2 ? Dotted(parts[0]) : std::nullopt;
  bool numeric = false;
  const int prefix = parts.size() == 2 ? parts[1].toInt(&numeric) : -1;
  // The prefix must also begin with a digit, so a prefix that toInt would still read without a
  // leading digit is refused.
  if (!dotted || !numeric || parts[1].isEmpty() || !parts[1].front().isDigit() || prefix < 0 || prefix > 32)
    throw TFleetError{QStringLiteral("--scan needs a range such as 10.20.0.0/24, not '%1'").arg(text)};
  if (prefix < kWidestScanPrefix)
    throw TFleetError{QStringLiteral("--scan %1: at most a /%2 (65,534 addresses) may be scanned; give several "
                                     "smaller ranges, or a directed broadcast with --broadcast")
                          .arg(text)
                          .arg(kWidestScanPrefix)};
  const std::uint32_t address = *dotted;
  // A /32 has no host bits. The shift is skipped there because shifting a 32-bit value by 32 is
  // undefined. For a /24 the mask is 0xFF.
  const std::uint32_t hostBits = prefix == 32 ? 0 : (0xFFFFFFFFu >> prefix);
  if (address & hostBits)
    throw TFleetError{QStringLiteral("--scan %1: the address has host bits set; the range starts at %2/%3")
                          .arg(text)
                          .arg(AddressText(address & ~hostBits))
                          .arg(prefix)};
  if (address >> 24 == 0)
    throw TFleetError{QStringLiteral("--scan %1: the unspecified network 0.0.0.0/8 reaches no device").arg(text)};
  if (Unusable(address) && prefix == 32)
    throw TFleetError{QStringLiteral("--scan %1: this address reaches no device").arg(text)};
  if (address >> 24 == 127 || (address >> 24 >= 224))
    throw TFleetError{QStringLiteral("--scan %1: loopback, multicast and reserved ranges reach no device").arg(text)};
  const std::uint32_t last = address | hostBits;
  // For /31 and /32, every address in the range is a host.
  if (prefix >= 31) return {address, last, text};
  return {address + 1, last - 1, text};
}

std::vector<TDiscoveryTarget> MergedTargets(std::vector<TDiscoveryTarget> targets) {
  // The sort is stable, so targets with the same start keep the order they were given in, and
  // their texts are joined in that order.
  std::stable_sort(targets.begin(), targets.end(),
                   [](const TDiscoveryTarget& a, const TDiscoveryTarget& b) { return a.First < b.First; });
  std::vector<TDiscoveryTarget> merged;
  for (TDiscoveryTarget& target : targets) {
    // Only runs that overlap are joined. Runs that merely touch, such as one ending at .10 and the
    // next starting at .11, stay separate. For example, .1-.10 and .5-.20 become .1-.20.
    if (!merged.empty() && target.First <= merged.back().Last) {
      TDiscoveryTarget& run = merged.back();
      run.Last = std::max(run.Last, target.Last);
      // A target given twice is named once in the joined text.
      if (!run.Text.split(QStringLiteral(", ")).contains(target.Text)) run.Text += QStringLiteral(", ") + target.Text;
      continue;
    }
    merged.push_back(std::move(target));
  }
  return merged;
}

QStringList TargetProblems(const std::vector<TDiscoveryTarget>& targets, const std::vector<TLocalAddress>& host,
                           const TRouteSource& route) {
  QStringList problems;
  for (const TDiscoveryTarget& target : targets) {
    const auto own = std::find_if(host.begin(), host.end(), [&](const TLocalAddress& local) {
      // Only a single-address target can be one of this host's own addresses. A range is never
      // flagged here, even if it contains one.
      return target.Size() == 1 && local.Address.HostOrder() == target.First;
    });
    if (own != host.end()) {
      problems << QStringLiteral("%1: that is this host's own address (%2); no device answers there")
                      .arg(target.Text, own->Interface);
      continue;
    }
    // Only the two ends of a run are checked for a route. The loop stops at the first unroutable
    // end, so each target gets at most one message.
    for (const std::uint32_t end : {target.First, target.Last})
      if (!route(TIpv4Address::FromHostOrder(end))) {
        problems << QStringLiteral("%1: no route of this host reaches %2; add one, or leave the target out")
                        .arg(target.Text, AddressText(end));
        break;
      }
  }
  return problems;
}
