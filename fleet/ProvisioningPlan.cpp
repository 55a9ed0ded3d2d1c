// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/ProvisioningPlan.h"

#include "fleet/Csv.h"
#include "fleet/FleetEngine.h"
#include "protocol/Conversions.h"
#include "protocol/CurrentSettings.h"
#include "protocol/FieldValues.h"
#include "protocol/Settings.h"

#include "fleet/ErrorLines.h"
#include "net/LocalInterfaces.h"

#include <QRegularExpression>
#include <QSet>

#include <map>

namespace {

// The settings a plan row is compared with: zero for what no record reported.
struct TCurrent {
  TNetworkRecord Network;
  std::uint16_t HostPort = 0;
  TServerRecord Server;
  std::uint8_t Interval = 0;

  explicit TCurrent(const std::vector<TReplyRecord>& records) {
    const TCurrentSettings now = CurrentSettings(records);
    Network = now.Network.value_or(TNetworkRecord{});
    HostPort = now.HostPort.value_or(0);
    Server = now.Server.value_or(TServerRecord{});
    Interval = now.Interval.value_or(0);
  }
};

QString ServerText(const std::variant<TIpv4Bytes, QByteArray>& server, std::uint16_t port) {
  const QString where = std::holds_alternative<QByteArray>(server) ? QString::fromLatin1(std::get<QByteArray>(server))
                                                                   : DottedText(std::get<TIpv4Bytes>(server));
  return QStringLiteral("%1 port %2").arg(where).arg(port);
}

QString NetworkText(const TIpv4Bytes& address, const TIpv4Bytes& gateway, const TIpv4Bytes& mask) {
  return QStringLiteral("%1 gateway %2 mask %3").arg(DottedText(address), DottedText(gateway), DottedText(mask));
}

// The window's number fields also take hexadecimal ("0x10", "$10"); a plan is a file that many
// devices obey at once, so it says every number in plain decimal.
const QRegularExpression kHexadecimalMark(QStringLiteral("[xX$]"));

// Reads one cell into the row, raising the window's message for a bad value. Each value is
// checked as `set` checks it (protocol/FieldValues.h).
void ReadCell(TPlanRow& row, const QString& column, const QString& text) {
  if (column != "mac" && column != "server" && kHexadecimalMark.match(text).hasMatch())
    throw EVelmoraError(QStringLiteral("'%1' is not written in decimal").arg(text));
  if (column == "name") {
    row.Name = text;
  } else if (column == "mac") {
    row.Mac = MacValue(text);
    row.MacText = MacBytesToText(row.Mac);
  } else if (column == "address") {
    row.Address = AddressValue(text, "device address");
  } else if (column == "gateway") {
    row.Gateway = AddressValue(text, "gateway");
  } else if (column == "mask") {
    row.Mask = AddressValue(text, "mask");
  } else if (column == "host_port") {
    row.HostPort = PortValue(text);
  } else if (column == "server_port") {
    row.ServerPort = PortValue(text);
  } else if (column == "interval") {
    row.Interval = ByteValue(text);
  } else if (column == "server") {
    row.Server = ServerValue(text, false);
  }
}

std::vector<TPlanRow> ParseRecords(TCsvReader& records) {
  TCsvRow first;
  if (!records.Next(first)) throw TFleetError{QStringLiteral("the plan is empty: it needs a header row")};
  TErrorLines errors;
  const int headerLine = first.Line;
  QStringList header = first.Cells;
  for (QString& column : header) column = column.trimmed().toLower();
  const QStringList columns = PlanColumns();
  for (const int c : first.NotUtf8)
    errors << QStringLiteral("line %1, column %2: the header is not UTF-8 text; save the file as UTF-8")
                  .arg(headerLine)
                  .arg(c + 1);
  for (const QString& column : header)
    if (!columns.contains(column))
      errors << QStringLiteral("line %1: unknown column '%2'; the columns are %3")
                    .arg(headerLine)
                    .arg(column, columns.join(", "));
  if (!header.contains("mac") && !header.contains("name"))
    errors << QStringLiteral("line %1: the header has no 'mac' column (nor a 'name' one)").arg(headerLine);
  if (QSet<QString>(header.begin(), header.end()).size() != header.size())
    errors << QStringLiteral("line %1: a column is named twice").arg(headerLine);
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};

  std::vector<TPlanRow> rows;
  std::map<TMacBytes, int> seen;
  std::map<TIpv4Bytes, int> addresses;
  TCsvRow record;
  for (int r = 1; records.Next(record); ++r) {
    TPlanRow row;
    row.Row = r;
    row.Line = record.Line;
    const QStringList& cells = record.Cells;
    const QString where = QStringLiteral("row %1 (line %2)").arg(row.Row).arg(row.Line);
    if (cells.size() != header.size()) {
      errors << QStringLiteral("%1: %2 cells, the header has %3").arg(where).arg(cells.size()).arg(header.size());
      continue;
    }
    // Bytes of another encoding would reach a device's server name as replacement characters.
    for (const int c : record.NotUtf8)
      errors << QStringLiteral("%1, field '%2': not UTF-8 text; save the file as UTF-8").arg(where, header[c]);
    if (!record.NotUtf8.empty()) continue;
    bool good = true;
    for (int c = 0; c < cells.size(); ++c) {
      const QString cell = cells[c].trimmed();
      // A row keyed by name may leave its MAC empty, and the other way round.
      const bool key =
          header[c] == "mac" && (!header.contains("name") || cells[header.indexOf("name")].trimmed().isEmpty());
      if (cell.isEmpty() && !key) continue;
      try {
        ReadCell(row, header[c], cell);
      } catch (const EVelmoraError& e) {
        errors << QStringLiteral("%1, field '%2': %3").arg(where, header[c], e.Message());
        good = false;
      }
    }
    if (!good) continue;
    for (const TSettingProblem& problem : NetworkProblems(row.Address, row.Gateway, row.Mask))
      errors << QStringLiteral("%1, field '%2': %3").arg(where, problem.Field, problem.Message);
    if (row.MacText.isEmpty() && row.Name.isEmpty()) {
      errors << QStringLiteral("%1, field 'name': the row names no device; give its mac or its name").arg(where);
      continue;
    }
    if (row.MacText.isEmpty()) {  // named: the inventory gives the MAC later
      rows.push_back(row);
      continue;
    }
    if (const auto [at, added] = seen.emplace(row.Mac, row.Row); !added)
      errors << QStringLiteral("%1, field 'mac': %2 is already in row %3").arg(where, row.MacText).arg(at->second);
    if (row.Address)
      if (const auto [at, added] = addresses.emplace(*row.Address, row.Row); !added)
        errors << QStringLiteral("%1, field 'address': %2 is already given to row %3")
                      .arg(where, DottedText(*row.Address))
                      .arg(at->second);
    rows.push_back(row);
  }
  if (!errors.isEmpty()) throw TFleetError{errors.Lines()};
  if (rows.empty()) throw TFleetError{QStringLiteral("the plan lists no device")};
  return rows;
}

}  // namespace

QStringList PlanColumns() { return QStringList{"mac", "name"} + PlannedColumns(); }

TPlanRow PlanRowFor(const TMacBytes& mac, const QStringList& columns, const QStringList& values) {
  TPlanRow row;
  row.Mac = mac;
  row.MacText = MacBytesToText(mac);
  QStringList errors;
  for (qsizetype i = 0; i < columns.size() && i < values.size(); ++i) try {
      ReadCell(row, columns[i], values[i]);
    } catch (const EVelmoraError& e) {
      errors << QStringLiteral("field '%1': %2").arg(columns[i], e.Message());
    }
  if (!errors.isEmpty()) throw TFleetError{errors};
  return row;
}

std::vector<TPlanRow> ParsePlanBytes(QByteArrayView utf8) {
  TCsvReader records(utf8, {kMaxPlanRows + 1, kMaxPlanColumns});
  return ParseRecords(records);
}

std::vector<TPlanRow> ParsePlan(const QString& text) { return ParsePlanBytes(text.toUtf8()); }

std::vector<TPlanChange> PlanChanges(const TPlanRow& row, const std::vector<TReplyRecord>& records) {
  const TCurrent now(records);
  std::vector<TPlanChange> changes;
  if (row.Address || row.Gateway || row.Mask) {
    const TSetParams wanted{row.Address.value_or(now.Network.Address), row.Gateway.value_or(now.Network.Gateway),
                            row.Mask.value_or(now.Network.Mask)};
    if (wanted.Address != now.Network.Address || wanted.Gateway != now.Network.Gateway ||
        wanted.Mask != now.Network.Mask)
      changes.push_back({QStringLiteral("network"),
                         NetworkText(now.Network.Address, now.Network.Gateway, now.Network.Mask),
                         NetworkText(wanted.Address, wanted.Gateway, wanted.Mask), wanted});
  }
  if (row.HostPort && *row.HostPort != now.HostPort)
    changes.push_back({QStringLiteral("host_port"), QString::number(now.HostPort), QString::number(*row.HostPort),
                       TSetHostPort{*row.HostPort}});
  if (row.Server || row.ServerPort) {
    std::variant<TIpv4Bytes, QByteArray> current;
    if (now.Server.ByName)
      current = now.Server.Name.toLatin1();
    else
      current = now.Server.Address;
    const TSetServer wanted{row.Server.value_or(current), row.ServerPort.value_or(now.Server.Port)};
    if (wanted.Server != current || wanted.Port != now.Server.Port)
      changes.push_back({QStringLiteral("server"), ServerText(current, now.Server.Port),
                         ServerText(wanted.Server, wanted.Port), wanted});
  }
  if (row.Interval && *row.Interval != now.Interval)
    changes.push_back({QStringLiteral("interval"), QString::number(now.Interval), QString::number(*row.Interval),
                       TSetInterval{*row.Interval}});
  return changes;
}

QStringList PlanConflicts(const std::vector<TPlanRow>& rows, const TFleetEngine& fleet,
                          const std::vector<TLocalAddress>& host, bool allowMove) {
  TErrorLines errors;
  // Who answers from, or claims, each address: looked up once per row, not by walking the fleet
  // for every row of a plan for a whole /16.
  std::multimap<std::uint32_t, const TFleetDevice*> holders;
  for (const auto& [mac, other] : fleet.Devices()) {
    holders.emplace(other.AddressValue, &other);
    if (const auto claimed = ParseDottedAddress(other.ConfiguredAddress);
        claimed && claimed->HostOrder() != other.AddressValue)
      holders.emplace(claimed->HostOrder(), &other);
  }
  for (const TPlanRow& row : rows) {
    const TFleetDevice* device = fleet.Find(row.Mac);
    if (!device || !(row.Address || row.Gateway || row.Mask)) continue;
    const QString where = QStringLiteral("row %1 (line %2)").arg(row.Row).arg(row.Line);
    const TCurrent now(device->Configuration);
    const TIpv4Bytes address = row.Address.value_or(now.Network.Address);
    const TIpv4Bytes mask = row.Mask.value_or(now.Network.Mask);
    // The values the row keeps are checked with those it changes: a new mask can strand an old gateway.
    for (const TSettingProblem& problem : NetworkProblems(address, row.Gateway.value_or(now.Network.Gateway), mask))
      errors << QStringLiteral("%1, field '%2': %3 (with the device's other settings)")
                    .arg(where, problem.Field, problem.Message);
    if (!row.Address || *row.Address == now.Network.Address) continue;
    const std::uint32_t target = TIpv4Address::FromOctets(*row.Address).HostOrder();
    for (auto [at, end] = holders.equal_range(target); at != end; ++at)
      if (at->second->MacBytes != row.Mac)
        errors << QStringLiteral("%1, field 'address': %2 is taken by %3")
                      .arg(where, DottedText(*row.Address), at->second->Mac());
    const TDevicePlace place{TIpv4Address::FromHostOrder(device->AddressValue),
                             TIpv4Address::FromOctets(now.Network.Mask)};
    for (const TSettingProblem& problem : AddressPlaceProblems(*row.Address, place, host, allowMove))
      errors << QStringLiteral("%1, field '%2': %3").arg(where, problem.Field, problem.Message);
  }
  return errors.Lines();
}
