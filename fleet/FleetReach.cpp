// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/FleetReach.h"

#include "net/RouteSource.h"
#include "protocol/Conversions.h"

// Lists the same five spellings that TakeReachOption handles. A caller can use it to tell that an
// option belongs here before it reads any value for it.
bool IsReachOption(const QString& option) {
  return option == "--broadcast" || option == "--scan" || option == "--no-local-broadcast" || option == "--inventory" ||
         option == "--only-inventory";
}

// Only --broadcast, --scan and --inventory call `value`, so a flag option never uses up the next
// argument. Targets are appended in the order given; ApplyReach merges their overlaps later.
bool TakeReachOption(const QString& option, const std::function<QString()>& value, TReachOptions& options) {
  if (option == "--broadcast")
    options.Targets.push_back(BroadcastTarget(value()));
  else if (option == "--scan")
    options.Targets.push_back(ScanTarget(value()));
  else if (option == "--no-local-broadcast")
    options.LocalBroadcast = false;
  else if (option == "--only-inventory")
    options.OnlyInventory = true;
  else if (option == "--inventory") {
    // The empty check comes after `value()`, so an empty argument is refused here. A file that
    // does not exist is found only when LoadInventory reads it.
    options.InventoryFile = value();
    if (options.InventoryFile.isEmpty()) throw TFleetError{QStringLiteral("--inventory needs a file name")};
  } else
    return false;
  return true;
}

// These checks run after every option is taken because the options may come in any order:
// --only-inventory may come before the --inventory it needs.
void CheckReachOptions(const TReachOptions& options) {
  if (options.OnlyInventory && options.InventoryFile.isEmpty())
    throw TFleetError{QStringLiteral("--only-inventory needs --inventory FILE")};
  // With the local broadcast off and no targets, a discovery would send nothing at all.
  if (!options.LocalBroadcast && options.Targets.empty())
    throw TFleetError{QStringLiteral("--no-local-broadcast needs --broadcast or --scan: nothing would be asked")};
}

QString ReachOptionsHelp(int indent, const QString& inventoryDefault, bool inventory) {
  struct TLine {
    const char* Option;
    const char* Text;
  };
  static const TLine kLines[] = {
      {"--broadcast ADDRESS", "also send the discovery as a directed broadcast, such as 10.30.0.255, to a"},
      {"", "segment behind a router (which must forward directed broadcasts); repeatable"},
      {"--scan CIDR", "also ask every address of a range, such as 10.20.0.0/24, one by one (at most a"},
      {"", "/16; reaches devices behind any router); repeatable; overlaps are asked once"},
      {"--no-local-broadcast", "ask only the --broadcast and --scan targets, not the local segments"},
      {"--inventory FILE", "CSV with the columns mac,name,location: names and places for the devices"},
      {"--only-inventory", "leave every device that is not in the inventory alone (counted, not used)"},
  };
  QString text;
  for (const TLine& line : kLines) {
    // A program without an inventory drops both lines whose option name holds "inventory"
    // (--inventory FILE and --only-inventory).
    if (!inventory && QLatin1String(line.Option).contains(QLatin1String("inventory"))) continue;
    QString option = QStringLiteral("  ") + QLatin1String(line.Option);
    // A name that, with two spaces after it, is wider than `indent` gets its own line, and its
    // text starts on the next line at column `indent`. With indent 24, "  --no-local-broadcast" is
    // 22 wide; 22 + 2 is not more than 24, so it is padded to 24 and its text follows on the same
    // line. A continuation row's empty name pads to `indent`, so its text lines up under the row
    // above.
    option = option.size() + 2 > indent ? option + QStringLiteral("\n") + QString(indent, ' ')
                                        : option.leftJustified(indent);
    text += option + QLatin1String(line.Text) + '\n';
    // The default note goes straight under the --inventory FILE line.
    if (QLatin1String(line.Option) == QLatin1String("--inventory FILE") && !inventoryDefault.isEmpty())
      text += QString(indent, ' ') + QStringLiteral("(default: %1, when it exists)\n").arg(inventoryDefault);
  }
  return text;
}

std::shared_ptr<const TInventory> LoadInventory(const TReachOptions& options) {
  // No file gives an empty pointer, so ApplyReach installs no admission check.
  if (options.InventoryFile.isEmpty()) return {};
  return std::make_shared<const TInventory>(ReadInventory(options.InventoryFile));
}

void ApplyReach(const TReachOptions& options, std::shared_ptr<const TInventory> inventory,
                TFleetEngine::TOptions& engine) {
  engine.DiscoveryTargets = MergedTargets(options.Targets);
  engine.LocalBroadcast = options.LocalBroadcast;
  // The check is set only when --only-inventory is given and an inventory was loaded; otherwise
  // Admit keeps its default and no device is refused. The lambda holds the shared pointer, so the
  // inventory lives as long as the engine's options do.
  if (options.OnlyInventory && inventory)
    engine.Admit = [inventory](const TMacBytes& mac) { return inventory->ByMac(mac) != nullptr; };
}

QStringList ReachProblems(const TReachOptions& options) {
  return TargetProblems(options.Targets, LocalIpv4Addresses({}), RouteSource);
}

QString UnlistedWarning(const std::map<TMacBytes, std::uint32_t>& refused) {
  if (refused.empty()) return {};
  // One line, even for a fleet of strangers: the first ones by MAC, then how many more.
  constexpr std::size_t kNamed = 20;
  QStringList named;
  for (const auto& [mac, address] : refused) {
    // The count is checked before a name is added. With exactly 20 refused, all 20 are named and
    // no "more" is added. With 25 refused, 20 are named, then "and 5 more".
    if (std::size_t(named.size()) == kNamed) {
      named << QStringLiteral("and %1 more").arg(refused.size() - kNamed);
      break;
    }
    named << QStringLiteral("%1 at %2").arg(MacBytesToText(mac), FleetAddressText(address));
  }
  return QStringLiteral("%1 device(s) not in the inventory left alone: %2").arg(refused.size()).arg(named.join(", "));
}
