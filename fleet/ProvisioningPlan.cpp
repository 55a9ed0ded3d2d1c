// SPDX-License-Identifier: GPL-3.0-or-later
#include "fleet/ProvisioningPlan.h"

#include "protocol/Conversions.h"
#include "protocol/FieldValues.h"

#include <functional>
#include <map>
#include <set>

namespace {

const QStringList kColumns{"mac", "address", "gateway", "mask", "host_port", "server", "server_port", "interval"};

// The settings that a device's configuration records report, the later record winning.
struct TCurrent {
  TNetworkRecord Network;
  std::uint16_t HostPort = 0;
  TServerRecord Server;
  std::uint8_t Interval = 0;

  explicit TCurrent(const std::vector<TReplyRecord>& records) {
    for (const TReplyRecord& record : records) {
      if (const auto* r = std::get_if<TNetworkRecord>(&record)) Network = *r;
      if (const auto* r = std::get_if<THostPortRecord>(&record)) HostPort = r->Port;
      if (const auto* r = std::get_if<TIntervalRecord>(&record)) Interval = r->Minutes;
      if (const auto* r = std::get_if<TServerRecord>(&record)) {
        Server = *r;
        HostPort = r->HostPort;
        Interval = r->IntervalMinutes;
      }
    }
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

// Reads one cell into the row, raising the window's message for a bad value.
void ReadCell(TPlanRow& row, const QString& column, const QString& text) {
  if (column == "mac") {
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
    if (IsDottedAddress(text))
      row.Server = AddressValue(text, "server address");
    else
      row.Server = ServerNameBytes(text);
  }
}

}  // namespace

std::vector<TPlanRow> ParsePlan(const QString& text) {
  QStringList lines = (text.startsWith(QChar(0xFEFF)) ? text.mid(1) : text).split('\n');  // a spreadsheet's BOM
  for (QString& line : lines) line = line.trimmed();  // also drops a CR of a CRLF file
  QStringList errors;
  int headerLine = 0;
  while (headerLine < lines.size() && lines[headerLine].isEmpty()) ++headerLine;
  if (headerLine == lines.size()) throw TPlanError{{QStringLiteral("the plan is empty: it needs a header row")}};
  QStringList header = lines[headerLine].split(',');
  for (QString& column : header) column = column.trimmed().toLower();
  for (const QString& column : header)
    if (!kColumns.contains(column))
      errors << QStringLiteral("line %1: unknown column '%2'; the columns are %3")
                    .arg(headerLine + 1)
                    .arg(column, kColumns.join(", "));
  if (!header.contains("mac")) errors << QStringLiteral("line %1: the header has no 'mac' column").arg(headerLine + 1);
  if (QSet<QString>(header.begin(), header.end()).size() != header.size())
    errors << QStringLiteral("line %1: a column is named twice").arg(headerLine + 1);
  if (!errors.isEmpty()) throw TPlanError{errors};

  std::vector<TPlanRow> rows;
  std::map<TMacBytes, int> seen;
  int number = 0;
  for (int l = headerLine + 1; l < lines.size(); ++l) {
    if (lines[l].isEmpty()) continue;
    TPlanRow row;
    row.Row = ++number;
    row.Line = l + 1;
    const QStringList cells = lines[l].split(',');
    const QString where = QStringLiteral("row %1 (line %2)").arg(row.Row).arg(row.Line);
    if (cells.size() != header.size()) {
      errors << QStringLiteral("%1: %2 cells, the header has %3").arg(where).arg(cells.size()).arg(header.size());
      continue;
    }
    bool good = true;
    for (int c = 0; c < cells.size(); ++c) {
      const QString cell = cells[c].trimmed();
      if (cell.isEmpty() && header[c] != "mac") continue;
      try {
        ReadCell(row, header[c], cell);
      } catch (const EVelmoraError& e) {
        errors << QStringLiteral("%1, field '%2': %3").arg(where, header[c], e.Message());
        good = false;
      }
    }
    if (!good) continue;
    if (const auto [at, added] = seen.emplace(row.Mac, row.Row); !added)
      errors << QStringLiteral("%1, field 'mac': %2 is already in row %3").arg(where, row.MacText).arg(at->second);
    rows.push_back(row);
  }
  if (!errors.isEmpty()) throw TPlanError{errors};
  if (rows.empty()) throw TPlanError{{QStringLiteral("the plan lists no device")}};
  return rows;
}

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
