// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet against a network that lies: devices that swap addresses, hosts that claim another
// address, replies cut short or full of control bytes, unasked and spoofed replies, and plans
// that would strand or mix up devices. Every reading must belong to the device it names.
// Runs in the test bed with a small simulated fleet whose last two devices share an address.
#include "fleet/Csv.h"
#include "fleet/FleetEngine.h"
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/Intruder.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QtTest>

#include <QTimer>

#include <signal.h>

#include <memory>

namespace {

constexpr int kFleet = 20;
constexpr std::uint32_t kFirst = 0x0A4D0001;  // 10.77.0.1, the simulator's first device

TMacBytes SimulatedMac(int n) { return {0x02, 0x77, 0x00, 0x00, 0x00, std::uint8_t(n)}; }
const TMacBytes kIntruderMac{0x02, 0xCC, 0x00, 0x00, 0x00, 0x66};

bool InTestBed() { return InFleetTestBed(kFleet); }

// The loose time bounds below stretch for a sanitized build, which runs several times slower.
#ifdef VELMORA_SANITIZED
constexpr qint64 kSlower = 4;
#else
constexpr qint64 kSlower = 1;
#endif

#define NEED_TEST_BED() \
  if (!InTestBed()) QSKIP("needs the test bed with a fleet of 20 (see tests/CMakeLists.txt)")

// A reply's records as the device would write them.
QString NetworkRecord(const QString& address) {  // address as 8 hex digits
  return "01" + address + "0A4D0FFE" + "FFFFF000" + "0A4D0FFE" + "00";
}
QString MacRecord(const TMacBytes& mac) {
  QString hex = "04";
  for (const std::uint8_t b : mac) hex += QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
  return hex;
}
const QString kHeader = QStringLiteral("AA550000");

void Run(int ms) { QTest::qWait(ms); }

void Discover(TFleetEngine& engine, int ms = 800) {
  QSignalSpy done(&engine, &TFleetEngine::DiscoveryFinished);
  engine.Discover(ms);
  QVERIFY(done.wait(ms + 2000));
}

// Sends a command to a device and waits for the device's next reply.
bool Ask(TFleetEngine& engine, const TMacBytes& mac, const TCommand& command, int ms = 3000) {
  QSignalSpy replies(&engine, &TFleetEngine::ReplyReceived);
  engine.Send(*engine.Find(mac), command);
  return replies.wait(ms);
}

// Moves a simulated device as an operator's separate tool would: set network, then Save&Reboot,
// and waits for its announcement from the new address.
void Move(TFleetEngine& operatorEngine, const TMacBytes& mac, const TIpv4Bytes& to) {
  QVERIFY(Ask(operatorEngine, mac, TSetParams{to, {10, 77, 15, 254}, {255, 255, 240, 0}}));
  QSignalSpy announced(&operatorEngine, &TFleetEngine::DeviceAnnounced);
  operatorEngine.Send(*operatorEngine.Find(mac), TApplyRestart{});
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000 && operatorEngine.Find(mac)->Address != DottedText(to)) announced.wait(200);
  QCOMPARE(operatorEngine.Find(mac)->Address, DottedText(to));
}

QString WritePlan(QTemporaryFile& file, const QString& text) {
  file.open();
  file.write(text.toUtf8());
  file.flush();
  return file.fileName();
}

}  // namespace

class TFleetTrustTest : public QObject {
  Q_OBJECT

 private slots:
  // A moves away, B takes A's old address, and the watcher hears neither announcement: until it
  // knows who is where, no reading from that address is credited to A; afterwards each device
  // has its own address and readings, once.
  void swappedAddresses_readingsFollowTheMac() {
    NEED_TEST_BED();
    const TMacBytes a = SimulatedMac(7), b = SimulatedMac(8);
    TFleetEngine watcher({.LocalAddresses = {"192.168.77.2"}, .HostPort = 2222});
    TFleetEngine operatorEngine({.LocalAddresses = {"192.168.77.2"}, .HostPort = 2223});
    QCOMPARE(watcher.Open(), QString());
    QCOMPARE(operatorEngine.Open(), QString());
    Discover(watcher);
    Discover(operatorEngine);
    QCOMPARE(watcher.Devices().size(), std::size_t(kFleet));
    watcher.StartPolling(300, 250);
    Run(700);
    QVERIFY(watcher.Find(a)->Replies > 0);

    Move(operatorEngine, a, {10, 77, 7, 7});
    // The engine that sent Save&Reboot heard the announcement: it knows the move without a discovery.
    QCOMPARE(operatorEngine.Find(a)->AddressValue, 0x0A4D0707u);
    Run(1200);  // the watcher's polls to 10.77.0.7 now go unanswered
    const std::uint64_t creditedToA = watcher.Find(a)->Replies;
    Move(operatorEngine, b, {10, 77, 0, 7});
    QCOMPARE(operatorEngine.Find(b)->AddressValue, kFirst + 6);
    QVERIFY(operatorEngine.HoldersOf(kFirst + 7).empty());  // B's old address is free at once
    Run(2000);
    // B answers at 10.77.0.7 now; none of that may count for A.
    QCOMPARE(watcher.Find(a)->Replies, creditedToA);
    QVERIFY(watcher.Stats().UnattributedReplies + watcher.Stats().UnmatchedReplies > 0);

    Discover(watcher);
    const std::uint64_t bBefore = watcher.Find(b)->Replies;
    Run(1500);
    const TFleetDevice& movedA = *watcher.Find(a);
    const TFleetDevice& movedB = *watcher.Find(b);
    QCOMPARE(movedA.Address, QStringLiteral("10.77.7.7"));
    QCOMPARE(movedB.Address, QStringLiteral("10.77.0.7"));
    QVERIFY(movedA.Online && movedB.Online);
    QVERIFY(!movedA.DuplicateAddress && !movedB.DuplicateAddress);
    QVERIFY(movedA.Replies > creditedToA);
    QVERIFY(movedB.Replies > bBefore);
    QVERIFY(watcher.HoldersOf(kFirst + 7).empty());  // nobody is left at B's old address
    QCOMPARE(watcher.Devices().size(), std::size_t(kFleet));

    // Put them back for the tests that follow.
    watcher.StopPolling();
    Move(operatorEngine, b, {10, 77, 0, 8});
    Move(operatorEngine, a, {10, 77, 0, 7});
  }

  // A host whose settings claim another device's address is listed where it answers from.
  void claimedAddress_isListedAtTheSender() {
    NEED_TEST_BED();
    const auto intruder =
        StartScripted(kHeader + NetworkRecord("0A4D0001") + MacRecord(kIntruderMac) + "0731303036", {}, 10);
    const TRun run = RunCli({"find", "--all", "--json", "--local", "192.168.77.2", "--timeout", "1500"}, 15000);
    QCOMPARE(run.Status, 0);
    const QJsonArray devices = QJsonDocument::fromJson(run.Out.toUtf8()).array();
    QCOMPARE(devices.size(), kFleet + 1);
    const QJsonObject last = devices.last().toObject();  // sorted by the sender: 192.168.77.66 comes last
    QCOMPARE(last["mac"].toString(), QStringLiteral("02CC00000066"));
    QCOMPARE(last["address"].toString(), QStringLiteral("192.168.77.66"));
    QCOMPARE(last["configured_address"].toString(), QStringLiteral("10.77.0.1"));
    QCOMPARE(devices.first().toObject()["address"].toString(), QStringLiteral("10.77.0.1"));
    QVERIFY(!devices.first().toObject()["duplicate_address"].toBool());
    QVERIFY2(run.Err.contains("02CC00000066 answers from 192.168.77.66 but its settings say 10.77.0.1"),
             qPrintable(run.Err));
  }

  // Two hosts answer one discovery with one MAC: the device is flagged, named in a warning, and
  // neither host's readings are taken for it.
  void duplicateMac_isFlaggedAndWarned() {
    NEED_TEST_BED();
    const auto intruder = StartScripted(kHeader + NetworkRecord("C0A84D42") + MacRecord(SimulatedMac(5)),
                                        kHeader + "0902" + "10011002", 10);
    const TRun run = RunCli({"find", "--all", "--json", "--local", "192.168.77.2", "--timeout", "1500"}, 15000);
    QCOMPARE(run.Status, 0);
    const QJsonArray devices = QJsonDocument::fromJson(run.Out.toUtf8()).array();
    QCOMPARE(devices.size(), kFleet);
    QStringList flagged;
    for (const QJsonValue& device : devices)
      if (device.toObject()["duplicate_mac"].toBool()) flagged << device.toObject()["mac"].toString();
    QCOMPARE(flagged, QStringList{"027700000005"});
    QVERIFY2(run.Err.contains("MAC 027700000005 answers from 10.77.0.5 and 192.168.77.66") ||
                 run.Err.contains("MAC 027700000005 answers from 192.168.77.66 and 10.77.0.5"),
             qPrintable(run.Err));
  }

  // A record that the datagram does not hold in full yields nothing.
  void cutShortRecords_makeNothingUp() {
    NEED_TEST_BED();
    {
      // The MAC record ends after three of its seven bytes: no device 02CCCC000000.
      const auto intruder = StartScripted(kHeader + NetworkRecord("C0A84D42") + "0402CCCC", {}, 10);
      const TRun run = RunCli({"find", "--all", "--csv", "--local", "192.168.77.2", "--timeout", "1500"}, 15000);
      QCOMPARE(run.Status, 0);
      QVERIFY2(!run.Out.contains("02CCCC"), qPrintable(run.Out));
      QCOMPARE(run.Out.count('\n'), kFleet + 1);
    }
    // A poll reply whose temperature record promises two samples and holds half of one.
    const auto intruder =
        StartScripted(kHeader + NetworkRecord("C0A84D42") + MacRecord(kIntruderMac), kHeader + "0902" + "10", 15);
    const TRun run =
        RunCli({"watch", "--all", "--csv", "--count", "2", "--every", "1", "--local", "192.168.77.2"}, 20000);
    QCOMPARE(run.Status, 0);
    QStringList intruderRows;
    for (const QString& line : run.Out.split('\n', Qt::SkipEmptyParts))
      if (line.contains("02CC00000066")) intruderRows << line.section(',', 5);
    QCOMPARE(intruderRows, (QStringList{"no reply", "no reply"}));
    QVERIFY2(run.Err.contains("malformed 2"), qPrintable(run.Err));
  }

  // Whatever bytes a device puts in its texts, the CSV reads back into rows of the header's width.
  void controlBytesInTexts_csvReadsBack() {
    NEED_TEST_BED();
    // Server by name "x\ry", then firmware CR, TAB, 0x01, DEL.
    const QString server =
        "03"
        "01"
        "03"
        "5B20"
        "780D79"
        "01"
        "AE08";
    const auto intruder =
        StartScripted(kHeader + NetworkRecord("C0A84D42") + server + MacRecord(kIntruderMac) + "070D09017F", {}, 10);
    const TRun run = RunCli({"find", "--all", "--csv", "--local", "192.168.77.2", "--timeout", "1500"}, 15000);
    QCOMPARE(run.Status, 0);
    // Read back by Python's csv module, as a spreadsheet or a script would.
    QProcess python;
    python.start(QStringLiteral("python3"), {"-c",
                                             "import csv,sys,json\n"
                                             "rows=list(csv.reader(sys.stdin,strict=True))\n"
                                             "print(json.dumps(rows))\n"});
    python.write(run.Out.toUtf8());
    python.closeWriteChannel();
    QVERIFY(python.waitForFinished(10000));
    const QJsonArray rows = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    QCOMPARE(rows.size(), kFleet + 2);
    const QJsonArray header = rows.first().toArray();
    for (const QJsonValue& row : rows) QCOMPARE(row.toArray().size(), header.size());
    const QJsonArray intruderRow = rows.last().toArray();
    const auto column = [&](const char* name) {
      for (int i = 0; i < header.size(); ++i)
        if (header[i].toString() == QLatin1String(name)) return intruderRow[i].toString();
      return QStringLiteral("(no column)");
    };
    QCOMPARE(column("firmware"), QString::fromLatin1("\r\t\x01\x7f"));
    QCOMPARE(column("server"), QStringLiteral("x\ry"));
    // Our own reader agrees.
    const std::vector<TCsvRow> ours = ReadCsv(run.Out, 100);
    QCOMPARE(int(ours.size()), kFleet + 2);
  }

  // Nobody's unasked reply becomes a device; spoofed answers cannot grow the table past its
  // bound nor push out a device that answers; a device down too long is forgotten.
  void spoofedReplies_boundedAndForgotten() {
    NEED_TEST_BED();
    TFleetEngine engine(
        {.LocalAddresses = {"192.168.77.2"}, .HostPort = 2222, .MaxDevices = kFleet + 5, .ForgetAfterMs = 1500});
    QCOMPARE(engine.Open(), QString());
    Discover(engine);
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet));
    const auto spoof = [](int n) {
      return kHeader + NetworkRecord("C0A84D42") + MacRecord({0x02, 0xDD, 0, 0, 0, std::uint8_t(n)});
    };
    for (int n = 0; n < 10; ++n) SendFromIntruder(spoof(n));
    Run(300);
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet));
    QCOMPARE(engine.Stats().UnsolicitedConfigurations, std::uint64_t(10));
    // A copy of a known device's answer, sent unasked from elsewhere, does not move it: the
    // claimed address is asked first, and nobody there answers for it.
    SendFromIntruder(kHeader + NetworkRecord("0A4D0005") + MacRecord(SimulatedMac(5)));
    Run(500);
    QCOMPARE(engine.Find(SimulatedMac(5))->Address, QStringLiteral("10.77.0.5"));

    // During a discovery the same answers are asked for; the table stops at its bound.
    engine.Discover(3000);
    for (int n = 0; n < 10; ++n) SendFromIntruder(spoof(n));
    QSignalSpy done(&engine, &TFleetEngine::DiscoveryFinished);
    QVERIFY(done.wait(5000));
    QCOMPARE(engine.Devices().size(), std::size_t(kFleet + 5));
    QCOMPARE(engine.Stats().RefusedDevices, std::uint64_t(5));
    for (int n = 1; n <= kFleet; ++n) QVERIFY(engine.Find(SimulatedMac(n)));

    // The spoofed ones never answer a poll: down after three rounds, forgotten after 1.5 s more.
    engine.StartPolling(200, 150);
    QTRY_COMPARE_WITH_TIMEOUT(engine.Devices().size(), std::size_t(kFleet), 6000);
    QCOMPARE(engine.Stats().ForgottenDevices, std::uint64_t(5));
    for (int n = 1; n <= kFleet; ++n) QVERIFY(engine.Find(SimulatedMac(n)));
    QVERIFY(engine.Find(SimulatedMac(5))->Online && engine.Find(SimulatedMac(5))->Replies > 0);
  }

  // A host claims a known device's MAC from its own address twice a second and answers nothing
  // else: the device stays where it answers, keeps its readings and stays up, through every
  // rediscovery and after the claims stop.
  void unaskedClaims_leaveTheDeviceWhereItIs_data() {
    QTest::addColumn<int>("rediscoverMs");
    QTest::newRow("rediscovery every 2 s") << 2000;
    QTest::newRow("rediscovery off") << 0;
  }
  void unaskedClaims_leaveTheDeviceWhereItIs() {
    NEED_TEST_BED();
    QFETCH(int, rediscoverMs);
    const TMacBytes mac = SimulatedMac(5);
    TFleetEngine engine({.LocalAddresses = {"192.168.77.2"}, .HostPort = 2222});
    QCOMPARE(engine.Open(), QString());
    Discover(engine);
    int rounds = 0, answered = 0;
    QStringList elsewhere, down;
    const auto watching = connect(&engine, &TFleetEngine::RoundFinished, this, [&](const TFleetRound& round) {
      for (const TFleetPollResult& result : round.Results)
        if (result.Mac == mac) ++rounds, answered += result.Answered;
      const TFleetDevice& device = *engine.Find(mac);
      if (device.Address != "10.77.0.5") elsewhere << device.Address;
      if (!device.Online) down << QString::number(round.Number);
    });
    QTimer rediscover;
    connect(&rediscover, &QTimer::timeout, this, [&] {
      if (!engine.Discovering()) engine.Discover(500);
    });
    if (rediscoverMs > 0) rediscover.start(rediscoverMs);
    engine.StartPolling(500, 400);
    const auto claims = StartClaims(
        {"repeat", "192.168.77.2", "2222", kHeader + NetworkRecord("C0A84D42") + MacRecord(mac), "500", "10"});
    QVERIFY(QTest::qWaitFor([&] { return claims->state() == QProcess::NotRunning; }, 20000));
    Run(1500);             // the claims have stopped
    disconnect(watching);  // the round that stopping cuts short is no miss
    engine.StopPolling();
    QVERIFY2(elsewhere.isEmpty(), qPrintable(elsewhere.join(' ')));
    QVERIFY2(down.isEmpty(), qPrintable("down after rounds " + down.join(' ')));
    QVERIFY(rounds >= 20);
    QCOMPARE(answered, rounds);
    QCOMPARE(engine.Find(mac)->Address, QStringLiteral("10.77.0.5"));
    QVERIFY(!engine.Find(mac)->Celsius.empty());
    QVERIFY(!engine.Find(mac)->DuplicateMac && !engine.Find(mac)->DuplicateAddress);
    QVERIFY2(engine.Stats().UnaskedReplies >= 15, qPrintable(QString::number(engine.Stats().UnaskedReplies)));
  }

  // One host answers the discovery for 16,000 MACs: eight of them are kept, the rest refused
  // with one warning, and the discovery takes the time of any other.
  void manyMacsAtOneAddress_keepEightWithOneWarning() {
    NEED_TEST_BED();
    const auto crowd = StartClaims({"answer", "16000", "40"});
    QElapsedTimer clock;
    clock.start();
    const TRun run = RunCli({"find", "--all", "--json", "--local", "192.168.77.2", "--timeout", "1000"}, 60000);
    const qint64 tookMs = clock.elapsed();
    QCOMPARE(run.Status, 0);
    const QJsonArray devices = QJsonDocument::fromJson(run.Out.toUtf8()).array();
    QCOMPARE(devices.size(), kFleet + 8);
    QVERIFY2(run.Err.count("warning: 192.168.77.66 answered for ") == 1 &&
                 run.Err.contains("MACs beyond the 8 that one address may hold; they are refused"),
             qPrintable(run.Err));
    QVERIFY2(run.Err.count('\n') < 10, qPrintable(run.Err));
    // A loose bound; the figures are in BENCHMARKS.md.
    QVERIFY2(tookMs < 10000 * kSlower, qPrintable(QString::number(tookMs)));
  }

  // A flood of configuration replies, each naming a new MAC from one address, while the fleet is
  // watched: SIGTERM ends the watch within about a second.
  void stopSignalUnderAFlood_endsPromptly_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("watch --all") << QStringLiteral(VELMORA_CLI)
                                 << QStringList{"watch", "--all", "--local", "192.168.77.2", "--every", "1"};
    QTest::newRow("exporter") << QStringLiteral(VELMORA_EXPORTER)
                              << QStringList{"--listen", "127.0.0.1:19351", "--local", "192.168.77.2", "--every", "1"};
  }
  void stopSignalUnderAFlood_endsPromptly() {
    NEED_TEST_BED();
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const auto flood = StartClaims({"flood", "192.168.77.2", "2222", "150000", "50000"});
    QProcess watched;
    watched.start(program, arguments);
    QVERIFY(watched.waitForStarted());
    QTest::qWait(2500);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(watched.processId()), SIGTERM);
    const bool ended = watched.waitForFinished(15000);
    const qint64 tookMs = clock.elapsed();
    if (!ended) watched.kill();
    QVERIFY2(ended, "still running 15 s after SIGTERM");
    QCOMPARE(watched.exitStatus(), QProcess::NormalExit);
    // A loose bound, for a loaded machine; the figures are in BENCHMARKS.md.
    QVERIFY2(tookMs < 3000 * kSlower, qPrintable(QString::number(tookMs)));
    flood->kill();
    flood->waitForFinished();
  }

  // Hostile or careless plans: each refusal names its row and field and sends nothing; a device
  // sharing its address with another is not sent anything.
  void applyPlan_refusesWhatWouldStrandOrMixUpDevices_data() {
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("address taken by another device")
        << "mac,address\n027700000003,10.77.0.4\n"
        << QStringList{} << 2 << "row 1 (line 2), field 'address': 10.77.0.4 is taken by 027700000004";
    QTest::newRow("address outside every subnet")
        << "mac,address,gateway,mask\n027700000003,172.16.0.5,172.16.0.1,255.255.255.0\n"
        << QStringList{} << 2 << "row 1 (line 2), field 'address': 172.16.0.5 lies outside";
    QTest::newRow("new mask strands the old gateway")
        << "mac,mask\n027700000003,255.255.255.0\n"
        << QStringList{} << 2 << "field 'gateway': 10.77.15.254 lies outside the device's subnet";
    QTest::newRow("this host's own address")
        << "mac,address,gateway,mask\n027700000003,192.168.77.2,192.168.77.1,255.255.255.0\n"
        << QStringList{"--allow-move"} << 2
        << "row 1 (line 2), field 'address': 192.168.77.2 is an address of this host";
    QTest::newRow("outside, allowed") << "mac,address,gateway,mask\n027700000003,172.16.0.5,172.16.0.1,255.255.255.0\n"
                                      << QStringList{"--allow-move", "--dry-run"} << 0 << "would send";
    QTest::newRow("shared address, dry run")
        << "mac,interval\n027700000013,9\n"
        << QStringList{"--dry-run"} << 0 << "row 1 027700000013: failed: address shared with 027700000014";
    QTest::newRow("shared address") << "mac,interval\n027700000014,9\n"
                                    << QStringList{} << 1
                                    << "row 1 027700000014: failed: address shared with 027700000013";
  }
  void applyPlan_refusesWhatWouldStrandOrMixUpDevices() {
    NEED_TEST_BED();
    QFETCH(QString, plan);
    QFETCH(QStringList, extra);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryFile file;
    const QString path = WritePlan(file, plan);
    QFile log(qEnvironmentVariable("VELMORA_SIM_LOG"));
    const qint64 logged = log.size();
    const TRun run = RunCli(QStringList{"apply-plan", path, "--local", "192.168.77.2"} + extra, 20000);
    QCOMPARE(run.Status, status);
    QVERIFY2((run.Out + run.Err).contains(said), qPrintable(run.Out + run.Err));
    if (status != 0 || extra.contains("--dry-run")) {
      // Nothing but the discovery broadcast reached any device.
      QVERIFY(log.open(QIODevice::ReadOnly));
      log.seek(logged);
      for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty()) QVERIFY2(line.startsWith("EEBB08 "), line.constData());
    }
  }
};

QTEST_GUILESS_MAIN(TFleetTrustTest)
#include "tst_fleet_trust.moc"
