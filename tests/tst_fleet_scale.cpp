// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet engine against a fleet larger than its time budgets: a discovery whose answers are
// still pouring in when its time-out comes, and poll rounds that would not fit their interval at
// the configured pace. Runs in the test bed with a few thousand simulated devices, half of them late.
#include "fleet/FleetEngine.h"
#include "support/FleetTestBed.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

namespace {

constexpr int kFleet = 4000;

bool InTestBed() { return InFleetTestBed(kFleet); }

#define NEED_TEST_BED() \
  if (!InTestBed()) QSKIP("needs the test bed with a fleet of 4000 (see tests/CMakeLists.txt)")

TFleetEngine::TOptions Options(std::uint16_t port, int sendsPerSecond = 5000) {
  return {
      .LocalAddresses = {qEnvironmentVariable("VELMORA_PC_IP")}, .HostPort = port, .SendsPerSecond = sendsPerSecond};
}

}  // namespace

class TFleetScaleTest : public QObject {
  Q_OBJECT

 private slots:
  // Answers still coming when the time-out comes (half of the fleet answers 60 ms after the
  // other half, the time-out is 30 ms): the discovery lasts until they stop coming, so none is
  // refused as unasked for arriving late.
  void discovery_takesABurstStillArrivingWhole() {
    NEED_TEST_BED();
    TFleetEngine engine(Options(2230));
    QCOMPARE(engine.Open(), QString());
    QSignalSpy done(&engine, &TFleetEngine::DiscoveryFinished);
    engine.Discover(30);
    QVERIFY(done.wait(15000));
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet));
    QCOMPARE(engine.LastDiscovery().Answered, std::size_t(kFleet));
    QCOMPARE(engine.Stats().UnsolicitedConfigurations, std::uint64_t(0));
    QCOMPARE(engine.Stats().KernelDrops, std::uint64_t(0));
  }

  // Without its configuration kept, a device still has its firmware and claimed address; with
  // it (the default), its records name its own MAC.
  void configuration_keptOnlyWhenAsked_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    QTest::newRow("not kept") << false;
  }
  void configuration_keptOnlyWhenAsked() {
    NEED_TEST_BED();
    QFETCH(bool, keep);
    TFleetEngine::TOptions options = Options(keep ? 2232 : 2233);
    options.KeepConfiguration = keep;
    TFleetEngine engine(options);
    QCOMPARE(engine.Open(), QString());
    QSignalSpy done(&engine, &TFleetEngine::DiscoveryFinished);
    engine.Discover(1000);
    QVERIFY(done.wait(15000));
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet));
    for (const auto& [mac, device] : engine.Devices()) {
      QVERIFY(!device.Firmware.isEmpty());
      QCOMPARE(device.ConfiguredAddress, device.Address);
      QCOMPARE(device.Configuration.empty(), !keep);
      if (!keep) continue;
      const std::vector<TReplyRecord> records = device.Configuration.Records();
      QVERIFY(std::any_of(records.begin(), records.end(), [&mac](const TReplyRecord& record) {
        const auto* m = std::get_if<TMacRecord>(&record);
        return m && m->Mac == mac;
      }));
    }
  }

  // At 1,000 sends a second a round of 4,000 polls would take 4 s, twice its interval: the engine
  // sends faster, so that every poll has left and been answered before the next round.
  void pollRounds_fitTheirInterval() {
    NEED_TEST_BED();
    TFleetEngine engine(Options(2231, 1000));
    QCOMPARE(engine.Open(), QString());
    QSignalSpy discovered(&engine, &TFleetEngine::DiscoveryFinished);
    engine.Discover(1000);
    QVERIFY(discovered.wait(15000));
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet));

    std::vector<TFleetRound> rounds;
    connect(&engine, &TFleetEngine::RoundFinished, this, [&](const TFleetRound& round) {
      rounds.push_back(round);
      if (rounds.size() == 3) engine.StopPolling();  // after a whole round, not amid one
    });
    engine.StartPolling(2000, 500);
    QTRY_VERIFY_WITH_TIMEOUT(rounds.size() == 3, 15000);
    QVERIFY2(engine.PollRate() > 1000, qPrintable(QString::number(engine.PollRate())));
    for (const TFleetRound& round : rounds) {
      const auto answered =
          std::count_if(round.Results.begin(), round.Results.end(), [](const auto& r) { return r.Answered; });
      QCOMPARE(answered, qsizetype(kFleet));
    }
    QCOMPARE(engine.Stats().Misses, std::uint64_t(0));
  }
};

QTEST_GUILESS_MAIN(TFleetScaleTest)
#include "support/FleetTestBed.h"
#include "tst_fleet_scale.moc"
