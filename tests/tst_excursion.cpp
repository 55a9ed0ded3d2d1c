// SPDX-License-Identifier: GPL-3.0-or-later
// The excursion machine against traces of readings, silences and changes of limits, and the
// fleet that keeps one machine per device and sensor.
#include "alarms/ExcursionFleet.h"

#include <QtTest>

#include <limits>

// Lets a TSensorLimits value sit in a QTest data column, which addColumn and QFETCH need for the
// limits and reload columns below.
Q_DECLARE_METATYPE(TSensorLimits)

using namespace std::chrono_literals;

namespace {

// Builds limits in the aggregate's order: low, high, delay, deadband. A missing bound is
// std::nullopt. Rows that leave out the deadband get kDefaultDeadband, and the trace rows expect
// it to keep an excursion above 8 open at 7.8 or 7.6 and end it at 7.5.
TSensorLimits Limits(std::optional<double> low, std::optional<double> high, std::chrono::seconds delay,
                     double deadband = kDefaultDeadband) {
  return {low, high, delay, deadband};
}

// Turns trace seconds into an instant by truncating to whole milliseconds through qint64, so
// At(10) is 10000 ms and At(0.0015) is 1 ms.
TInstant At(double seconds) { return TInstant(std::chrono::milliseconds(qint64(seconds * 1000))); }

// Reverses At by dividing the tick count by 1000, which gives seconds only while TInstant counts
// milliseconds. QString::number drops a zero fraction, so 100000 ticks print as 100.
QString Seconds(TInstant at) { return QString::number(double(at.time_since_epoch().count()) / 1000); }

QString Side(const TExcursion& e) {
  // Writes the bound as the tables do, e.g. high>8 or low<2. QString::arg of a double keeps six
  // significant digits, which is why a peak of 127.9375 reads 127.938 in the refusal row.
  return QStringLiteral("%1%2%3").arg(BoundName(e.Bound)).arg(e.Bound == EBound::High ? '>' : '<').arg(e.Limit);
}

// One transition as the tables below write it.
QString Described(const TExcursionTransition& transition) {
  // Visits the transition variant with one generic lambda; an alternative that matches none of the
  // four named types is written as fresh.
  return std::visit(
      [](const auto& t) -> QString {
        using T = std::decay_t<decltype(t)>;
        // Every alternative must carry an Excursion member, since this line is instantiated for
        // each of them even where its branch does not use it.
        const TExcursion& e = t.Excursion;
        // if constexpr keeps the other branches from being instantiated, so t.End and t.Why are
        // only read on the alternative that has them. A begun excursion marked Stale gets a
        // trailing " stale".
        if constexpr (std::is_same_v<T, TExcursionBegan>)
          return QStringLiteral("began %1 from %2 peak %3 at %4%5")
              .arg(Side(e), Seconds(e.Start))
              .arg(e.Peak)
              .arg(Seconds(t.At), e.Stale ? QStringLiteral(" stale") : QString());
        else if constexpr (std::is_same_v<T, TExcursionPeak>)
          return QStringLiteral("peak %1 at %2").arg(e.Peak).arg(Seconds(e.PeakAt));
        else if constexpr (std::is_same_v<T, TExcursionEnded>)
          return QStringLiteral("ended %1 from %2 to %3 peak %4 (%5)")
              .arg(Side(e), Seconds(e.Start), Seconds(t.End))
              .arg(e.Peak)
              .arg(t.Why == EExcursionEnd::BackInRange ? "back" : "limits");
        else if constexpr (std::is_same_v<T, TExcursionStale>)
          return QStringLiteral("stale at %1").arg(Seconds(t.At));
        else
          return QStringLiteral("fresh at %1").arg(Seconds(t.At));
      },
      transition);
}

// Runs a trace of "TIME=WHAT" events: WHAT is a reading in °C (nan and inf too), - for a
// silence, or L for the change to the second limits. Returns every transition and refusal, then
// the state the machine is left in.
QString Run(const TSensorLimits& first, const TSensorLimits& second, const QString& trace) {
  // The machine is built with no limits; each call below is handed the limits in force at that
  // moment, so after an L event every later reading and silence is judged against the second set.
  TExcursionMachine machine;
  TSensorLimits limits = first;
  QStringList said;
  // SkipEmptyParts lets a row carry extra spaces without producing an event with an empty time and
  // value.
  for (const QString& event : trace.split(' ', Qt::SkipEmptyParts)) {
    // section('=', 1) takes everything after the first '=', so "30=-" gives time 30 and what "-".
    const QString time = event.section('=', 0, 0), what = event.section('=', 1);
    const TInstant at = At(time.toDouble());
    TExcursionStep step;
    if (what == "L") {
      limits = second;
      // Rejudge gives back only transitions, so the step's Refused keeps its default and an L
      // event never prints a refusal, even one dated before the last reading.
      step.Transitions = machine.Rejudge(limits, at);
    } else if (what == "-") {
      step = machine.Silence(limits, at);
    } else {
      // nan and inf are mapped by hand to a quiet NaN and positive infinity, so the refusal rows
      // feed the machine exactly those values.
      const double celsius = what == "nan"   ? std::numeric_limits<double>::quiet_NaN()
                             : what == "inf" ? std::numeric_limits<double>::infinity()
                                             : what.toDouble();
      step = machine.Reading(limits, at, celsius);
    }
    // Refusals echo the trace's own time text, so "50=5" is reported as "refused time at 50".
    if (step.Refused == ERefusal::NotATemperature) said << QStringLiteral("refused reading at %1").arg(time);
    if (step.Refused == ERefusal::TimeWentBack) said << QStringLiteral("refused time at %1").arg(time);
    // Transitions print in the order the machine returned them, after any refusal of the same
    // event.
    for (const TExcursionTransition& t : step.Transitions) said << Described(t);
  }
  // The final state follows a "| " marker, so a trace with no transitions still yields e.g. "|
  // ok".
  said << QStringLiteral("| %1").arg(AlarmStateName(machine.State()));
  return said.join("; ");
}

// Two devices whose addresses differ only in the last byte; the fleet tests tell their machines
// apart by these and by the sensor number.
const TMacBytes kCold{0x02, 0x77, 0, 0, 0, 1};
const TMacBytes kFreezer{0x02, 0x77, 0, 0, 0, 2};

}  // namespace

class TExcursionTest : public QObject {
  Q_OBJECT

 private slots:
  void trace_givesItsTransitions_data() {
    QTest::addColumn<TSensorLimits>("limits");
    QTest::addColumn<TSensorLimits>("reload");  // the limits an L event changes to
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("expected");
    // The set most rows use: 2 to 8 °C with a 90 s delay.
    const TSensorLimits cold = Limits(2, 8, 90s);
    // The same range with no delay, so the first reading out begins an excursion at once.
    const TSensorLimits now = Limits(2, 8, 0s);
    // Default-constructed limits fill the reload column in rows that never send L.
    const TSensorLimits none;

    // In range, pending, begun.
    QTest::newRow("in range, the limits themselves included") << cold << none << "0=5 10=8 20=2"
                                                              << "| ok";
    // Out from 10 until the in-range reading at 90 is only 80 s, under the 90 s delay, so the run
    // is dropped without beginning.
    QTest::newRow("out for less than the delay, then back: no excursion") << cold << none << "0=5 10=8.5 50=9 90=7.9"
                                                                          << "| ok";
    QTest::newRow("out for less than the delay so far: pending") << cold << none << "0=5 10=8.5 60=9"
                                                                 << "| pending";
    // At 100 the run that started at 10 has lasted 90 s and begins. Its peak is 9 from the reading
    // at 50, not the later 8.7.
    QTest::newRow("out past the delay: begins, dated from the first reading out")
        << cold << none << "0=5 10=8.5 50=9 100=8.7"
        << "began high>8 from 10 peak 9 at 100; | excursion";
    // 90 − 0 equals the delay exactly, so a run begins once its length reaches the delay, not only
    // after it passes it.
    QTest::newRow("the delay ends on the second") << cold << none << "0=8.5 89=8.6 90=8.6"
                                                  << "began high>8 from 0 peak 8.6 at 90; | excursion";
    QTest::newRow("delay 0: begins on the first reading out") << now << none << "0=5 10=8.0625"
                                                              << "began high>8 from 10 peak 8.0625 at 10; | excursion";
    // A reading equal to the peak, 10 at 30, reports nothing; only a strictly further one does.
    QTest::newRow("the peak is the furthest reading out, told when it grows")
        << now << none << "0=9 10=10 20=9.5 30=10 40=10.5"
        << "began high>8 from 0 peak 9 at 0; peak 10 at 10; peak 10.5 at 40; | excursion";
    // 2.4 lies 0.4 above the low limit and keeps the excursion open; 2.5 is a full default
    // deadband above it and ends it.
    QTest::newRow("low bound, its deadband above it")
        << now << none << "0=1.5 10=1 20=1.8 30=2.4 40=2.5"
        << "began low<2 from 0 peak 1.5 at 0; peak 1 at 10; ended low<2 from 0 to 40 peak 1 (back); | ok";
    QTest::newRow("a high bound alone") << Limits(std::nullopt, -18, 0s) << none << "0=-30 10=-17 20=-18.5"
                                        << "began high>-18 from 10 peak -17 at 10; "
                                           "ended high>-18 from 10 to 20 peak -17 (back); | ok";
    QTest::newRow("a low bound alone") << Limits(15, std::nullopt, 0s) << none << "0=100 10=14.9"
                                       << "began low<15 from 10 peak 14.9 at 10; | excursion";

    // Ending, and the deadband.
    QTest::newRow("back inside within the deadband stays on; past it, ends")
        << now << none << "0=9 10=7.8 20=7.5"
        << "began high>8 from 0 peak 9 at 0; ended high>8 from 0 to 20 peak 9 (back); | ok";
    QTest::newRow("hovering on the limit does not flap") << now << none << "0=8.1 10=7.9 20=8.2 30=7.8 40=8.1 50=7.6"
                                                         << "began high>8 from 0 peak 8.1 at 0; peak 8.2 at 20; "
                                                            "| excursion";
    // With deadband 0, 7.9 is enough to end the excursion and 8.2 begins a new one, so two begin
    // and end pairs come out.
    QTest::newRow("without a deadband the same hovering flaps")
        << Limits(2, 8, 0s, 0) << none << "0=8.1 10=7.9 20=8.2 30=7.8"
        << "began high>8 from 0 peak 8.1 at 0; ended high>8 from 0 to 10 peak 8.1 (back); "
           "began high>8 from 20 peak 8.2 at 20; ended high>8 from 20 to 30 peak 8.2 (back); | ok";
    // One reading jumps from above 8 to below 2: the high excursion ends and, with no delay, a low
    // one begins on the same reading.
    QTest::newRow("past the other bound at once: one ends, the other starts")
        << now << none << "0=9 10=1"
        << "began high>8 from 0 peak 9 at 0; ended high>8 from 0 to 10 peak 9 (back); "
           "began low<2 from 10 peak 1 at 10; | excursion";
    // The run goes high at 0, switches to low at 50 and restarts there. At 100 it is only 50 s in;
    // at 140 it reaches the 90 s delay.
    QTest::newRow("a pending run that crosses to the other bound starts again there")
        << cold << none << "0=9 50=1 100=1 140=1"
        << "began low<2 from 50 peak 1 at 140; | excursion";

    // Silence.
    QTest::newRow("silent during an excursion: stays open, stale") << now << none << "0=9 10=- 20=-"
                                                                   << "began high>8 from 0 peak 9 at 0; "
                                                                      "stale at 10; | stale";
    QTest::newRow("back from silence still out: fresh, and judged on")
        << now << none << "0=9 10=- 30=9.5 40=7"
        << "began high>8 from 0 peak 9 at 0; stale at 10; fresh at 30; peak 9.5 at 30; "
           "ended high>8 from 0 to 40 peak 9.5 (back); | ok";
    QTest::newRow("back from silence in range: ends at that reading, not at the silence")
        << now << none << "0=9 10=- 500=5"
        << "began high>8 from 0 peak 9 at 0; stale at 10; fresh at 500; "
           "ended high>8 from 0 to 500 peak 9 (back); | ok";
    // The silence at 30 drops the run started at 0. From 40, the reading at 90 is only 50 s in,
    // and 100 reaches the 60 s delay.
    QTest::newRow("a silence drops a pending run: its delay starts again")
        << Limits(2, 8, 60s) << none << "0=9 30=- 40=9 90=9 100=9"
        << "began high>8 from 40 peak 9 at 100; | excursion";
    QTest::newRow("silent without an excursion: stale") << cold << none << "0=5 10=-"
                                                        << "| stale";
    QTest::newRow("then a reading in range: ok") << cold << none << "0=5 10=- 20=5"
                                                 << "| ok";

    // Refused.
    QTest::newRow("readings that are no temperature are refused")
        << now << none << "0=9 10=nan 20=inf 30=128 40=-200 50=127.9375 60=7"
        << "began high>8 from 0 peak 9 at 0; refused reading at 10; refused reading at 20; "
           "refused reading at 30; refused reading at 40; peak 127.938 at 50; "
           "ended high>8 from 0 to 60 peak 127.938 (back); | ok";
    // The reading at 50 and the silence at 60 both come after an accepted event at 100, so both
    // are refused; 110 is judged as usual.
    QTest::newRow("an event older than the last is refused")
        << now << none << "100=9 50=5 60=- 110=7"
        << "began high>8 from 100 peak 9 at 100; refused time at 50; refused time at 60; "
           "ended high>8 from 100 to 110 peak 9 (back); | ok";
    // An event at the same instant as the last is not refused, and the repeated reading neither
    // begins a second excursion nor restarts the run.
    QTest::newRow("the same reading twice changes nothing") << cold << none << "0=9 0=9 90=9 90=9"
                                                            << "began high>8 from 0 peak 9 at 90; | excursion";

    // Changes of limits.
    QTest::newRow("the other bound and the delay changed: the excursion goes on")
        << now << Limits(0, 8, 15min) << "0=9 10=L 20=9.5 30=7"
        << "began high>8 from 0 peak 9 at 0; peak 9.5 at 20; ended high>8 from 0 to 30 peak 9.5 (back); | ok";
    // Before the change, 7.6 is 0.4 inside and the excursion stays open. After it the deadband is
    // 2, so 7 at 30 still stays open and 6 at 40 ends it.
    QTest::newRow("a new deadband holds from the change")
        << now << Limits(2, 8, 0s, 2) << "0=9 10=7.6 20=L 30=7 40=6"
        << "began high>8 from 0 peak 9 at 0; ended high>8 from 0 to 40 peak 9 (back); | ok";
    // The excursion ends at the change with reason limits. A new one under 7 begins at 10 from the
    // last reading of 9, without waiting for the new 15 min delay.
    QTest::newRow("a tighter bound: ended, and begun under it at once")
        << now << Limits(2, 7, 15min) << "0=9 10=L 20=7.5"
        << "began high>8 from 0 peak 9 at 0; ended high>8 from 0 to 10 peak 9 (limits); "
           "began high>7 from 10 peak 9 at 10; | excursion";
    QTest::newRow("a looser bound the reading is inside: ended")
        << now << Limits(2, 10, 0s) << "0=9 10=L 20=9.5"
        << "began high>8 from 0 peak 9 at 0; ended high>8 from 0 to 10 peak 9 (limits); | ok";
    QTest::newRow("its bound removed: ended") << now << Limits(2, std::nullopt, 0s) << "0=9 10=L 20=30"
                                              << "began high>8 from 0 peak 9 at 0; "
                                                 "ended high>8 from 0 to 10 peak 9 (limits); | ok";
    // The run started at 0 keeps that start. At 30 it has lasted the new 30 s and begins, dated 0.
    QTest::newRow("a pending run keeps its start when only the delay changes")
        << Limits(2, 8, 60s) << Limits(2, 8, 30s) << "0=9 10=L 30=9"
        << "began high>8 from 0 peak 9 at 30; | excursion";
    // Moving the bound from 8 to 8.5 drops the run. The reading at 20 restarts it, and 80 reaches
    // the 60 s delay.
    QTest::newRow("a pending run whose bound moved starts again")
        << Limits(2, 8, 60s) << Limits(2, 8.5, 60s) << "0=9 10=L 20=9 70=9 80=9"
        << "began high>8.5 from 20 peak 9 at 80; | excursion";
    // The excursion begun by the change inherits the stale mark. The reading at 30 makes it fresh
    // and, being 1 below the new 7, ends it.
    QTest::newRow("a stale excursion judged again stays stale")
        << now << Limits(2, 7, 0s) << "0=9 10=- 20=L 30=6"
        << "began high>8 from 0 peak 9 at 0; stale at 10; ended high>8 from 0 to 20 peak 9 (limits); "
           "began high>7 from 20 peak 9 at 20 stale; fresh at 30; ended high>7 from 20 to 30 peak 9 (back); | ok";
    // The change at 50 predates the reading at 100, so both the end and the new start are dated
    // 100.
    QTest::newRow("a change dated before the last reading ends nothing before it")
        << now << Limits(2, 7, 0s) << "100=9 50=L"
        << "began high>8 from 100 peak 9 at 100; ended high>8 from 100 to 100 peak 9 (limits); "
           "began high>7 from 100 peak 9 at 100; | excursion";
  }
  void trace_givesItsTransitions() {
    QFETCH(TSensorLimits, limits);
    QFETCH(TSensorLimits, reload);
    QFETCH(QString, trace);
    QFETCH(QString, expected);
    // The whole output of a row, transitions and final state together, must match its expected
    // string exactly.
    QCOMPARE(Run(limits, reload, trace), expected);
  }

  // What a face that shows one round (velmora-cli alarms) reads: the bound a pending run or an
  // excursion is beyond, with its limit, first reading and peak.
  void outOfRange_namesThePendingRunOrTheExcursion_data() {
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("expected");
    QTest::newRow("in range") << "0=5"
                              << "";
    QTest::newRow("pending above") << "0=8.5 10=9"
                                   << "pending high>8 from 0 peak 9";
    QTest::newRow("pending below") << "0=1.5"
                                   << "pending low<2 from 0 peak 1.5";
    // At 90 the run from 0 begins and keeps peak 9 from its first reading rather than the later
    // 8.5.
    QTest::newRow("begun") << "0=9 90=8.5"
                           << "excursion high>8 from 0 peak 9";
    QTest::newRow("back in range") << "0=9 10=7"
                                   << "";
    // A silence drops a pending run, so nothing is out of range afterwards.
    QTest::newRow("silent while pending: the run is dropped") << "0=9 10=-"
                                                              << "";
    // The excursion begun at 90 stays open through the silence and is named with the stale state.
    QTest::newRow("silent during an excursion") << "0=9 90=9 100=-"
                                                << "stale high>8 from 0 peak 9";
  }
  void outOfRange_namesThePendingRunOrTheExcursion() {
    QFETCH(QString, trace);
    QFETCH(QString, expected);
    // Every row is judged against 2 to 8 °C with a 90 s delay.
    const TSensorLimits limits = Limits(2, 8, 90s);
    TExcursionMachine machine;
    for (const QString& event : trace.split(' ')) {
      const TInstant at = At(event.section('=', 0, 0).toDouble());
      const QString what = event.section('=', 1);
      // Each event must be accepted, or the row would not describe the state it claims.
      QCOMPARE((what == "-" ? machine.Silence(limits, at) : machine.Reading(limits, at, what.toDouble())).Refused,
               ERefusal::None);
    }
    // OutOfRange covers both a pending run and an open excursion. The state name in front tells
    // which one it is, and an empty string stands for neither.
    const std::optional<TExcursion> out = machine.OutOfRange();
    QCOMPARE(out ? QStringLiteral("%1 %2 from %3 peak %4")
                       .arg(AlarmStateName(machine.State()), Side(*out), Seconds(out->Start))
                       .arg(out->Peak)
                 : QString(),
             expected);
  }

  void fleet_judgesEachSensorByItsOwnRowOrTheDevicesRow() {
    // kCold has a row for any sensor and a row of its own for sensor 1; kFreezer has no row at
    // all.
    TExcursionFleet fleet(
        TLimitsTable({{kCold, kAnySensor, Limits(2, 8, 0s)}, {kCold, 1, Limits(std::nullopt, 27, 0s)}}));
    std::vector<TSensorTransition> out;
    fleet.Take(kCold, 0, 9, At(0), out);      // beyond the device's 8
    // Sensor 1's own row has only a high of 27. The reading of 9 raises nothing, so the device
    // row's limit of 8 is not applied to this sensor.
    fleet.Take(kCold, 1, 9, At(0), out);      // its own row: under 27
    fleet.Take(kCold, 2, 1, At(0), out);      // the device's row again
    // A device with no row is not judged and gives no transitions, even at 90.
    fleet.Take(kFreezer, 0, 90, At(0), out);  // no limits at all
    // Only sensors 0 and 2 produce transitions, in the order they were taken.
    QCOMPARE(out.size(), std::size_t(2));
    QCOMPARE(out[0].Sensor, 0);
    QCOMPARE(std::get<TExcursionBegan>(out[0].What).Excursion.Bound, EBound::High);
    QCOMPARE(out[1].Sensor, 2);
    QCOMPARE(std::get<TExcursionBegan>(out[1].What).Excursion.Bound, EBound::Low);
    QCOMPARE(fleet.Machine(kCold, 1).State(), EAlarmState::Ok);
    QCOMPARE(fleet.Machine(kFreezer, 0).State(), EAlarmState::Ok);
  }

  void fleet_keepsOnlyMachinesWithSomethingToRemember() {
    TExcursionFleet fleet(TLimitsTable({{kCold, kAnySensor, Limits(2, 8, 60s)}}));
    std::vector<TSensorTransition> out;
    // Two hundred in-range readings leave the fleet holding no machine.
    for (int sensor = 0; sensor < 200; ++sensor) fleet.Take(kCold, sensor, 5, At(0), out);
    QCOMPARE(fleet.Kept(), std::size_t(0));
    fleet.Take(kCold, 3, 9, At(10), out);  // pending
    QCOMPARE(fleet.Kept(), std::size_t(1));
    fleet.Take(kCold, 3, 5, At(20), out);  // back before the delay: nothing to remember
    QCOMPARE(fleet.Kept(), std::size_t(0));
    fleet.Take(kCold, 3, 9, At(30), out);
    fleet.Take(kCold, 3, 9, At(90), out);
    // The excursion has ended, but Begun still counts it, so the machine is kept.
    fleet.Take(kCold, 3, 5, At(100), out);  // ended, but counted
    QCOMPARE(fleet.Kept(), std::size_t(1));
    QCOMPARE(fleet.Machine(kCold, 3).State(), EAlarmState::Ok);
    QCOMPARE(fleet.Machine(kCold, 3).Begun(EBound::High), 1u);
    // std::nullopt stands for a silence. A stale state is kept even with no excursion, and it adds
    // no transition to out.
    fleet.Take(kCold, 4, std::nullopt, At(100), out);  // silent: stale is remembered
    QCOMPARE(fleet.Machine(kCold, 4).State(), EAlarmState::Stale);
    QCOMPARE(fleet.Kept(), std::size_t(2));
    QCOMPARE(out.size(), std::size_t(2));  // began and ended, both of sensor 3
  }

  void fleet_fullTable_refusesNewMachinesAndKeepsJudgingKeptOnes() {
    // The second argument caps the fleet at two kept machines.
    TExcursionFleet fleet(TLimitsTable({{kCold, kAnySensor, Limits(2, 8, 0s)}}), 2);
    std::vector<TSensorTransition> out;
    QCOMPARE(fleet.Take(kCold, 0, 9, At(0), out), ERefusal::None);
    QCOMPARE(fleet.Take(kCold, 1, 9, At(0), out), ERefusal::None);
    // A third sensor out of range would need a third machine, so the reading is refused.
    QCOMPARE(fleet.Take(kCold, 2, 9, At(0), out), ERefusal::TableFull);
    QCOMPARE(fleet.Take(kCold, 2, 5, At(0), out), ERefusal::None);  // in range needs no machine
    // Sensor 0's excursion ends but its machine stays kept, so Kept is still 2. Refused counts
    // only the single TableFull.
    QCOMPARE(fleet.Take(kCold, 0, 5, At(10), out), ERefusal::None);
    QCOMPARE(fleet.Kept(), std::size_t(2));
    QCOMPARE(fleet.Refused(), std::uint64_t(1));
    QCOMPARE(out.size(), std::size_t(3));  // two began, one ended
  }

  void fleet_newLimits_keepUnchangedExcursionsAndEndTheOthers() {
    // The freezer has a row only for its sensor 0.
    TExcursionFleet fleet(TLimitsTable({{kCold, kAnySensor, Limits(2, 8, 0s)}, {kFreezer, 0, Limits(-30, -18, 0s)}}));
    std::vector<TSensorTransition> out;
    fleet.Take(kCold, 0, 9, At(0), out);
    fleet.Take(kCold, 1, 1, At(0), out);
    fleet.Take(kFreezer, 0, -10, At(0), out);
    out.clear();
    // Sensor 0 keeps its high bound by a row of its own; sensor 1's low bound moves; the freezer
    // loses its limits.
    fleet.SetLimits(TLimitsTable({{kCold, kAnySensor, Limits(1.5, 8, 0s)}, {kCold, 0, Limits(3, 8, 5min)}}), At(60),
                    out);
    QCOMPARE(out.size(), std::size_t(3));
    // Sensor 1 at 1 °C is still below the new 1.5: ended, and begun again from the change.
    QCOMPARE(out[0].Sensor, 1);
    QCOMPARE(std::get<TExcursionEnded>(out[0].What).Why, EExcursionEnd::LimitsChanged);
    QCOMPARE(std::get<TExcursionBegan>(out[1].What).Excursion.Limit, 1.5);
    // The new excursion dates from the change at 60, not from the reading at 0.
    QCOMPARE(fleet.Machine(kCold, 1).Open()->Start, At(60));
    QCOMPARE(out[2].Mac, kFreezer);
    QCOMPARE(std::get<TExcursionEnded>(out[2].What).End, At(60));
    // Sensor 0's high excursion keeps its start at 0 because its high bound did not change.
    QCOMPARE(fleet.Machine(kCold, 0).Open()->Start, At(0));
    QCOMPARE(fleet.Machine(kFreezer, 0).State(), EAlarmState::Ok);
    QCOMPARE(fleet.Kept(), std::size_t(2));  // the cold room's two; the freezer's is gone with its limits
  }
};

QTEST_GUILESS_MAIN(TExcursionTest)
#include "tst_excursion.moc"
