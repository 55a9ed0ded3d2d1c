// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/ReportData.h"

#include "record/KineticTemperature.h"
#include "record/MinuteReadings.h"
#include "record/RecordFile.h"
#include "record/RecordTime.h"
#include "record/Sqlite.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

namespace {

// Shifting a sensor key right by eight bits gives one number for all of a device's sensors.
// newSlot looks limits up by key >> 8, so limits stored under MacNumber are found for every sensor
// slot of that device.
std::uint64_t MacNumber(const TRecordMac& mac) { return SensorKey(mac, 0) >> 8; }

// Runs a query of at most kMaxReportRows rows; ?1 and ?2 are `from` and `to` where it names them.
template <typename F>
void EachRow(const TSqlite& db, const char* sql, std::int64_t from, std::int64_t to, F&& row) {
  // Both parameters are always bound, even when the statement names only ?1. The acks query does
  // this, passing a 0 for `to` that its SQL never reads.
  TStatement query(db, sql);
  query.Bind(1, from).Bind(2, to);
  std::int64_t rows = 0;
  while (query.Step()) {
    // The counter rises before the row is handed on. At most kMaxReportRows rows reach `row`, and
    // reading one more throws rather than giving a report cut short.
    if (++rows > kMaxReportRows)
      throw ERecordError(QStringLiteral("the record holds more than %1 rows of one kind in the period; ask for a "
                                        "shorter one")
                             .arg(kMaxReportRows));
    row(query);
  }
}

// One limits row as read, in at-then-id order. An empty Sensor makes it the device's row for every
// sensor.
struct TLimitsRow {
  std::int64_t At = 0;
  std::optional<int> Sensor;
  std::optional<double> Low, High;
  std::int64_t DelaySeconds = 0;
  double Deadband = 0;
};

// The limits in force for one sensor over time: a row for the sensor beats the device's row for
// every sensor, unless it lifts its own limits (no bound at all).
std::vector<TLimitsSpan> LimitSpans(const std::vector<TLimitsRow>& rows, int sensor) {
  // Each kept row opens a span from its At. For example, a device row at 100 with bounds 2 to 8,
  // then a row at 200 for this sensor with bounds 0 to 5, gives spans 2..8 from 100 and 0..5 from
  // 200.
  std::vector<TLimitsSpan> spans;
  std::optional<TLimitsRow> own, every;
  for (const TLimitsRow& row : rows) {
    // Rows for the device's other sensors change nothing for this one.
    if (row.Sensor && *row.Sensor != sensor) continue;
    (row.Sensor ? own : every) = row;
    // A sensor row that has neither bound lifts the sensor's own limits. The device row for every
    // sensor then applies again, so in the example a bound-less sensor row at 300 gives a span of
    // 2..8 from 300.
    const bool ownHolds = own && (own->Low || own->High);
    const TLimitsRow& use = ownHolds ? *own : every ? *every : row;
    TLimitsSpan span{row.At, use.Low, use.High, use.DelaySeconds, use.Deadband};
    // When there is no holding sensor row and no device row yet, `use` is the row itself. Its
    // bounds are cleared, so the span records that no limits are in force.
    if (!ownHolds && !every) span.Low = span.High = std::nullopt;
    // Rows with equal At collapse into one span, and the last row read at that moment wins.
    if (!spans.empty() && spans.back().From == row.At)
      spans.back() = span;
    else
      spans.push_back(span);
  }
  return spans;
}

// Per device and sensor, while the minutes go by.
struct TSlot {
  std::uint64_t Key = 0;
  std::int64_t Minutes = 0, Readings = 0, Sum = 0;
  std::int16_t Least = 0, Greatest = 0;
  TKineticMean Kinetic;
  std::vector<TLimitsSpan> Spans;
  // Cursor into Spans. It only moves forward, so minutes must be counted in rising order.
  std::size_t Span = 0;
  bool AnyLimits = false;
  std::vector<std::pair<std::int64_t, std::int64_t>> Excursions;  // merged [start, end)
  // Cursor into Excursions, moving forward in the same way as Span.
  std::size_t Excursion = 0;
  // LimitedMinutes counts the minutes under limits or inside an excursion. ExcursionMinutes counts
  // those of them inside an excursion. InRange is built from the two.
  std::int64_t LimitedMinutes = 0, ExcursionMinutes = 0;
  struct TBucket {
    double Least = 0, Greatest = 0, Sum = 0;
    std::int64_t Count = 0;
  };
  // Empty when no chart was asked for. CountMinute then skips the bucket step.
  std::vector<TBucket> Buckets;
};

// A span limits only when at least one of its bounds is set.
bool Limited(const TLimitsSpan& span) { return span.Low || span.High; }

void CountMinute(TSlot& slot, const TSensorMinute& entry, std::int64_t minute, std::int64_t firstMinute,
                 std::int64_t bucketWidth, TKineticTerms& terms) {
  // The first counted minute seeds the least and greatest values, so their zero defaults are never
  // compared.
  if (slot.Minutes == 0 || entry.Least < slot.Least) slot.Least = entry.Least;
  if (slot.Minutes == 0 || entry.Greatest > slot.Greatest) slot.Greatest = entry.Greatest;
  ++slot.Minutes;
  slot.Readings += entry.Count;
  slot.Sum += entry.Sum;
  // The minute's mean in degrees. For example, a sum of 800 sixteenths over 2 readings gives 25.0.
  const double mean = static_cast<double>(entry.Sum) / entry.Count / 16.0;
  slot.Kinetic.AddTerm(terms.Of(entry.Sum, entry.Count));

  // A minute is judged by its middle second, so minute 1000 is tested at 1000 × 60 + 30.
  const std::int64_t middle = minute * kSecondsPerMinute + kSecondsPerMinute / 2;
  while (slot.Span + 1 < slot.Spans.size() && slot.Spans[slot.Span + 1].From <= middle) ++slot.Span;
  // A sensor without limit rows still counts minutes as limited while it has excursions. When
  // spans exist, the minute is limited only if its middle lies at or after the first span and the
  // span in force has a bound.
  const bool limited = slot.Spans.empty() ? !slot.AnyLimits && !slot.Excursions.empty()
                                          : slot.Spans[slot.Span].From <= middle && Limited(slot.Spans[slot.Span]);
  while (slot.Excursion < slot.Excursions.size() && slot.Excursions[slot.Excursion].second <= middle) ++slot.Excursion;
  const bool out = slot.Excursion < slot.Excursions.size() && slot.Excursions[slot.Excursion].first <= middle;
  // A minute inside an excursion counts even where no limit span is in force. This keeps
  // ExcursionMinutes no greater than LimitedMinutes.
  if (limited || out) {
    ++slot.LimitedMinutes;
    slot.ExcursionMinutes += out;
  }

  if (!slot.Buckets.empty()) {
    // Bucket index is the minute's offset divided by the width, clamped to the last bucket. With a
    // width of 15 and 96 buckets, offset 1439 lands in bucket 95.
    auto& bucket = slot.Buckets[static_cast<std::size_t>(std::min<std::int64_t>(
        (minute - firstMinute) / bucketWidth, static_cast<std::int64_t>(slot.Buckets.size()) - 1))];
    const double least = entry.Least / 16.0, greatest = entry.Greatest / 16.0;
    if (bucket.Count == 0 || least < bucket.Least) bucket.Least = least;
    if (bucket.Count == 0 || greatest > bucket.Greatest) bucket.Greatest = greatest;
    bucket.Sum += mean;
    ++bucket.Count;
  }
}

using TExcursionKey = std::tuple<std::uint64_t, int, QString, std::int64_t>;

// The rows of a table of spans (a beginning, an end, or a whole span) that may touch [?1, ?2): those
// that start in it, and of those that start before it, the ends and wholes that reach into it
// and the beginnings not ended before it. `identity` names the columns that pair a beginning
// with its end, besides start_at. Only spans that start before the period are read whole.
std::string OverlappingRows(const std::string& table, const std::string& identity, const std::string& columns) {
  // Identity "mac, sensor" becomes " AND e.mac IS b.mac AND e.sensor IS b.sensor". SQLite's IS
  // matches two NULLs, so rows without a sensor still pair.
  std::string pairs;
  std::size_t at = 0;
  while (at < identity.size()) {
    const std::size_t end = std::min(identity.find(", ", at), identity.size());
    const std::string column = identity.substr(at, end - at);
    pairs += " AND e." + column + " IS b." + column;
    at = end + 2;
  }
  // SQL binds AND tighter than OR. The second half keeps earlier ends and wholes reaching ?1 or
  // later, and earlier beginnings with no matching end before ?1. An end exactly at ?1 is read;
  // callers drop zero overlaps.
  return "SELECT " + columns + " FROM " + table + " WHERE start_at >= ?1 AND start_at < ?2 UNION ALL SELECT " +
         columns + " FROM " + table + " b WHERE start_at < ?1 AND (event != 'begin' AND end_at >= ?1 OR " +
         "event = 'begin' AND NOT EXISTS (SELECT 1 FROM " + table + " e WHERE e.start_at = b.start_at AND " +
         "e.event = 'end' AND e.end_at < ?1" + pairs + ")) ORDER BY id";
}

// The devices a query names, and each one's part of the report as it is read.
struct TDeviceRows {
  // Each entry is a device's MAC number, as MacNumber gives it.
  std::set<std::uint64_t> Wanted;  // none: every device
  std::map<std::uint64_t, TDeviceReport> Devices;

  explicit TDeviceRows(const TReportQuery& query) {
    for (const TRecordMac& mac : query.Devices) Wanted.insert(MacNumber(mac));
  }
  bool Chosen(const TRecordMac& mac) const { return Wanted.empty() || Wanted.count(MacNumber(mac)); }
  // Creates the device's entry on first use and sets its Mac on every call.
  TDeviceReport& Device(const TRecordMac& mac) {
    TDeviceReport& d = Devices[MacNumber(mac)];
    d.Mac = mac;
    return d;
  }
};

// Where the record begins and ends.
void ReadExtent(const TSqlite& db, TReport& report) {
  TStatement extent(db, "SELECT min(minute), max(minute) FROM minutes");
  // min and max are NULL on an empty minutes table. In that case both extents stay unset.
  if (extent.Step() && !extent.IsNull(0)) {
    report.RecordBegins = extent.Integer(0);
    report.RecordEnds = extent.Integer(1);
  }
}

// The period's rows besides its readings: each chosen device's excursions (with their
// acknowledgements), silences, changes and events, and the recorder's own gaps.
void ReadRows(const TSqlite& db, const TReportQuery& query, TDeviceRows& rows, TReport& report) {
  const auto chosen = [&](const TRecordMac& mac) { return rows.Chosen(mac); };
  const auto device = [&](const TRecordMac& mac) -> TDeviceReport& { return rows.Device(mac); };

  // Excursions: a beginning and an ending row, paired by what identifies the excursion.
  std::map<TExcursionKey, TExcursionReport> excursions;
  std::map<TExcursionKey, TRecordMac> excursionMacs;
  EachRow(db,
          OverlappingRows("excursions", "mac, sensor, bound",
                          "id, minute, event, mac, sensor, bound, low, high, start_at, end_at, peak")
              .c_str(),
          query.From, query.To, [&](const TStatement& r) {
            const TRecordMac mac = MacColumn(r, 3);
            if (!chosen(mac)) return;
            // Bound text and start_at together with device and sensor tell excursions apart. A
            // beginning and its end land on the same key.
            const TExcursionKey key{MacNumber(mac), static_cast<int>(r.Integer(4)), r.Text(5), r.Integer(8)};
            const bool known = excursions.count(key);
            TExcursionReport& e = excursions[key];
            excursionMacs[key] = mac;
            if (!known) {
              // The first row read for an excursion fills every field. Rows come in id order, so
              // that is usually its beginning, and Id is that row's id.
              e = {r.Integer(0),
                   static_cast<std::uint8_t>(r.Integer(4)),
                   r.Text(5),
                   r.RealOrNone(6),
                   r.RealOrNone(7),
                   r.Integer(8),
                   {},
                   r.Real(10),
                   !r.IsNull(1),
                   {}};
            } else {
              // An excursion is sealed only when every one of its rows has a minute set.
              e.Sealed = e.Sealed && !r.IsNull(1);
            }
            // Only an end row carries the end time and the final peak.
            if (r.Text(2) == "end") {
              e.End = r.IntegerOrNone(9);
              e.Peak = r.Real(10);
            }
          });
  const auto inPeriod = [&](const TExcursionReport& e) {
    // Open excursions run to `to` in Overlap. One that starts inside the period is kept even when
    // it has no length.
    return Overlap(e.Start, e.End, query.From, query.To) > 0 || (e.Start >= query.From && e.Start < query.To);
  };
  // Acknowledgements, by the excursion they answer; numbers grow with time, so those of the
  // period's excursions are the ones from its first excursion's on.
  std::int64_t firstId = INT64_MAX;
  // Acknowledgements are read from the smallest kept excursion id upward. Ones for excursions left
  // out are read but never attached.
  for (const auto& [key, e] : excursions)
    if (inPeriod(e)) firstId = std::min(firstId, e.Id);
  std::map<std::int64_t, std::vector<TAckReport>> acks;
  if (firstId != INT64_MAX)
    EachRow(db, "SELECT id, minute, at, excursion, by_whom, login, comment FROM acks WHERE excursion >= ?1 ORDER BY id",
            firstId, 0, [&](const TStatement& r) {
              acks[r.Integer(3)].push_back({r.Integer(0), r.Integer(2), r.Text(4), r.Text(5), r.Text(6), !r.IsNull(1)});
            });
  for (auto& [key, e] : excursions) {
    if (!inPeriod(e)) continue;
    if (const auto found = acks.find(e.Id); found != acks.end()) e.Acks = found->second;
    device(excursionMacs[key]).Excursions.push_back(std::move(e));
  }

  // Gaps: the recorder's own whole, a device's silence as a beginning and an end.
  std::map<std::pair<std::uint64_t, std::int64_t>, std::pair<TRecordMac, TGapReport>> silences;
  EachRow(db, OverlappingRows("gaps", "mac", "id, minute, event, cause, mac, start_at, end_at").c_str(), query.From,
          query.To, [&](const TStatement& r) {
            TGapReport gap{r.Text(3), r.Integer(5), r.IntegerOrNone(6), !r.IsNull(1)};
            // Rows without a MAC are the recorder's own gaps. Each one is kept on its own if it
            // overlaps the period.
            if (r.IsNull(4)) {
              if (Overlap(gap.Start, gap.End, query.From, query.To) > 0) report.RecorderGaps.push_back(gap);
              return;
            }
            const TRecordMac mac = MacColumn(r, 4);
            if (!chosen(mac)) return;
            // A device's silence is keyed by device and start. A fresh entry has an empty Cause,
            // which is how its first row is told apart.
            auto& [knownMac, silence] = silences[{MacNumber(mac), gap.Start}];
            const bool first = silence.Cause.isEmpty();
            const bool sealed = first ? gap.Sealed : silence.Sealed && gap.Sealed;
            knownMac = mac;
            // The first row fills the silence and an end row replaces it, so the end's End wins.
            // Sealed stays the AND over all the rows.
            if (first || r.Text(2) == "end") silence = gap;
            silence.Sealed = sealed;
          });
  // Overlap treats a silence that has not ended as running to the period's end.
  for (auto& [key, entry] : silences)
    if (Overlap(entry.second.Start, entry.second.End, query.From, query.To) > 0)
      device(entry.first).Silences.push_back(entry.second);

  EachRow(db,
          "SELECT minute, at, by_whom, via, mac, setting, old, new, confirmed FROM changes "
          "WHERE at >= ?1 AND at < ?2 ORDER BY at, id",
          query.From, query.To, [&](const TStatement& r) {
            const TRecordMac mac = MacColumn(r, 4);
            if (!chosen(mac)) return;
            // Changes and events are taken by their `at` inside [From, To), already in time order,
            // and need no pairing.
            device(mac).Changes.push_back(
                {r.Integer(1), r.Text(2), r.Text(3), r.Text(5), r.Text(6), r.Text(7), r.Integer(8) != 0, !r.IsNull(0)});
          });
  EachRow(db, "SELECT minute, at, mac, event, old, new FROM device_events WHERE at >= ?1 AND at < ?2 ORDER BY at, id",
          query.From, query.To, [&](const TStatement& r) {
            const TRecordMac mac = MacColumn(r, 2);
            if (!chosen(mac)) return;
            device(mac).Events.push_back({r.Integer(1), r.Text(3), r.Text(4), r.Text(5), !r.IsNull(0)});
          });
}

// The devices into the report: each one's parts in time order, named, and the devices by name
// where the inventory gives one, then by MAC.
void FinishDevices(TDeviceRows& rows, const TNameOf& nameOf, TReport& report) {
  // The map walks devices in MAC-number order. That order survives for unnamed devices.
  for (auto& [number, d] : rows.Devices) {
    std::sort(d.Sensors.begin(), d.Sensors.end(), [](const auto& a, const auto& b) { return a.Sensor < b.Sensor; });
    std::sort(d.Excursions.begin(), d.Excursions.end(),
              [](const auto& a, const auto& b) { return std::tie(a.Start, a.Id) < std::tie(b.Start, b.Id); });
    std::sort(d.Silences.begin(), d.Silences.end(), [](const auto& a, const auto& b) { return a.Start < b.Start; });
    // Without a name lookup, Name and Location stay empty.
    if (nameOf) std::tie(d.Name, d.Location) = nameOf(d.Mac);
    report.Devices.push_back(std::move(d));
  }
  // Named devices sort first, by name. The stable sort leaves unnamed ones in MAC order.
  std::stable_sort(report.Devices.begin(), report.Devices.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(a.Name.isEmpty(), a.Name) < std::make_tuple(b.Name.isEmpty(), b.Name);
  });
}

}  // namespace

std::int64_t Overlap(std::int64_t start, std::optional<std::int64_t> end, std::int64_t from, std::int64_t to) {
  // For example, start 50, no end, and period [100, 200) give a = 100 and b = 200, so 100 seconds.
  const std::int64_t a = std::max(start, from), b = std::min(end.value_or(to), to);
  return b > a ? b - a : 0;
}

TReport BuildReport(const TRecordReader& record, TSealer& sealer, const TReportQuery& query, const TNameOf& nameOf) {
  const TSqlite& db = *record.Db;
  TReport report;
  report.From = query.From;
  report.To = query.To;
  // The last minute is the one holding To − 1. A To on a minute boundary therefore excludes that
  // minute: [0, 3600) covers minutes 0 to 59.
  const std::int64_t firstMinute = MinuteOf(query.From), lastMinute = MinuteOf(query.To - 1);
  ReadExtent(db, report);

  TDeviceRows rows(query);
  const auto chosen = [&](const TRecordMac& mac) { return rows.Chosen(mac); };
  const auto device = [&](const TRecordMac& mac) -> TDeviceReport& { return rows.Device(mac); };
  // The excursions must be read first, because the out-of-range stretches below come from them.
  ReadRows(db, query, rows, report);
  // Each sensor's time out of range, its excursions merged.
  std::map<std::uint64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> outOfRange;  // by sensor key
  for (const auto& [number, d] : rows.Devices)
    for (const TExcursionReport& e : d.Excursions)
      outOfRange[SensorKey(d.Mac, e.Sensor)].push_back({e.Start, e.End.value_or(INT64_MAX)});
  for (auto& [key, spans] : outOfRange) {
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    // Sorted stretches that touch or overlap merge. [10,20), [15,30) and [30,40) become [10,40).
    for (const auto& span : spans)
      if (!merged.empty() && span.first <= merged.back().second)
        merged.back().second = std::max(merged.back().second, span.second);
      else
        merged.push_back(span);
    spans = std::move(merged);
  }

  std::map<std::uint64_t, std::vector<TLimitsRow>> limits;
  // Limits set before the period are read too, so the span in force at its start is known.
  EachRow(db,
          "SELECT at, mac, sensor, low, high, delay_seconds, deadband FROM limits WHERE at < ?2 "
          "ORDER BY at, id",
          query.From, query.To, [&](const TStatement& r) {
            const TRecordMac mac = MacColumn(r, 1);
            if (!chosen(mac)) return;
            limits[MacNumber(mac)].push_back(
                {r.Integer(0), r.IsNull(2) ? std::nullopt : std::optional<int>(static_cast<int>(r.Integer(2))),
                 r.RealOrNone(3), r.RealOrNone(4), r.Integer(5), r.Real(6)});
          });

  // The minutes: every reading of every chosen device, once.
  const int points = std::max(0, query.ChartPoints);
  const std::int64_t periodMinutes = lastMinute - firstMinute + 1;
  // Width is the ceiling of minutes over points. For example, 1440 minutes and 100 points give 15
  // minutes per bucket and 96 buckets, so fewer than asked.
  const std::int64_t bucketWidth = points ? std::max<std::int64_t>(1, (periodMinutes + points - 1) / points) : 1;
  std::vector<TSlot> tallies;
  std::unordered_map<std::uint64_t, std::size_t> slotOf;
  // Each entry pairs a sensor key with its slot index for one minute. SIZE_MAX marks a device that
  // was not chosen.
  std::vector<std::pair<std::uint64_t, std::size_t>> lastOrder, order;  // the previous minute's keys, in blob order
  const auto newSlot = [&](std::uint64_t key) {
    TSlot slot;
    slot.Key = key;
    // Limits are stored per device, so the device part of the key finds them.
    const auto rows = limits.find(key >> 8);
    if (rows != limits.end()) {
      slot.Spans = LimitSpans(rows->second, KeySensor(key));
      slot.AnyLimits = std::any_of(slot.Spans.begin(), slot.Spans.end(), Limited);
    }
    if (const auto out = outOfRange.find(key); out != outOfRange.end()) slot.Excursions = out->second;
    if (points) slot.Buckets.resize(static_cast<std::size_t>((periodMinutes + bucketWidth - 1) / bucketWidth));
    tallies.push_back(std::move(slot));
    slotOf.emplace(key, tallies.size() - 1);
    return tallies.size() - 1;
  };
  const auto terms = std::make_unique<TKineticTerms>();
  // The seals of the period are checked as its minutes are read, in one pass over them.
  const auto visit = [&](std::int64_t minute, const unsigned char* readings, std::size_t size) {
    TMinuteReadingsReader reader(readings, size);
    TSensorMinute entry;
    order.clear();
    while (reader.Next(entry)) {
      // Most minutes hold the same devices in the same order as the one before.
      const std::size_t at = order.size();
      std::size_t index;
      // A key at the same position as in the previous minute reuses that slot without a hash
      // lookup.
      if (at < lastOrder.size() && lastOrder[at].first == entry.Key) {
        index = lastOrder[at].second;
      } else if (const auto found = slotOf.find(entry.Key); found != slotOf.end()) {
        index = found->second;
      } else {
        if (!chosen(KeyMac(entry.Key))) {
          // An unchosen sensor is remembered as SIZE_MAX. The next minute's fast path then skips
          // it without asking Chosen again.
          order.push_back({entry.Key, SIZE_MAX});
          continue;
        }
        index = newSlot(entry.Key);
      }
      order.push_back({entry.Key, index});
      if (index != SIZE_MAX) CountMinute(tallies[index], entry, minute, firstMinute, bucketWidth, *terms);
    }
    // A minute that fails to decode is counted once. The entries read before the failure are still
    // tallied.
    if (reader.Failed()) ++report.UnreadableMinutes;
    // Swapping keeps both vectors' storage. The next minute clears `order` and compares against
    // this one.
    std::swap(order, lastOrder);
  };
  // CheckChain calls `visit` for each minute it checks, so readings are tallied while the seals
  // are verified.
  report.Seals = CheckChain(record, sealer, firstMinute, lastMinute, visit);
  for (TSlot& slot : tallies) {
    TSensorReport sensor;
    sensor.Sensor = KeySensor(slot.Key);
    sensor.Minutes = slot.Minutes;
    sensor.Readings = slot.Readings;
    sensor.Least = slot.Least / 16.0;
    sensor.Greatest = slot.Greatest / 16.0;
    // Mean is over all readings, not over minute means. A minute with more readings weighs more.
    sensor.Mean = slot.Readings ? static_cast<double>(slot.Sum) / slot.Readings / 16.0 : 0;
    sensor.KineticMean = slot.Kinetic.Celsius();
    sensor.LimitedMinutes = slot.LimitedMinutes;
    sensor.ExcursionMinutes = slot.ExcursionMinutes;
    // InRange stays empty when no minute was limited, so a sensor without limits shows no share.
    if (slot.LimitedMinutes)
      sensor.InRange = static_cast<double>(slot.LimitedMinutes - slot.ExcursionMinutes) / slot.LimitedMinutes;
    // Each span runs until the next one's From, or until To. Spans wholly outside are skipped and
    // a span begun earlier is clipped to From: one from 50 in period [100, 200) is reported from
    // 100.
    for (std::size_t i = 0; i < slot.Spans.size(); ++i) {
      const std::int64_t end = i + 1 < slot.Spans.size() ? slot.Spans[i + 1].From : query.To;
      if (end <= query.From || slot.Spans[i].From >= query.To) continue;
      TLimitsSpan span = slot.Spans[i];
      span.From = std::max(span.From, query.From);
      sensor.Limits.push_back(span);
    }
    // Empty buckets are left out of the chart. Each point's start is its first minute converted to
    // seconds.
    for (std::size_t b = 0; b < slot.Buckets.size(); ++b)
      if (const auto& bucket = slot.Buckets[b]; bucket.Count)
        sensor.Chart.push_back({(firstMinute + static_cast<std::int64_t>(b) * bucketWidth) * kSecondsPerMinute,
                                bucket.Least, bucket.Greatest, bucket.Sum / bucket.Count});
    // The device's entry is made here if only readings named it.
    device(KeyMac(slot.Key)).Sensors.push_back(std::move(sensor));
  }

  FinishDevices(rows, nameOf, report);
  return report;
}

// Skips the minutes table and the seal check entirely. Sensors and Seals keep their defaults.
TReport ReadReportRows(const TRecordReader& record, const TReportQuery& query, const TNameOf& nameOf) {
  TReport report;
  report.From = query.From;
  report.To = query.To;
  ReadExtent(*record.Db, report);
  TDeviceRows rows(query);
  ReadRows(*record.Db, query, rows, report);
  FinishDevices(rows, nameOf, report);
  return report;
}
