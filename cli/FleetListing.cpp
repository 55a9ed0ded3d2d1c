// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FleetListing.h"

#include "cli/FleetAlarms.h"
#include "cli/ReadingLines.h"
#include "fleet/Csv.h"
#include "fleet/DeviceIdentity.h"
#include "protocol/DeviceConfig.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <optional>
#include <string_view>
#include <type_traits>

namespace {

// The columns of the CSV and the table, each under the name of the device object's key that
// holds its value: scripts read these names, so they stay as they are.
const char* const kColumns[] = {
    "address",
    "reply_port",
    "mac",
    "firmware",
    "gateway",
    "mask",
    "dns",
    "dhcp",
    "host_port",
    "server",
    "server_port",
    "interval",
    "local_address",
    "duplicate_address",
    // Later additions go at the end, so that scripts reading columns by position keep working.
    "configured_address",
    "duplicate_mac",
    "name",
    "location",
};

QString ValueText(const QJsonValue& value) {
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.isDouble()) return QString::number(value.toInteger());
  return value.toString();
}

// The cells of one device, in the columns' order.
QStringList Cells(const QJsonObject& object) {
  QStringList cells;
  for (const char* key : kColumns) cells << ValueText(object[QLatin1String(key)]);
  return cells;
}

// Formats milliseconds since the epoch with TimeStamp, the same stamp that every watch line begins
// with.
QString Stamp(qint64 ms) { return TimeStamp(QDateTime::fromMSecsSinceEpoch(ms)); }

// Null when there is no inventory, and also when the inventory does not list the device's MAC.
const TInventoryRow* Listed(const TFleetDevice& device, const TInventory* inventory) {
  return inventory ? inventory->ByMac(device.MacBytes) : nullptr;
}

// `name` is null without an inventory, `state` without limits: then the line has no such field at all.
QString WatchLine(qint64 ms, const TFleetDevice& device, const QString& sensor, const QString& celsius,
                  const QString& status, bool csv, const QString* name, const QString* state) {
  // The CSV fields come in the same order as FleetWatchCsvHeader writes its header: time, address,
  // mac, sensor, celsius and status, then name and state only when their pointers are given. The
  // header and the records therefore keep the same count of fields.
  if (csv) {
    QStringList fields{Stamp(ms), device.Address, device.Mac(), sensor, celsius, status};
    if (name) fields << *name;
    if (state) fields << *state;
    return CsvRecord(fields);
  }
  // A line with no sensor carries only a status such as "offline". A reading shows as, for
  // example, "sensor 2  21.5000 °C".
  const QString what = sensor.isEmpty() ? status : QStringLiteral("sensor %1  %2 °C").arg(sensor, celsius);
  // The table line shows a name and a state only when they are non-empty. CSV keeps them as empty
  // fields instead, so its columns stay put.
  const QString who = name && !name->isEmpty() ? QStringLiteral("%1  %2").arg(device.Mac(), *name) : device.Mac();
  const QString judged = state && !state->isEmpty() ? QStringLiteral("  ") + *state : QString();
  return QStringLiteral("%1  %2  %3  %4%5\n").arg(Stamp(ms), device.Address.leftJustified(15), who, what, judged);
}

}  // namespace

QJsonObject FleetDeviceObject(const TFleetDevice& device, const TInventory* inventory) {
  QJsonObject object;
  // The configuration's entries go in first. Any identity key of the same name inserted below
  // replaces them.
  for (const TConfigEntry& entry : ConfigEntries(device.Configuration)) object.insert(entry.Key, entry.Value);
  // A device is reached where its replies come from; what its network record claims is shown
  // beside, as configured_address.
  ForEachIdentityKey(IdentityOf(device, Listed(device, inventory)), [&](const char* key, const auto& value) {
    using TValue = std::decay_t<decltype(value)>;
    // The visitor receives three kinds of value. A std::optional<std::string_view> is left out
    // when empty, a plain std::string_view is always inserted, and anything else goes to insert as
    // it stands.
    const QLatin1String name(key);
    if constexpr (std::is_same_v<TValue, std::optional<std::string_view>>) {
      // Not said yet: the key is left out.
      if (value) object.insert(name, QString::fromUtf8(value->data(), qsizetype(value->size())));
    } else if constexpr (std::is_same_v<TValue, std::string_view>) {
      object.insert(name, QString::fromUtf8(value.data(), qsizetype(value.size())));
    } else {
      object.insert(name, value);
    }
  });
  // answered_by is the sender address of the device's replies, whatever its settings claim.
  object.insert("answered_by", device.Address);
  // Where it reports to, by name or by address: the one value the table and the CSV show.
  if (object.contains("server_name") || object.contains("server_address"))
    object.insert("server", object.contains("server_name") ? object["server_name"] : object["server_address"]);
  // local_address is the local address the device was heard on.
  object.insert("local_address", device.LocalAddress);
  return object;
}

QString FleetJson(const TFleetListing& devices, const TInventory* inventory) {
  QJsonArray array;
  for (const TFleetDevice* device : devices) array.append(FleetDeviceObject(*device, inventory));
  // The whole listing is one compact JSON array on a single line, ending in a newline.
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + '\n';
}

QStringList FleetColumns() {
  QStringList columns;
  for (const char* key : kColumns) columns << QLatin1String(key);
  return columns;
}

// The header row comes from the same kColumns that Cells walks, so header and records always agree
// in count and order.
QString FleetCsv(const TFleetListing& devices, const TInventory* inventory) {
  QString text = CsvRecord(FleetColumns());
  for (const TFleetDevice* device : devices) text += CsvRecord(Cells(FleetDeviceObject(*device, inventory)));
  return text;
}

QString FleetTable(const TFleetListing& devices, const TInventory* inventory) {
  std::vector<QStringList> rows{FleetColumns()};
  for (const TFleetDevice* device : devices) {
    QStringList cells = Cells(FleetDeviceObject(*device, inventory));
    // Each cell passes through TableText before AlignedTable measures widths, so a column is as
    // wide as its printed text.
    for (QString& cell : cells) cell = TableText(cell);
    rows.push_back(cells);
  }
  return AlignedTable(rows);
}

QString AlignedTable(const std::vector<QStringList>& rows) {
  if (rows.empty()) return {};
  // The first row sets the count of columns. Later rows' extra cells are ignored, and missing ones
  // read as empty through value().
  std::vector<qsizetype> widths(std::size_t(rows.front().size()), 0);
  for (const QStringList& row : rows)
    for (std::size_t i = 0; i < widths.size(); ++i) widths[i] = std::max(widths[i], row.value(qsizetype(i)).size());
  QString text;
  for (const QStringList& row : rows) {
    QString line;
    // Each cell is padded to its column's width plus two. With widths 7 and 3, "address" becomes
    // "address  ".
    for (std::size_t i = 0; i < widths.size(); ++i) line += row.value(qsizetype(i)).leftJustified(widths[i] + 2);
    // trimmed() removes the padding after the last cell.
    text += line.trimmed() + '\n';
  }
  return text;
}

QStringList FleetWarnings(const TFleetListing& devices) {
  QStringList warnings;
  // This pass groups runs of equal AddressValue, so it relies on the listing being ordered by
  // address. That way all devices sharing an address sit next to each other.
  for (auto it = devices.begin(); it != devices.end();) {
    auto end = it;
    QStringList macs;
    while (end != devices.end() && (*end)->AddressValue == (*it)->AddressValue) macs << (*end++)->Mac();
    // The warning needs both more than one MAC in the run and the first device flagged
    // DuplicateAddress.
    if (macs.size() > 1 && (*it)->DuplicateAddress)
      warnings << QStringLiteral("%1 devices answer from %2: %3; their readings are attributed to neither")
                      .arg(macs.size())
                      .arg((*it)->Address, macs.join(QStringLiteral(", ")));
    // Scanning resumes at the first device of the next address, so each address is judged once.
    it = end;
  }
  for (const TFleetDevice* device : devices) {
    if (device->DuplicateMac)
      warnings << QStringLiteral("MAC %1 answers from %2; its readings are attributed to neither")
                      .arg(device->Mac(), device->SeenAt.join(QStringLiteral(" and ")));
    // An empty ConfiguredAddress means the settings name no address, which gives no warning.
    if (!device->ConfiguredAddress.isEmpty() && device->ConfiguredAddress != device->Address)
      warnings << QStringLiteral("%1 answers from %2 but its settings say %3")
                      .arg(device->Mac(), device->Address, TableText(device->ConfiguredAddress));
  }
  return warnings;
}

QString FleetWatchCsvHeader(const TInventory* inventory, bool states) {
  QStringList header{"time", "address", "mac", "sensor", "celsius", "status"};
  if (inventory) header << "name";
  if (states) header << "state";
  return CsvRecord(header);
}

QString FleetRoundLines(const TFleetRound& round, const TFleetEngine& engine, bool csv, const TInventory* inventory,
                        const TExcursionFleet* excursions) {
  QString lines;
  // Each poll result becomes a set of lines in a fixed order. Results whose MAC the engine no
  // longer holds produce nothing. A device that came back gets an "online" line first. An
  // unattributed reply gets one line and nothing more. An answered poll gets one line per sensor.
  // Anything else gets "no reply", followed by "offline" when the device just went offline.
  for (const TFleetPollResult& result : round.Results) {
    const TFleetDevice* device = engine.Find(result.Mac);
    if (!device) continue;
    const TInventoryRow* listed = Listed(*device, inventory);
    const QString name = listed ? listed->Name : QString();
    // With an inventory but no listing, this points to an empty name rather than null, so the CSV
    // still carries the name field its header promised.
    const QString* named = inventory ? &name : nullptr;
    // The device's state is judged once and used on its status lines. Sensor lines instead use
    // each sensor's own state, read from the excursions fed before this call.
    const QString deviceState = excursions ? DeviceState(*excursions, *device) : QString();
    const QString* judged = excursions ? &deviceState : nullptr;
    const auto line = [&](qint64 ms, const QString& status) {
      return WatchLine(ms, *device, {}, {}, status, csv, named, judged);
    };
    if (result.CameBack) lines += line(device->CelsiusAtMs, QStringLiteral("online"));
    if (result.Unattributed) {
      lines += line(round.EndedMs, QStringLiteral("unattributed"));
      continue;
    }
    if (result.Answered) {
      for (std::size_t sensor = 0; sensor < device->Celsius.size(); ++sensor) {
        const QString sensorState = excursions ? SensorState(*excursions, device->MacBytes, int(sensor)) : QString();
        // Readings are stamped with the time they were taken, CelsiusAtMs, and printed to four
        // decimals. Status lines use the round's end instead.
        lines += WatchLine(device->CelsiusAtMs, *device, QString::number(sensor),
                           QString::number(device->Celsius[sensor], 'f', 4), QStringLiteral("ok"), csv, named,
                           excursions ? &sensorState : nullptr);
      }
      continue;
    }
    lines += line(round.EndedMs, QStringLiteral("no reply"));
    if (result.WentOffline) lines += line(round.EndedMs, QStringLiteral("offline"));
  }
  return lines;
}
