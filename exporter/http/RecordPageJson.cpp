// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/http/RecordPageJson.h"

#include "common/JsonText.h"
#include "record/RecordTime.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <string>

namespace {

// One step of a chart: the least, the greatest and the mean of its readings.
struct TStep {
  // Sum is the sum of the minutes' means, each weighted by its count of readings, so that Sum /
  // Count is the mean of all the step's readings.
  std::int64_t Start = 0;
  double Least = 0, Greatest = 0, Sum = 0;
  std::uint64_t Count = 0;
};

void WriteStep(TJsonWriter& out, std::int64_t start, double least, double greatest, double mean) {
  out.BeginArray().Integer(start).Number(least).Number(greatest).Number(mean).EndArray();
}

// The minutes of one sensor in steps of `step` seconds starting at whole steps, empty ones left out.
void WriteSteps(TJsonWriter& out, const std::vector<TSensorMinuteAggregate>& minutes, TPageSpan span,
                std::int64_t step) {
  out.BeginArray();
  std::optional<TStep> open;
  const auto close = [&] {
    // A step is written once, when a minute of another step comes or the minutes end; a step with
    // no readings is never written.
    if (open && open->Count) WriteStep(out, open->Start, open->Least, open->Greatest, open->Sum / double(open->Count));
  };
  for (const TSensorMinuteAggregate& minute : minutes) {
    const std::int64_t at = minute.Minute * kSecondsPerMinute;
    // Minutes outside [From, To) or without readings neither open a step nor pull its mean toward
    // zero.
    if (at < span.From || at >= span.To || minute.Count == 0) continue;
    // Rounds down to a whole step, also before the epoch: at 650 with step 300 gives 600, and at
    // -30 gives -300.
    const std::int64_t start = at - ((at % step) + step) % step;
    // The minutes come in time order, so each step's minutes lie together and one open step is
    // enough.
    if (!open || open->Start != start) {
      close();
      // Seeded with the first minute's least and greatest so min and max start from a real
      // reading; Sum and Count are added just below.
      open = TStep{start, minute.Least, minute.Greatest, 0, 0};
    }
    open->Least = std::min(open->Least, minute.Least);
    open->Greatest = std::max(open->Greatest, minute.Greatest);
    // Weighted by count: a mean of 20 over 2 readings and one of 26 over 1 give (40 + 26) / 3 =
    // 22.
    open->Sum += minute.Mean * minute.Count;
    open->Count += minute.Count;
  }
  close();
  out.EndArray();
}

// Each sensor of the device whose minutes begin at `first`, as {"0": [...], ...}; `first` is
// left at the next device's.
void WriteSensors(TJsonWriter& out, const TRecordMac& mac, TSensorMinutes::const_iterator& first,
                  const TSensorMinutes::const_iterator end, TPageSpan span, std::int64_t step) {
  out.BeginObject();
  // Relies on a device's keys lying together in the map, so the loop stops at the first key of
  // another device and leaves `first` there.
  for (; first != end && KeyMac(first->first) == mac; ++first) {
    // JSON keys are strings, so the sensor number is written as text.
    out.Key(std::to_string(KeySensor(first->first)));
    WriteSteps(out, first->second, span, step);
  }
  out.EndObject();
}

void WriteOptional(TJsonWriter& out, const std::optional<double>& value) {
  if (value)
    out.Number(*value);
  else
    out.Null();
}

std::string Text(const QString& text) { return text.toStdString(); }

// A span of time for a person: "45 s", "12 min", "3 h 5 min".
std::string DurationText(std::int64_t seconds) {
  // Negative spans show as "0 s".
  if (seconds < 60) return std::to_string(std::max<std::int64_t>(0, seconds)) + " s";
  const std::int64_t minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  // 11100 s is 185 min, "3 h 5 min"; hours do not roll over into days, so 90000 s is "25 h 0 min".
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

// What was and what became, as far as the row says either.
std::string FromTo(const QString& old, const QString& fresh) {
  // Only the side the row has is shown; with both empty, the result is empty.
  if (old.isEmpty()) return Text(fresh);
  if (fresh.isEmpty()) return Text(old);
  return "from " + Text(old) + " to " + Text(fresh);
}

struct TPageEvent {
  std::int64_t Time = 0;
  std::string Kind, Detail;
};

std::vector<TPageEvent> EventsOf(const TDeviceReport& rows, TPageSpan span) {
  std::vector<TPageEvent> events;
  const auto within = [&](std::int64_t at) { return at >= span.From && at < span.To; };
  for (const TEventReport& event : rows.Events)
    if (within(event.At))
      events.push_back({event.At, Text(event.Event.toLower().replace(QLatin1Char(' '), QLatin1Char('_'))),
                        FromTo(event.Old, event.New)});
  for (const TGapReport& silence : rows.Silences) {
    // Each end of a silence is an event of its own, kept only inside the span; a silence that
    // began before the span gives only "up", still with its whole length.
    if (within(silence.Start)) events.push_back({silence.Start, "down", "stopped answering"});
    if (silence.End && within(*silence.End))
      events.push_back({*silence.End, "up", "answered again after " + DurationText(*silence.End - silence.Start)});
  }
  for (const TChangeReport& change : rows.Changes)
    if (within(change.At))
      events.push_back({change.At, "setting",
                        Text(change.Setting) + " " + FromTo(change.Old, change.New) + ", by " + Text(change.By) +
                            " through " + Text(change.Via) +
                            (change.Confirmed ? "; the device confirmed it" : "; the device did not confirm it")});
  // Newest first; being stable, events of the same second keep the order they were added in:
  // events, silences, then settings.
  std::stable_sort(events.begin(), events.end(),
                   [](const TPageEvent& a, const TPageEvent& b) { return a.Time > b.Time; });
  // Cut only after sorting, so the newest are kept.
  if (events.size() > kMostPageRows) events.resize(kMostPageRows);
  return events;
}

std::string ExcursionsJson(const TDeviceReport* rows) {
  std::string json;
  TJsonWriter out(json);
  out.BeginArray();
  if (rows) {
    const auto& all = rows->Excursions;  // oldest first
    const std::size_t most = std::min(all.size(), kMostPageRows);
    // Excursions come oldest first, so walking back from the end lists the newest `most`, newest
    // first.
    for (auto e = all.rbegin(); e != all.rbegin() + std::ptrdiff_t(most); ++e) {
      out.BeginObject().Key("sensor").Integer(e->Sensor).Key("bound").String(Text(e->Bound)).Key("low");
      WriteOptional(out, e->Low);
      out.Key("high");
      WriteOptional(out, e->High);
      out.Key("start").Integer(e->Start).Key("end");
      if (e->End)
        out.Integer(*e->End);
      else
        out.Null();
      out.Key("peak").Number(e->Peak);
      // The latest acknowledgement speaks for it: they are added, never edited.
      const TAckReport* ack = e->Acks.empty() ? nullptr : &e->Acks.back();
      out.Key("acknowledged_by");
      ack ? out.String(Text(ack->By)) : out.Null();
      out.Key("comment");
      ack ? out.String(Text(ack->Comment)) : out.Null();
      out.EndObject();
    }
  }
  out.EndArray();
  return json;
}

std::string EventsJson(const TDeviceReport* rows, TPageSpan span) {
  std::string json;
  TJsonWriter out(json);
  out.BeginArray();
  // With no rows the answer is an empty array.
  if (rows)
    for (const TPageEvent& event : EventsOf(*rows, span))
      out.BeginObject()
          .Key("time")
          .Integer(event.Time)
          .Key("kind")
          .String(event.Kind)
          .Key("detail")
          .String(event.Detail)
          .EndObject();
  out.EndArray();
  return json;
}

// An answer from the record: the object begun, with where it comes from and what it spans.
void BeginRecordAnswer(TJsonWriter& out, TPageSpan span, std::int64_t step) {
  // "source":"record" tells these answers from kNoRecordHistory's "none".
  out.BeginObject().Key("source").String("record").Key("from").Integer(span.From).Key("to").Integer(span.To);
  out.Key("step").Integer(step);
}

}  // namespace

TPageSpan PageSpan(std::int64_t now, std::int64_t seconds, std::int64_t step) {
  const std::int64_t from = now - seconds;
  // Only From is rounded, down, so the span may be longer than `seconds`: now 1000, seconds 600
  // and step 60 give From 360 and To 1000.
  return {from - ((from % step) + step) % step, now};
}

std::string HistoryJson(const std::vector<TRecordMac>& macs, const TSensorMinutes& minutes, TPageSpan span) {
  std::string json;
  TJsonWriter out(json);
  // With a step of one minute, each minute is a step of its own.
  BeginRecordAnswer(out, span, kSecondsPerMinute);
  out.Key("devices").BeginObject();
  for (const TRecordMac& mac : macs) {
    // Every MAC asked for gets a key, with an empty object when the map holds none of its sensors.
    out.Key(Text(MacText(mac)));
    auto first = minutes.lower_bound(SensorKey(mac, 0));
    WriteSensors(out, mac, first, minutes.end(), span, kSecondsPerMinute);
  }
  out.EndObject().EndObject();
  return json;
}

TDeviceRecordJson DeviceRecordJson(const TSensorMinutes& minutes, const TDeviceReport* rows, TPageSpan span,
                                   std::int64_t step) {
  TDeviceRecordJson record;
  TJsonWriter history(record.History);
  BeginRecordAnswer(history, span, step);
  history.Key("sensors");
  // The minutes are one device's, so its MAC is taken from the first key; with none, "sensors" is
  // an empty object.
  if (minutes.empty()) {
    history.BeginObject().EndObject();
  } else {
    auto first = minutes.begin();
    WriteSensors(history, KeyMac(first->first), first, minutes.end(), span, step);
  }
  // Closes the object BeginRecordAnswer opened.
  history.EndObject();
  record.Excursions = ExcursionsJson(rows);
  record.Events = EventsJson(rows, span);
  return record;
}
