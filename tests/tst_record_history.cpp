// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a record's history while its writer writes, as the web pages and a restarting exporter
// do: one device's minutes over a span, its excursions and events, what the record last said of
// every device, the excursions still open, the limits in force.
#include "record/RecordFile.h"
#include "record/RecordHistory.h"
#include "record/RecordTime.h"
#include "record/RecordWriter.h"
#include "record/ReportData.h"
#include "support/RecordFixture.h"

#include <QTemporaryDir>
#include <QtTest>

class TRecordHistoryTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  QString Fixture;

 private slots:
  void initTestCase() {
    Fixture = Work.filePath("fixture.sqlite");
    WriteFixtureRecord(Fixture);
  }

  // A reader beside a writer that holds the record: what is sealed is read, the minute open now
  // is not, and other devices' readings stay out.
  void sensorMinutes_whileTheWriterWrites() {
    const QString path = Work.filePath("live.sqlite");
    TRecordWriterOptions options;
    options.Path = path;
    TRecordWriter writer(options, kFixtureStart);
    for (std::int64_t at = kFixtureStart; at < kFixtureStart + 150; at += 10) {
      writer.AddReading(kColdRoom, 0, ToSixteenths(at < kFixtureStart + 60 ? 4.0 : 6.5), at);
      writer.AddReading(kColdRoom, 1, ToSixteenths(3.0), at);
      writer.AddReading(kFreezer, 0, ToSixteenths(-18.0), at);
    }
    writer.Tick(kFixtureStart + 150);
    writer.AddReading(kColdRoom, 0, ToSixteenths(-1.0), kFixtureStart + 95);  // late: the minute is sealed

    const TRecordReader reader = OpenRecordForReading(path);
    const auto minutes =
        ReadSensorMinutes(reader, std::vector<TRecordMac>{kColdRoom}, kFixtureStart, kFixtureStart + 3600);
    QCOMPARE(minutes.size(), std::size_t(2));  // both sensors of the cold room, none of the freezer
    const auto& sensor0 = minutes.at(SensorKey(kColdRoom, 0));
    QCOMPARE(sensor0.size(), std::size_t(2));  // 10:00 and 10:01; 10:02 is still open
    QCOMPARE(sensor0[0].Minute, MinuteOf(kFixtureStart));
    QCOMPARE(sensor0[0].Count, 6u);
    QCOMPARE(sensor0[0].Mean, 4.0);
    QCOMPARE(sensor0[1].Minute, MinuteOf(kFixtureStart) + 1);
    QCOMPARE(sensor0[1].Least, 6.5);
    QCOMPARE(sensor0[1].Greatest, 6.5);

    // A span is [from, to): the second minute alone.
    const auto second =
        ReadSensorMinutes(reader, std::vector<TRecordMac>{kColdRoom}, kFixtureStart + 60, kFixtureStart + 120);
    QCOMPARE(second.at(SensorKey(kColdRoom, 1)).size(), std::size_t(1));
    // No device named: every device.
    QCOMPARE(ReadSensorMinutes(reader, {}, kFixtureStart, kFixtureStart + 120).size(), std::size_t(3));
    // An empty span reads nothing.
    QVERIFY(ReadSensorMinutes(reader, {}, kFixtureStart + 60, kFixtureStart + 60).empty());

    writer.Close(kFixtureStart + 200);
    const TRecordReader after = OpenRecordForReading(path);
    QCOMPARE(ReadSensorMinutes(after, std::vector<TRecordMac>{kColdRoom}, kFixtureStart, kFixtureStart + 3600)
                 .at(SensorKey(kColdRoom, 0))
                 .size(),
             std::size_t(3));
  }

  void deviceRows_ofOneDeviceOverASpan() {
    const TRecordReader reader = OpenRecordForReading(Fixture);
    TReportQuery query;
    query.From = kFixtureStart;
    query.To = kFixtureStart + 3600;
    query.Devices = {kColdRoom};
    const TReport report = ReadReportRows(reader, query);
    QCOMPARE(report.Devices.size(), std::size_t(1));
    const TDeviceReport& cold = report.Devices[0];
    QVERIFY(cold.Sensors.empty());
    QCOMPARE(cold.Excursions.size(), std::size_t(1));
    QCOMPARE(cold.Excursions[0].Start, kFixtureStart + 180);
    QCOMPARE(cold.Excursions[0].End, std::optional<std::int64_t>(kFixtureStart + 1260));
    QCOMPARE(cold.Excursions[0].Peak, 10.0);
    QCOMPARE(cold.Excursions[0].Acks.size(), std::size_t(1));
    QCOMPARE(cold.Excursions[0].Acks[0].By, QStringLiteral("Q. Manager"));
    QCOMPARE(cold.Changes.size(), std::size_t(1));
    QCOMPARE(cold.Changes[0].Setting, QStringLiteral("interval"));
    QCOMPARE(cold.Events.size(), std::size_t(1));
    QCOMPARE(cold.Events[0].At, kFixtureStart + 3000);

    // A span that ends before the excursion began holds none of it.
    query.To = kFixtureStart + 120;
    QVERIFY(ReadReportRows(reader, query).Devices.empty());
    // The freezer's silence, for the freezer alone.
    query.To = kFixtureStart + 3600;
    query.Devices = {kFreezer};
    const TReport freezer = ReadReportRows(reader, query);
    QCOMPARE(freezer.Devices.size(), std::size_t(1));
    QCOMPARE(freezer.Devices[0].Silences.size(), std::size_t(1));
    QVERIFY(freezer.Devices[0].Excursions.empty());
  }

  void whatTheRecordSaysNow() {
    const TRecordReader reader = OpenRecordForReading(Fixture);
    const auto known = KnownDevices(reader);
    QCOMPARE(known.size(), std::size_t(1));  // only the cold room has events; the freezer's silence ended
    QCOMPARE(known.at(kColdRoom).Address, QStringLiteral("192.168.1.21"));
    QVERIFY(!known.at(kColdRoom).SilentSince);
    QVERIFY(OpenExcursions(reader).empty());
    const auto limits = LimitsInForce(reader);
    QCOMPARE(limits.size(), std::size_t(2));
    QCOMPARE(limits[0].Mac, kColdRoom);
    QVERIFY(!limits[0].Sensor);
    QCOMPARE(limits[1].Mac, kFreezer);
    QCOMPARE(limits[1].High, std::optional<double>(-15.0));
  }

  void whatTheRecordSaysNow_openAndLifted() {
    const QString path = Work.filePath("open.sqlite");
    TRecordWriterOptions options;
    options.Path = path;
    TRecordWriter writer(options, kFixtureStart);
    writer.AddLimits({kFixtureStart, kColdRoom, std::nullopt, 2.0, 8.0, 0, 0.5});
    writer.AddLimits({kFixtureStart, kFreezer, 0, -25.0, -15.0, 0, 0.5});
    writer.AddLimits({kFixtureStart + 30, kFreezer, 0, std::nullopt, std::nullopt, 0, 0});
    writer.AddExcursion({kColdRoom, 0, TExcursionBound::High, 2.0, 8.0, kFixtureStart + 10, {}, 9.0});
    writer.AddExcursion({kColdRoom, 1, TExcursionBound::Low, 2.0, 8.0, kFixtureStart + 10, {}, 1.0});
    writer.AddExcursion({kColdRoom, 1, TExcursionBound::Low, 2.0, 8.0, kFixtureStart + 10, kFixtureStart + 40, 0.5});
    writer.AddSilence({kFreezer, kFixtureStart + 20, {}});
    writer.AddDeviceEvent({kFixtureStart, kFreezer, TDeviceEventKind::FirstSeen, {}, "10.77.0.2"});
    writer.AddDeviceEvent({kFixtureStart + 5, kFreezer, TDeviceEventKind::FirmwareChanged, {}, "2.0"});
    writer.AddDeviceEvent({kFixtureStart + 50, kFreezer, TDeviceEventKind::Forgotten, "10.77.0.2", {}});
    writer.Tick(kFixtureStart + 120);

    const TRecordReader reader = OpenRecordForReading(path);
    const auto open = OpenExcursions(reader);
    QCOMPARE(open.size(), std::size_t(1));
    QCOMPARE(open[0].Sensor, std::uint8_t(0));
    QCOMPARE(open[0].Start, kFixtureStart + 10);
    const auto limits = LimitsInForce(reader);
    QCOMPARE(limits.size(), std::size_t(1));  // the freezer's were lifted
    QCOMPARE(limits[0].Mac, kColdRoom);
    const TKnownDevice freezer = KnownDevices(reader).at(kFreezer);
    QCOMPARE(freezer.Address, QStringLiteral("10.77.0.2"));
    QCOMPARE(freezer.Firmware, QStringLiteral("2.0"));
    QVERIFY(freezer.Forgotten);
    QCOMPARE(freezer.SilentSince, std::optional<std::int64_t>(kFixtureStart + 20));
  }
};

QTEST_GUILESS_MAIN(TRecordHistoryTest)
#include "tst_record_history.moc"
