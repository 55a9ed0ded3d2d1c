// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FleetListing.h"

#include "cli/ReadingLines.h"
#include "protocol/DeviceConfig.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// The columns of the CSV and the table, each a key of the device's object.
struct TColumn {
  const char* Key;
  const char* Title;
};
const TColumn kColumns[] = {
    {"address", "address"},
    {"reply_port", "port"},
    {"mac", "mac"},
    {"firmware", "firmware"},
    {"gateway", "gateway"},
    {"mask", "mask"},
    {"dns", "dns"},
    {"dhcp", "dhcp"},
    {"host_port", "host_port"},
    {"server", "server"},
    {"server_port", "server_port"},
    {"interval", "interval"},
    {"local_address", "local_address"},
    {"duplicate_address", "duplicate_address"},
};

QString ValueText(const QJsonValue& value) {
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.isDouble()) return QString::number(value.toInteger());
  return value.toString();
}

QString Cell(const QJsonObject& object, const char* key) {
  if (QLatin1String(key) == QLatin1String("server"))
    return ValueText(object.contains("server_name") ? object["server_name"] : object["server_address"]);
  return ValueText(object[QLatin1String(key)]);
}

QString CsvCell(const QString& text) {
  if (!text.contains(',') && !text.contains('"') && !text.contains('\n')) return text;
  return '"' + QString(text).replace('"', QStringLiteral("\"\"")) + '"';
}

QString Stamp(qint64 ms) { return TimeStamp(QDateTime::fromMSecsSinceEpoch(ms)); }

QString WatchLine(qint64 ms, const TFleetDevice& device, const QString& sensor, const QString& celsius,
                  const QString& status, bool csv) {
  if (csv) return QStringList{Stamp(ms), device.Address, device.Mac, sensor, celsius, CsvCell(status)}.join(',') + '\n';
  const QString what = sensor.isEmpty() ? status : QStringLiteral("sensor %1  %2 °C").arg(sensor, celsius);
  return QStringLiteral("%1  %2  %3  %4\n").arg(Stamp(ms), device.Address.leftJustified(15), device.Mac, what);
}

}  // namespace

QJsonObject FleetDeviceObject(const TFleetDevice& device) {
  QJsonObject object;
  for (const TConfigEntry& entry : ConfigEntries(device.Configuration)) object.insert(entry.Key, entry.Value);
  object.insert("answered_by", device.Address);
  object.insert("duplicate_address", device.DuplicateAddress);
  object.insert("reply_port", device.ReplyPort);
  object.insert("local_address", device.LocalAddress);
  return object;
}

QString FleetJson(const std::map<TFleetDeviceKey, TFleetDevice>& devices) {
  QJsonArray array;
  for (const auto& [key, device] : devices) array.append(FleetDeviceObject(device));
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + '\n';
}

QString FleetCsv(const std::map<TFleetDeviceKey, TFleetDevice>& devices) {
  QStringList header;
  for (const TColumn& c : kColumns) header << QLatin1String(c.Key);
  QString text = header.join(',') + '\n';
  for (const auto& [key, device] : devices) {
    const QJsonObject object = FleetDeviceObject(device);
    QStringList cells;
    for (const TColumn& c : kColumns) cells << CsvCell(Cell(object, c.Key));
    text += cells.join(',') + '\n';
  }
  return text;
}

QString FleetTable(const std::map<TFleetDeviceKey, TFleetDevice>& devices) {
  std::vector<QStringList> rows;
  QStringList header;
  for (const TColumn& c : kColumns) header << QLatin1String(c.Title);
  rows.push_back(header);
  for (const auto& [key, device] : devices) {
    const QJsonObject object = FleetDeviceObject(device);
    QStringList cells;
    for (const TColumn& c : kColumns) cells << Cell(object, c.Key);
    rows.push_back(cells);
  }
  std::vector<qsizetype> widths(std::size(kColumns), 0);
  for (const QStringList& row : rows)
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row[qsizetype(i)].size());
  QString text;
  for (const QStringList& row : rows) {
    QString line;
    for (std::size_t i = 0; i < widths.size(); ++i) line += row[qsizetype(i)].leftJustified(widths[i] + 2);
    text += line.trimmed() + '\n';
  }
  return text;
}

QStringList DuplicateWarnings(const std::map<TFleetDeviceKey, TFleetDevice>& devices) {
  QStringList warnings;
  for (auto it = devices.begin(); it != devices.end();) {
    auto end = it;
    QStringList macs;
    while (end != devices.end() && end->first.Address == it->first.Address) macs << (end++)->second.Mac;
    if (macs.size() > 1)
      warnings << QStringLiteral("%1 devices answer from %2: %3")
                      .arg(macs.size())
                      .arg(it->second.Address, macs.join(QStringLiteral(", ")));
    it = end;
  }
  return warnings;
}

QString FleetWatchCsvHeader() { return QStringLiteral("time,address,mac,sensor,celsius,status\n"); }

QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv) {
  QString lines;
  for (const TFleetPollResult& result : round.Results) {
    const TFleetDevice* device = engine.Find(result.Key);
    if (!device) continue;
    if (result.CameBack) lines += WatchLine(device->CelsiusAtMs, *device, {}, {}, QStringLiteral("online"), csv);
    if (result.Answered) {
      for (std::size_t sensor = 0; sensor < device->Celsius.size(); ++sensor)
        lines += WatchLine(device->CelsiusAtMs, *device, QString::number(sensor),
                           QString::number(device->Celsius[sensor], 'f', 4), QStringLiteral("ok"), csv);
      continue;
    }
    lines += WatchLine(round.EndedMs, *device, {}, {}, QStringLiteral("no reply"), csv);
    if (result.WentOffline) lines += WatchLine(round.EndedMs, *device, {}, {}, QStringLiteral("offline"), csv);
  }
  return lines;
}
