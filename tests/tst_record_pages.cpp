// SPDX-License-Identifier: GPL-3.0-or-later
// The record as the fleet pages read it: minutes merged into a chart's steps, a device's
// excursions and events newest first and bounded, the last hour of the devices asked for; and
// the worker that reads it, against a record with known facts, one that cannot be read, and
// more reads than its queue holds.
#include "exporter/http/RecordPageReads.h"
#include "record/RecordTime.h"
#include "support/RecordFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using TMinutes = QList<QList<double>>;  // minute (Unix seconds), count, least, greatest, mean

constexpr std::int64_t kT0 = 1740823200;  // a whole hour: 2025-03-01T10:00:00Z
constexpr TRecordMac kMac{0x02, 0x77, 0x00, 0x00, 0x00, 0x01};

QJsonValue Parse(const std::string& json) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
  if (error.error != QJsonParseError::NoError) qWarning("not JSON: %s", json.c_str());
  return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

std::vector<TSensorMinuteAggregate> Aggregates(const TMinutes& rows) {
  std::vector<TSensorMinuteAggregate> minutes;
  for (const auto& r : rows) minutes.push_back({std::int64_t(r[0]) / 60, std::uint32_t(r[1]), r[2], r[3], r[4]});
  return minutes;
}

// The reads' results, once the worker has handed them over.
template <typename T>
struct TResult {
  std::promise<T> Promise;
  std::future<T> Future = Promise.get_future();
  std::function<void(T)> Done() {
    return [this](T value) { Promise.set_value(std::move(value)); };
  }
  T Get() {
    if (Future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return T{};
    return Future.get();
  }
};

}  // namespace

class TRecordPagesTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  const QString Fixture = Work.filePath("fixture.sqlite");

 private slots:
  void initTestCase() { WriteFixtureRecord(Fixture); }

  // A day's chart: each step the least, the greatest and the mean of its readings.
  void dayChart_mergesMinutesIntoSteps_data() {
    QTest::addColumn<TMinutes>("minutes");
    QTest::addColumn<TMinutes>("steps");  // start, least, greatest, mean
    QTest::newRow("one step: extremes of its minutes, mean weighted by readings")
        << TMinutes{{kT0, 6, 4, 5, 4.5}, {kT0 + 60, 2, 3, 9, 6.5}} << TMinutes{{kT0, 3, 9, 5.0}};
    QTest::newRow("a step without readings is left out")
        << TMinutes{{kT0, 6, 5, 5, 5}, {kT0 + 900, 6, 7, 7, 7}} << TMinutes{{kT0, 5, 5, 5}, {kT0 + 900, 7, 7, 7}};
    QTest::newRow("steps start at whole multiples of the step")
        << TMinutes{{kT0 + 240, 1, 1, 1, 1}, {kT0 + 300, 1, 2, 2, 2}, {kT0 + 540, 1, 4, 4, 4}}
        << TMinutes{{kT0, 1, 1, 1}, {kT0 + 300, 2, 4, 3}};
    QTest::newRow("minutes outside the span are left out")
        << TMinutes{{kT0 - 60, 6, 1, 1, 1}, {kT0 + 86400, 6, 1, 1, 1}, {kT0 + 600, 6, -3.25, -3.25, -3.25}}
        << TMinutes{{kT0 + 600, -3.25, -3.25, -3.25}};
    QTest::newRow("negative readings") << TMinutes{{kT0, 6, -20.5, -18, -19.25}} << TMinutes{{kT0, -20.5, -18, -19.25}};
  }
  void dayChart_mergesMinutesIntoSteps() {
    QFETCH(TMinutes, minutes);
    QFETCH(TMinutes, steps);
    const TSensorMinutes table{{SensorKey(kMac, 1), Aggregates(minutes)}};
    const TDeviceRecordJson record = DeviceRecordJson(table, nullptr, {kT0, kT0 + 86400});
    const QJsonObject history = Parse(record.History).toObject();
    QCOMPARE(history["source"].toString(), QStringLiteral("record"));
    QCOMPARE(history["step"].toInt(), 300);
    QCOMPARE(history["from"].toInteger(), kT0);
    const QJsonArray got = history["sensors"].toObject()["1"].toArray();
    QCOMPARE(got.size(), steps.size());
    for (qsizetype i = 0; i < steps.size(); ++i)
      for (qsizetype k = 0; k < 4; ++k)
        QVERIFY2(qFuzzyCompare(1 + got[i].toArray()[k].toDouble(), 1 + steps[i][k]),
                 qPrintable(QJsonDocument(got).toJson(QJsonDocument::Compact)));
    QCOMPARE(record.Excursions, std::string("[]"));
    QCOMPARE(record.Events, std::string("[]"));
  }

  // The span a page asks for begins at a whole step.
  void pageSpan_beginsAtAWholeStep() {
    QCOMPARE(PageSpan(kT0 + 86400 + 299, 86400, 300).From, kT0);
    QCOMPARE(PageSpan(kT0 + 86400 + 299, 86400, 300).To, kT0 + 86400 + 299);
    QCOMPARE(PageSpan(kT0 + 3600 + 59, 3600, 60).From, kT0);
  }

  // Every device asked for is there, an empty object when the record holds nothing of it, and
  // another device's minutes never land under it.
  void history_onlyTheDevicesAsked() {
    constexpr TRecordMac before{0x02, 0x77, 0x00, 0x00, 0x00, 0x00}, after{0x02, 0x77, 0x00, 0x00, 0x00, 0x02};
    constexpr TRecordMac silent{0x02, 0x77, 0x00, 0x00, 0x00, 0x09};
    const TSensorMinutes table{{SensorKey(before, 0), Aggregates({{kT0, 1, 1, 1, 1}})},
                               {SensorKey(kMac, 0), Aggregates({{kT0, 6, 4, 5, 4.5}, {kT0 + 60, 6, 5, 5, 5}})},
                               {SensorKey(kMac, 2), Aggregates({{kT0, 6, 7, 7, 7}})},
                               {SensorKey(after, 0), Aggregates({{kT0, 1, 1, 1, 1}})}};
    const QJsonObject answer = Parse(HistoryJson({kMac, silent}, table, {kT0, kT0 + 3600})).toObject();
    QCOMPARE(answer["source"].toString(), QStringLiteral("record"));
    QCOMPARE(answer["step"].toInt(), 60);
    const QJsonObject devices = answer["devices"].toObject();
    QCOMPARE(devices.keys(), (QStringList{"027700000001", "027700000009"}));
    const QJsonObject one = devices["027700000001"].toObject();
    QCOMPARE(one.keys(), (QStringList{"0", "2"}));
    QCOMPARE(one["0"].toArray().size(), 2);
    QCOMPARE(one["0"].toArray()[1].toArray(), (QJsonArray{qint64(kT0 + 60), 5, 5, 5}));
    QVERIFY(devices["027700000009"].toObject().isEmpty());
  }

  // Newest first, at most a hundred of each; a silence begun before the span shows its end only.
  void deviceRows_newestFirstAndBounded() {
    TDeviceReport rows;
    rows.Mac = kMac;
    for (int i = 0; i < 150; ++i)
      rows.Excursions.push_back({i, 0, "high", 2.0, 8.0, kT0 + i * 60, kT0 + i * 60 + 30, 9.0 + i, false, {}});
    rows.Excursions.back().End.reset();
    rows.Excursions.back().Acks = {{1, kT0, "first", "qa", "seen", true},
                                   {2, kT0, "Q. Manager", "qa", "<b>x</b>", true}};
    for (int i = 0; i < 120; ++i)
      rows.Events.push_back({kT0 + i * 10, i % 2 ? "MAC conflict" : "firmware changed", "1.0", "<img>", true});
    rows.Silences.push_back({"silent", kT0 - 600, kT0 + 5, true});
    rows.Changes.push_back({kT0 + 5000, "alice", "cli", "interval", "1", "5", true, true});
    const TDeviceRecordJson record = DeviceRecordJson({}, &rows, {kT0, kT0 + 86400});

    const QJsonArray excursions = Parse(record.Excursions).toArray();
    QCOMPARE(excursions.size(), 100);
    const QJsonObject newest = excursions[0].toObject();
    QCOMPARE(newest["start"].toInteger(), kT0 + 149 * 60);
    QVERIFY(newest["end"].isNull());
    QCOMPARE(newest["bound"].toString(), QStringLiteral("high"));
    QCOMPARE(newest["high"].toDouble(), 8.0);
    QCOMPARE(newest["acknowledged_by"].toString(), QStringLiteral("Q. Manager"));
    QCOMPARE(newest["comment"].toString(), QStringLiteral("<b>x</b>"));
    QVERIFY(excursions[1].toObject()["acknowledged_by"].isNull());
    QCOMPARE(excursions[99].toObject()["start"].toInteger(), kT0 + 50 * 60);

    const QJsonArray events = Parse(record.Events).toArray();
    QCOMPARE(events.size(), 100);
    QCOMPARE(events[0].toObject()["kind"].toString(), QStringLiteral("setting"));
    QVERIFY(events[0].toObject()["detail"].toString().contains("interval from 1 to 5, by alice"));
    QCOMPARE(events[1].toObject()["kind"].toString(), QStringLiteral("mac_conflict"));
    QCOMPARE(events[1].toObject()["time"].toInteger(), kT0 + 1190);
    QCOMPARE(events[2].toObject()["detail"].toString(), QStringLiteral("from 1.0 to <img>"));
    for (qsizetype i = 1; i < events.size(); ++i)
      QVERIFY(events[i - 1].toObject()["time"].toInteger() >= events[i].toObject()["time"].toInteger());
    // The silence's end is among the oldest, cut away; alone, it is an "up" without a "down".
    rows.Events.clear();
    const QJsonArray alone = Parse(DeviceRecordJson({}, &rows, {kT0, kT0 + 86400}).Events).toArray();
    QCOMPARE(alone.size(), 2);
    QCOMPARE(alone[1].toObject()["kind"].toString(), QStringLiteral("up"));
    QCOMPARE(alone[1].toObject()["detail"].toString(), QStringLiteral("answered again after 10 min"));
  }

  // The worker against a record with known facts: the cold room's hour, its day with its
  // acknowledged excursion and its events; the freezer's silence.
  void reads_ofARecord() {
    TRecordPageReads reads(Fixture.toStdString(), 4, {}, [] { return kFixtureStart + 3600; });
    TResult<std::string> hour;
    QVERIFY(reads.History({kColdRoom}, {}, hour.Done()));
    const QJsonObject answer = Parse(hour.Get()).toObject();
    QCOMPARE(answer["source"].toString(), QStringLiteral("record"));
    QCOMPARE(answer["from"].toInteger(), kFixtureStart);
    const QJsonObject cold = answer["devices"].toObject()["027700000001"].toObject();
    QCOMPARE(cold["0"].toArray().size(), 60);
    QCOMPARE(cold["1"].toArray()[0].toArray(), (QJsonArray{qint64(kFixtureStart), 4, 4, 4}));
    QCOMPARE(cold["0"].toArray()[10].toArray()[2].toDouble(), 10.0);  // 10:10's reading of 10.0

    TResult<TDeviceRecordJson> day;
    QVERIFY(reads.Device(kColdRoom, {}, day.Done()));
    const TDeviceRecordJson record = day.Get();
    const QJsonObject history = Parse(record.History).toObject();
    QCOMPARE(history["step"].toInt(), 300);
    QCOMPARE(history["sensors"].toObject()["0"].toArray().size(), 12);
    const QJsonArray excursions = Parse(record.Excursions).toArray();
    QCOMPARE(excursions.size(), 1);
    QCOMPARE(excursions[0].toObject()["start"].toInteger(), kFixtureStart + 180);
    QCOMPARE(excursions[0].toObject()["end"].toInteger(), kFixtureStart + 1260);
    QCOMPARE(excursions[0].toObject()["peak"].toDouble(), 10.0);
    QCOMPARE(excursions[0].toObject()["acknowledged_by"].toString(), QStringLiteral("Q. Manager"));
    QCOMPARE(excursions[0].toObject()["comment"].toString(), QString::fromLatin1(kFixtureAckComment));
    const QJsonArray events = Parse(record.Events).toArray();
    QCOMPARE(events.size(), 2);
    QCOMPARE(events[0].toObject()["kind"].toString(), QStringLiteral("address_changed"));
    QCOMPARE(events[0].toObject()["detail"].toString(), QStringLiteral("from 192.168.1.20 to 192.168.1.21"));
    QCOMPARE(events[1].toObject()["kind"].toString(), QStringLiteral("setting"));

    TResult<TDeviceRecordJson> freezer;
    QVERIFY(reads.Device(kFreezer, {}, freezer.Done()));
    const QJsonArray silence = Parse(freezer.Get().Events).toArray();
    QCOMPARE(silence.size(), 2);
    QCOMPARE(silence[0].toObject()["kind"].toString(), QStringLiteral("up"));
    QCOMPARE(silence[1].toObject()["kind"].toString(), QStringLiteral("down"));
    QCOMPARE(silence[1].toObject()["time"].toInteger(), kFixtureStart + 1800);
  }

  // No record yet: the answer says none and the reason is logged; once the file is there it is
  // read, without a new worker.
  void unreadableRecord_answersNoneThenReadsOnceThere() {
    const QString path = Work.filePath("later.sqlite");
    std::vector<std::string> logged;
    TRecordPageReads reads(
        path.toStdString(), 4, [&](const std::string& line) { logged.push_back(line); },
        [] { return kFixtureStart + 3600; });
    TResult<std::string> none;
    QVERIFY(reads.History({kColdRoom}, {}, none.Done()));
    QCOMPARE(none.Get(), std::string(kNoRecordHistory));
    TResult<TDeviceRecordJson> noDevice;
    QVERIFY(reads.Device(kColdRoom, {}, noDevice.Done()));
    QCOMPARE(noDevice.Get().History, NoDeviceRecord().History);
    QCOMPARE(logged.size(), std::size_t(2));
    QVERIFY2(logged[0].find("there is no record") != std::string::npos, logged[0].c_str());

    QVERIFY(QFile::copy(Fixture, path));
    TResult<std::string> read;
    QVERIFY(reads.History({kColdRoom}, {}, read.Done()));
    QCOMPARE(Parse(read.Get()).toObject()["source"].toString(), QStringLiteral("record"));
    QCOMPARE(logged.size(), std::size_t(2));
  }

  // While reads fill the queue, the next is refused at once; a read nobody waits for any more is
  // skipped.
  void fullQueue_refusesAtOnce() {
    TRecordPageReads reads(Fixture.toStdString(), 3, {}, [] { return kFixtureStart + 3600; });
    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    const auto gate = [&] {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return open; });
      return true;
    };
    std::atomic<int> done{0};
    const auto count = [&](std::string) { ++done; };
    QVERIFY(reads.History({kColdRoom}, gate, count));
    QVERIFY(reads.History({kColdRoom}, {}, count));
    QVERIFY(reads.History(
        {kColdRoom}, [] { return false; }, count));
    QVERIFY(!reads.History({kColdRoom}, {}, count));
    QVERIFY(!reads.Device(kColdRoom, {}, [](TDeviceRecordJson) {}));
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    wake.notify_all();
    QTRY_COMPARE(done.load(), 2);
    QTest::qWait(100);
    QCOMPARE(done.load(), 2);  // the unwanted one was never read
    QVERIFY(reads.History({kColdRoom}, {}, count));
    QTRY_COMPARE(done.load(), 3);
  }
};

QTEST_GUILESS_MAIN(TRecordPagesTest)
#include "tst_record_pages.moc"
