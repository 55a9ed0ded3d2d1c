// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/RecordHistory.h"

#include "record/MinuteReadings.h"
#include "record/RecordFile.h"
#include "record/RecordTime.h"
#include "record/Sqlite.h"

#include <algorithm>
#include <set>

std::map<std::uint64_t, std::vector<TSensorMinuteAggregate>> ReadSensorMinutes(const TRecordReader& record,
                                                                               std::span<const TRecordMac> devices,
                                                                               std::int64_t from, std::int64_t to) {
  std::map<std::uint64_t, std::vector<TSensorMinuteAggregate>> minutes;
  // An empty or reversed span returns no minutes without touching the database.
  if (to <= from) return minutes;
  std::set<std::uint64_t> wanted;  // MACs as the upper bits of a sensor key
  // SensorKey with sensor 0, shifted right by 8, leaves just the MAC's 48 bits as a number to look
  // up.
  for (const TRecordMac& mac : devices) wanted.insert(SensorKey(mac, 0) >> 8);
  // Entries go in key order: past the greatest MAC asked for, nothing more is wanted.
  const std::uint64_t last = wanted.empty() ? UINT64_MAX : (*wanted.rbegin() << 8) | 0xff;
  std::size_t held = 0;
  TStatement query(*record.Db,
                   "SELECT minute, readings FROM minutes WHERE minute >= ?1 AND minute <= ?2 ORDER BY minute");
  // `to` is exclusive, so the last minute read is the one holding second to-1. A span ending
  // exactly on a minute's first second leaves that minute out.
  query.Bind(1, MinuteOf(from)).Bind(2, MinuteOf(to - 1));
  while (query.Step()) {
    const std::int64_t minute = query.Integer(0);
    TMinuteReadingsReader reader(query.BlobData(1), static_cast<std::size_t>(query.Bytes(1)));
    TSensorMinute entry;
    // Entries come in ascending key order, so the first key past `last` ends this minute's walk. A
    // reader that stops early also ends it.
    while (reader.Next(entry) && entry.Key <= last) {
      if (!wanted.empty() && !wanted.count(entry.Key >> 8)) continue;
      // Only entries that are kept count toward the cap. Passing it throws rather than handing
      // back a cut-off answer.
      if (++held > kMaxHistoryMinutes)
        throw ERecordError(
            QStringLiteral("more than %1 sensor minutes asked for; ask for fewer devices or a shorter span")
                .arg(kMaxHistoryMinutes));
      // Values are in sixteenths. Least 400 gives 25.0 °C, and Count 4 with Sum 1600 gives a mean
      // of 1600 / 4 / 16 = 25.0. The encoding keeps Count at 1 or more.
      minutes[entry.Key].push_back({minute, entry.Count, entry.Least / 16.0, entry.Greatest / 16.0,
                                    static_cast<double>(entry.Sum) / entry.Count / 16.0});
    }
  }
  return minutes;
}

std::map<TRecordMac, TKnownDevice> KnownDevices(const TRecordReader& record) {
  std::map<TRecordMac, TKnownDevice> known;
  // Events are replayed in time order, id breaking ties, so each field ends with the latest event
  // that sets it.
  TStatement events(*record.Db,
                    "SELECT mac, event, new FROM device_events WHERE event IN ('first seen', 'address changed', "
                    "'firmware changed', 'forgotten') ORDER BY at, id");
  while (events.Step()) {
    TKnownDevice& device = known[MacColumn(events, 0)];
    const QString event = events.Text(1);
    if (event == DeviceEventName(TDeviceEventKind::FirmwareChanged)) {
      device.Firmware = events.Text(2);
    } else if (event == DeviceEventName(TDeviceEventKind::Forgotten)) {
      device.Forgotten = true;
    } else {
      device.Address = events.Text(2);
      // A "first seen" after a "forgotten" clears the flag, while "address changed" leaves it as
      // it was.
      if (event == DeviceEventName(TDeviceEventKind::FirstSeen)) device.Forgotten = false;
    }
  }
  // A silent begin with no end of the same MAC and start_at is still open. When several are open,
  // the one with the highest id sets SilentSince. A MAC named only here still gets an entry.
  TStatement silences(*record.Db,
                      "SELECT mac, start_at FROM gaps b WHERE cause = 'silent' AND event = 'begin' AND NOT EXISTS "
                      "(SELECT 1 FROM gaps e WHERE e.event = 'end' AND e.mac = b.mac AND e.start_at = b.start_at) "
                      "ORDER BY id");
  while (silences.Step()) known[MacColumn(silences, 0)].SilentSince = silences.Integer(1);
  return known;
}

std::vector<TRecordExcursion> OpenExcursions(const TRecordReader& record) {
  std::vector<TRecordExcursion> open;
  // A begin with no end matching on MAC, sensor, bound and start_at. End is left empty and Peak is
  // the begin row's.
  TStatement query(*record.Db,
                   "SELECT mac, sensor, bound, low, high, start_at, peak FROM excursions b WHERE event = 'begin' AND "
                   "NOT EXISTS (SELECT 1 FROM excursions e WHERE e.event = 'end' AND e.mac = b.mac AND "
                   "e.sensor = b.sensor AND e.bound = b.bound AND e.start_at = b.start_at) ORDER BY id");
  while (query.Step())
    open.push_back({MacColumn(query, 0), static_cast<std::uint8_t>(query.Integer(1)),
                    query.Text(2) == "low" ? TExcursionBound::Low : TExcursionBound::High, query.RealOrNone(3),
                    query.RealOrNone(4), query.Integer(5), std::nullopt, query.Real(6)});
  return open;
}

std::vector<TRecordLimits> LimitsInForce(const TRecordReader& record) {
  // The map orders by MAC, then sensor, and -1 sorts a device's all-sensor row before its sensor
  // 0.
  std::map<std::pair<TRecordMac, int>, TRecordLimits> latest;  // sensor -1: the device's row for all
  TStatement query(*record.Db,
                   "SELECT at, mac, sensor, low, high, delay_seconds, deadband FROM limits ORDER BY at, id");
  while (query.Step()) {
    const auto sensor = query.IntegerOrNone(2);
    TRecordLimits limits{query.Integer(0),
                         MacColumn(query, 1),
                         sensor ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*sensor)) : std::nullopt,
                         query.RealOrNone(3),
                         query.RealOrNone(4),
                         query.Integer(5),
                         query.Real(6)};
    // Rows come in at and id order, so a later row for the same device and sensor replaces an
    // earlier one.
    latest[{limits.Mac, sensor ? static_cast<int>(*sensor) : -1}] = limits;
  }
  std::vector<TRecordLimits> inForce;
  for (const auto& [key, limits] : latest)
    if (limits.Low || limits.High) inForce.push_back(limits);
  return inForce;
}
