// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/FleetAlarms.h"

#include "cli/FleetListing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <set>

namespace {

// How pressing a state is on a device's row: an open excursion first, then silence, then a run
// that may become one.
int Pressing(EAlarmState state) {
  // The ranks only order the states against each other: DeviceState keeps the state with the
  // larger number, so an Excursion (3) on one sensor outweighs a Stale (2) on another.
  switch (state) {
    case EAlarmState::Excursion:
      return 3;
    case EAlarmState::Stale:
      return 2;
    case EAlarmState::Pending:
      return 1;
    case EAlarmState::Ok:
      return 0;
  }
  // Reached only for a value outside the four enumerators, which then ranks as low as Ok.
  return 0;
}

// Limits print with up to ten significant digits and no trailing zeros (8 prints as 8, 2.5 as
// 2.5), while readings always print with four decimals (21.5 prints as 21.5000).
QString Number(double value) { return QString::number(value, 'g', 10); }
QString Reading(double celsius) { return QString::number(celsius, 'f', 4); }

// Without an inventory, no row gets a name or a location.
const TInventoryRow* Listed(const TMacBytes& mac, const TInventory* inventory) {
  return inventory ? inventory->ByMac(mac) : nullptr;
}

// Each kind of row: its JSON state and its words in the table, in TKind's order.
struct TKindWords {
  const char* Key;
  const char* Text;
};
// Words indexes this array by the enumerator's value, so the entries must follow TKind's order;
// the static_assert below catches a count that differs, but not a reordering.
constexpr TKindWords kKindWords[] = {
    {"excursion", "out of range"},
    {"pending", "out of range (delay not yet proven)"},
    {"no_reading", "no reading"},
    {"not_found", "not found"},
};
static_assert(std::size(kKindWords) == std::size_t(TAlarmRow::TKind::NotFound) + 1);

const TKindWords& Words(TAlarmRow::TKind kind) { return kKindWords[std::size_t(kind)]; }

}  // namespace

QString SensorState(const TExcursionFleet& excursions, const TMacBytes& mac, int sensor) {
  if (!excursions.Limits().Find(mac, sensor)) return {};
  return QLatin1String(AlarmStateName(excursions.Machine(mac, sensor).State()));
}

// Walks only the sensors the device reported and skips those without limits; for example, Pending
// on sensor 0 and Stale on sensor 1 give stale.
QString DeviceState(const TExcursionFleet& excursions, const TFleetDevice& device) {
  std::optional<EAlarmState> worst;
  for (int sensor = 0; sensor < int(device.Celsius.size()); ++sensor) {
    if (!excursions.Limits().Find(device.MacBytes, sensor)) continue;
    const EAlarmState state = excursions.Machine(device.MacBytes, sensor).State();
    if (!worst || Pressing(state) > Pressing(*worst)) worst = state;
  }
  return worst ? QLatin1String(AlarmStateName(*worst)) : QString();
}

// First collects the MACs with limits and the MACs that have their own reading this round. It then
// walks the found devices in the order given: a device without limits gives no row, one without
// its own reading gives a single NoReading row for the whole device, and otherwise each limited
// sensor that its machine reports out of range gives a row. Limited MACs never seen among the
// devices then get default rows: NotFound, with no address.
std::vector<TAlarmRow> AlarmRows(const TExcursionFleet& excursions, const std::vector<const TFleetDevice*>& byAddress,
                                 const TFleetRound& round) {
  const std::vector<TLimitsRow> limits = excursions.Limits().Rows();  // by MAC
  std::set<TMacBytes> limited;
  for (const TLimitsRow& row : limits) limited.insert(row.Mac);
  // An answer marked Unattributed does not count as the device's own reading.
  std::set<TMacBytes> read;  // a reading of its own this round
  for (const TFleetPollResult& result : round.Results)
    if (result.Answered && !result.Unattributed) read.insert(result.Mac);

  std::vector<TAlarmRow> rows;
  std::set<TMacBytes> found;
  for (const TFleetDevice* device : byAddress) {
    const TMacBytes& mac = device->MacBytes;
    found.insert(mac);
    if (!limited.count(mac)) continue;
    TAlarmRow row;
    row.Mac = mac;
    row.Address = device->Address;
    if (!read.count(mac)) {
      row.Kind = TAlarmRow::TKind::NoReading;
      rows.push_back(row);
      continue;
    }
    const int sensors = int(device->Celsius.size());
    for (int sensor = 0; sensor < sensors; ++sensor) {
      const TSensorLimits* own = excursions.Limits().Find(mac, sensor);
      if (!own) continue;
      const TExcursionMachine& machine = excursions.Machine(mac, sensor);
      const std::optional<TExcursion> out = machine.OutOfRange();
      if (!out) continue;
      // Copying row carries the MAC and address into each sensor's row.
      TAlarmRow judged = row;
      // A sensor that is out of range but not yet in the Excursion state means its delay is not
      // proven.
      judged.Kind = machine.State() == EAlarmState::Excursion ? TAlarmRow::TKind::Excursion : TAlarmRow::TKind::Pending;
      judged.Sensor = sensor;
      judged.Out = out;
      judged.Celsius = device->Celsius[std::size_t(sensor)];
      judged.Delay = own->Delay;
      rows.push_back(judged);
    }
    // A sensor given limits of its own that the device did not report.
    for (const TLimitsRow& limit : limits)
      if (limit.Mac == mac && limit.Sensor != kAnySensor && limit.Sensor >= sensors) {
        TAlarmRow missing = row;
        missing.Kind = TAlarmRow::TKind::NoReading;
        missing.Sensor = limit.Sensor;
        rows.push_back(missing);
      }
  }
  // limited is ordered, so the not-found rows follow the found ones in MAC order.
  for (const TMacBytes& mac : limited)
    if (!found.count(mac)) {
      TAlarmRow row;
      row.Mac = mac;
      rows.push_back(row);
    }
  return rows;
}

QString AlarmStateText(const TAlarmRow& row) { return QLatin1String(Words(row.Kind).Text); }

QString AlarmTable(const std::vector<TAlarmRow>& rows, const TInventory* inventory) {
  // No rows give no output at all, not even the heading.
  if (rows.empty()) return {};
  std::vector<QStringList> lines{{"device", "address", "sensor", "bound", "limit", "celsius", "state"}};
  for (const TAlarmRow& row : rows) {
    const TInventoryRow* listed = Listed(row.Mac, inventory);
    const QString mac = MacBytesToText(row.Mac);
    // A listed device shows as its name with the MAC in parentheses; absent values leave their
    // cells empty.
    lines.push_back({listed ? QStringLiteral("%1 (%2)").arg(TableText(listed->Name), mac) : mac, row.Address,
                     row.Sensor ? QString::number(*row.Sensor) : QString(),
                     row.Out ? QLatin1String(BoundName(row.Out->Bound)) : QString(),
                     row.Out ? Number(row.Out->Limit) : QString(), row.Celsius ? Reading(*row.Celsius) : QString(),
                     AlarmStateText(row)});
  }
  return AlignedTable(lines);
}

// Unlike the table, empty rows give an empty array, "[]" followed by a newline; absent values
// become JSON null.
QString AlarmJson(const std::vector<TAlarmRow>& rows, const TInventory* inventory) {
  QJsonArray array;
  for (const TAlarmRow& row : rows) {
    const TInventoryRow* listed = Listed(row.Mac, inventory);
    QJsonObject object{
        {"mac", MacBytesToText(row.Mac)},
        {"name", listed ? listed->Name : QString()},
        {"location", listed ? listed->Location : QString()},
        {"address", row.Address},
        {"sensor", row.Sensor ? QJsonValue(*row.Sensor) : QJsonValue()},
        {"state", QLatin1String(Words(row.Kind).Key)},
        {"bound", row.Out ? QJsonValue(QLatin1String(BoundName(row.Out->Bound))) : QJsonValue()},
        {"limit", row.Out ? QJsonValue(row.Out->Limit) : QJsonValue()},
        {"celsius", row.Celsius ? QJsonValue(*row.Celsius) : QJsonValue()},
        {"delay_seconds", row.Out ? QJsonValue(qint64(row.Delay.count())) : QJsonValue()},
        {"delay_proven", row.Out ? QJsonValue(row.Kind == TAlarmRow::TKind::Excursion) : QJsonValue()},
    };
    array.append(object);
  }
  return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)) + '\n';
}
