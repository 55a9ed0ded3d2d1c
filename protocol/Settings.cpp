// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/Settings.h"

#include "protocol/Conversions.h"
#include "protocol/FieldValues.h"

namespace {

// The values come in the row's order of address, gateway and mask. Each name given to AddressValue
// is the field it reports a bad value under. The server flag has no meaning here.
TCommand NetworkCommand(const QStringList& v, bool) {
  return TSetParams{AddressValue(v[0], "device address"), AddressValue(v[1], "gateway"), AddressValue(v[2], "mask")};
}

// std::get throws unless the command is TSetParams. Only the network row points here, and its
// Command builds exactly that.
std::vector<TSettingProblem> NetworkCommandProblems(const TCommand& command) {
  const auto& network = std::get<TSetParams>(command);
  return NetworkProblems(network.Address, network.Gateway, network.Mask);
}

// Without a network record nothing is added. Otherwise the five entries follow the row's Keys in
// order.
void ReportNetwork(const TCurrentSettings& now, std::vector<TConfigEntry>& entries) {
  if (!now.Network) return;
  entries.push_back({QStringLiteral("address"), DottedText(now.Network->Address)});
  entries.push_back({QStringLiteral("gateway"), DottedText(now.Network->Gateway)});
  entries.push_back({QStringLiteral("mask"), DottedText(now.Network->Mask)});
  entries.push_back({QStringLiteral("dns"), DottedText(now.Network->Dns)});
  entries.push_back({QStringLiteral("dhcp"), now.Network->Dhcp});
}

TCommand HostPortCommand(const QStringList& v, bool) { return TSetHostPort{PortValue(v[0])}; }

void ReportHostPort(const TCurrentSettings& now, std::vector<TConfigEntry>& entries) {
  // The port is stored as int so that the entry holds a number, not text.
  if (now.HostPort) entries.push_back({QStringLiteral("host_port"), int(*now.HostPort)});
}

TCommand ServerCommand(const QStringList& v, bool byName) {
  // `byName` reaches ServerValue, which decides whether text that reads as an address is still
  // taken as a name.
  return TSetServer{ServerValue(v[0], byName), PortValue(v[1])};
}

void ReportServer(const TCurrentSettings& now, std::vector<TConfigEntry>& entries) {
  if (!now.Server) return;
  // A device reports its server one way only: the other form is no longer its setting.
  if (now.Server->ByName)
    entries.push_back({QStringLiteral("server_name"), now.Server->Name});
  else
    entries.push_back({QStringLiteral("server_address"), DottedText(now.Server->Address)});
  // The port is reported with either form.
  entries.push_back({QStringLiteral("server_port"), int(now.Server->Port)});
}

TCommand MacCommand(const QStringList& v, bool) { return TSetMac{MacValue(v[0])}; }

void ReportMac(const TCurrentSettings& now, std::vector<TConfigEntry>& entries) {
  if (now.Mac) entries.push_back({QStringLiteral("mac"), MacBytesToText(*now.Mac)});
}

TCommand IntervalCommand(const QStringList& v, bool) { return TSetInterval{ByteValue(v[0])}; }

void ReportInterval(const TCurrentSettings& now, std::vector<TConfigEntry>& entries) {
  if (now.Interval) entries.push_back({QStringLiteral("interval"), int(*now.Interval)});
}

}  // namespace

// Fields in TSetting's order are Name, ValueCount, Values, Caption, Note, Keys, FleetWide,
// OwnToEachDevice, Planned, Command, Problems and Report. Network is the only row with cross-value
// Problems, and it is not fleet-wide. MAC is neither fleet-wide nor planned. The server row lists
// both key forms, though ReportServer emits only one of them.
const std::array<TSetting, 5> kSettings{{
    {"network",
     3,
     {{{"address", "ADDRESS", "192.168.1.20"},
       {"gateway", "GATEWAY", "192.168.1.1"},
       {"mask", "MASK", "255.255.255.0"}}},
     "Set Params",
     "",
     {"address", "gateway", "mask", "dns", "dhcp"},
     false,
     "each device needs an address of its own",
     true,
     NetworkCommand,
     NetworkCommandProblems,
     ReportNetwork},
    {"host-port",
     1,
     {{{"host_port", "PORT", "2222"}}},
     "Set Port PC",
     "",
     {"host_port"},
     true,
     "",
     true,
     HostPortCommand,
     nullptr,
     ReportHostPort},
    {"server",
     2,
     {{{"server", "NAME|ADDRESS", "collector.lan"}, {"server_port", "PORT", "8283"}}},
     "Set Server Name",
     "a dotted address unless --name",
     {"server_name", "server_address", "server_port"},
     true,
     "",
     true,
     ServerCommand,
     nullptr,
     ReportServer},
    {"mac",
     1,
     {{{"mac", "MAC", "0A1B2C3D4E5F"}}},
     "Set MAC",
     "twelve hexadecimal digits, or six pairs joined by : or -",
     {"mac"},
     false,
     "each device needs a MAC of its own",
     false,
     MacCommand,
     nullptr,
     ReportMac},
    {"interval",
     1,
     {{{"interval", "MINUTES", "5"}}},
     "Set Time",
     "",
     {"interval"},
     true,
     "",
     true,
     IntervalCommand,
     nullptr,
     ReportInterval},
}};

// This is an exact, case-sensitive comparison, and an unknown name gives nullptr.
const TSetting* FindSetting(const QString& name) {
  for (const TSetting& setting : kSettings)
    if (name == QLatin1String(setting.Name)) return &setting;
  return nullptr;
}

// The member pointer picks the field read from each value, and only the first ValueCount values
// are used.
QStringList ValueWords(const TSetting& setting, const char* TSettingValue::*word) {
  QStringList words;
  for (int i = 0; i < setting.ValueCount; ++i) words << QLatin1String(setting.Values[std::size_t(i)].*word);
  return words;
}

// The columns come out in table order, MAC left out: address, gateway, mask, host_port, server,
// server_port and interval, seven in all.
QStringList PlannedColumns() {
  QStringList columns;
  for (const TSetting& setting : kSettings)
    if (setting.Planned) columns << ValueWords(setting, &TSettingValue::Column);
  return columns;
}
