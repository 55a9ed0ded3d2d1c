// SPDX-License-Identifier: GPL-3.0-or-later
// Devices behind a router, in the test bed's --router layout: one segment that only a scan
// reaches, one that a directed broadcast reaches. The fleet commands and the exporter find them
// there, poll and configure them through the router, and name them from an inventory.
#include "fleet/PacedSender.h"
#include "support/CliRun.h"
#include "support/FleetTestBed.h"
#include "support/HttpExchange.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>

namespace {

QString Env(const char* name) { return qEnvironmentVariable(name); }

// Every device of the bed: the pc's own segment has one, each segment behind the router VELMORA_SEGMENT_SIZE.
int SegmentSize() { return Env("VELMORA_SEGMENT_SIZE").toInt(); }

// Options that reach both segments behind the router: a scan of one and a directed broadcast to
// the other. Tests that expect every device append them.
QStringList Reach() { return {"--scan", Env("VELMORA_SCAN_SEGMENT"), "--broadcast", Env("VELMORA_BROADCAST_ADDRESS")}; }

// Keys each object of the JSON array by its mac text; a repeated mac keeps the last object.
// Iteration follows sorted mac order, which onlyInventory compares against.
std::map<QString, QJsonObject> ByMac(const QString& json) {
  std::map<QString, QJsonObject> devices;
  for (const QJsonValue& value : QJsonDocument::fromJson(json.toUtf8()).array())
    devices[value.toObject()["mac"].toString()] = value.toObject();
  return devices;
}

// Counts devices whose answered_by address begins with the prefix; the bool from startsWith adds 0
// or 1.
int CountPrefix(const std::map<QString, QJsonObject>& devices, const QString& addressPrefix) {
  int count = 0;
  for (const auto& [mac, device] : devices) count += device["answered_by"].toString().startsWith(addressPrefix);
  return count;
}

constexpr int kExporterPort = 19334;

// Fetches the exporter's metrics page with a plain HTTP/1.0 GET on kExporterPort and returns only
// the body.
QString Metrics() {
  return QString::fromStdString(HttpExchange(HttpRequest("GET", "/metrics", "HTTP/1.0"), kExporterPort).body);
}

}  // namespace

// Runs the command-line tool and the exporter against the router test bed. The temporary directory
// and the inventory written in initTestCase are shared by every test function.
class TRouterTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  QString inventory;

  QString Write(const QString& name, const QByteArray& text) { return WriteFile(work, name, text); }

 private slots:
  // The rows use three MAC spellings (with colons, bare, and with dashes) and one quoted location
  // that holds a comma; later tests expect each matched and printed as bare upper-case hex. The
  // ghost row matches no device found here. SegmentSize must exceed 1 because tests also use the
  // second device of a segment.
  void initTestCase() {
    QVERIFY2(SegmentSize() > 1, "run in the test bed with --router");
    inventory = Write("inventory.csv",
                      "mac,name,location,note\n"
                      "02:77:20:00:00:01,scan-one,hall A,\n"
                      "027730000002,bcast-two,\"roof, east\",spare\n"
                      "0a-1b-2c-3d-4e-5f,local-sim,lab,\n"
                      "027799000001,ghost,nowhere,never installed\n");
    QVERIFY(!inventory.isEmpty());
  }

  // A scan waits behind polls: what QueueBehind holds leaves only in slots the front queue leaves free.
  void pacedSender_sendsWhatWaitsBehindAfterTheFront() {
    // The receiver is nonblocking, so the recv loop below returns at once when nothing is waiting.
    // Binding loopback port 0 and reading it back with getsockname gives a free port.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto close = qScopeGuard([&] {
      ::close(receiver);
      ::close(sender);
    });
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    QVERIFY(::bind(receiver, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    QVERIFY(::getsockname(receiver, reinterpret_cast<sockaddr*>(&at), &length) == 0);

    // Five datagrams go behind first, then three in front. The expected order has the front queue
    // sent first though it was queued later, and Drained fires once, only after both queues are
    // empty.
    TPacedSender paced(2000);
    int drained = 0;
    paced.Drained = [&] { ++drained; };
    for (std::uint8_t i = 0; i < 5; ++i) paced.QueueBehind(sender, at, {'b', i});
    for (std::uint8_t i = 0; i < 3; ++i) paced.Queue(sender, at, {'f', i});
    QVERIFY(!paced.Idle());
    QStringList order;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                               std::uint8_t bytes[8];
                               ssize_t got;
                               // Reads every datagram already waiting; a nonblocking recv with
                               // nothing waiting returns -1 and ends the loop. order keeps growing
                               // across the retries until all eight have arrived.
                               while ((got = ::recv(receiver, bytes, sizeof bytes, 0)) == 2)
                                 order << QStringLiteral("%1%2").arg(QChar(bytes[0])).arg(bytes[1]);
                               return order.size() == 8;
                             }()),
                             3000);
    QCOMPARE(order, (QStringList{"f0", "f1", "f2", "b0", "b1", "b2", "b3", "b4"}));
    QCOMPARE(drained, 1);
    QVERIFY(paced.Idle());
  }

  // Without options no 10. address answers. --scan finds only the 10.20.0. segment and --broadcast
  // only the 10.30.0. one, each with SegmentSize devices.
  void findAll_reachesEachSegmentOnlyByItsOwnOption() {
    const TRun local = RunCli({"find", "--all", "--json"});
    QCOMPARE(local.Status, 0);
    auto devices = ByMac(local.Out);
    QCOMPARE(CountPrefix(devices, "10."), 0);

    const TRun scan = RunCli({"find", "--all", "--json", "--scan", Env("VELMORA_SCAN_SEGMENT")});
    QCOMPARE(scan.Status, 0);
    devices = ByMac(scan.Out);
    QCOMPARE(CountPrefix(devices, "10.20.0."), SegmentSize());
    QCOMPARE(CountPrefix(devices, "10.30.0."), 0);
    QCOMPARE(devices["027720000001"]["answered_by"].toString(), QStringLiteral("10.20.0.129"));

    const TRun broadcast = RunCli({"find", "--all", "--json", "--broadcast", Env("VELMORA_BROADCAST_ADDRESS")});
    QCOMPARE(broadcast.Status, 0);
    devices = ByMac(broadcast.Out);
    QCOMPARE(CountPrefix(devices, "10.30.0."), SegmentSize());
    QCOMPARE(CountPrefix(devices, "10.20.0."), 0);

    // The router forwards no directed broadcast to the scan segment, and nothing else was asked.
    const TRun refused = RunCli({"find", "--all", "--no-local-broadcast", "--broadcast", "10.20.0.255"});
    // Status 1 here means the search ran but nothing answered, unlike the status 2 refusals of
    // unusable arguments in the next test.
    QCOMPARE(refused.Status, 1);
    QVERIFY2(refused.Err.contains("no device answered"), qPrintable(refused.Err));
  }

  // A target no route reaches, or this host itself, is refused at once rather than scanned in
  // silence; overlapping ranges are asked once.
  void scanTargets_pointlessOnesRefusedAndOverlapsAskedOnce() {
    // The refusal must come before any scan: each unrouted target is named, and the run ends
    // within 3 s.
    QElapsedTimer clock;
    clock.start();
    const TRun unrouted = RunCli({"find", "--all", "--scan", "10.99.0.0/16", "--scan", "10.98.0.0/16"});
    QCOMPARE(unrouted.Status, 2);
    QVERIFY2(unrouted.Err.contains("10.99.0.0/16: no route of this host reaches 10.99.0.1") &&
                 unrouted.Err.contains("10.98.0.0/16: no route"),
             qPrintable(unrouted.Err));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    const TRun own = RunCli({"watch", "--all", "--count", "1", "--broadcast", Env("VELMORA_PC_IP")});
    QCOMPARE(own.Status, 2);
    QVERIFY2(own.Err.contains("this host's own address"), qPrintable(own.Err));

    // The log's size before the run lets only the lines this run writes be read. The third
    // space-separated field of each line is taken as the destination.
    QFile log(Env("VELMORA_SCAN_SIM_LOG"));
    const qint64 logged = log.size();
    const QString segment = Env("VELMORA_SCAN_SEGMENT");  // 10.20.0.0/24
    const TRun twice = RunCli(
        {"find", "--all", "--no-local-broadcast", "--scan", segment, "--scan", "10.20.0.128/25", "--scan", segment});
    QCOMPARE(twice.Status, 0);
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(logged);
    std::map<QString, int> asked;  // destination -> requests
    for (const QByteArray& line : log.readAll().split('\n'))
      if (!line.isEmpty()) ++asked[QString::fromLatin1(line.split(' ').value(2))];
    // At least SegmentSize destinations must appear, so the once-only check covers the whole
    // segment and not an empty log.
    QVERIFY(int(asked.size()) >= SegmentSize());
    for (const auto& [to, count] : asked) QVERIFY2(count == 1, qPrintable(QStringLiteral("%1: %2").arg(to).arg(count)));
  }

  void findAll_namesTheDevicesOfTheInventory() {
    const TRun json = RunCli(QStringList{"find", "--all", "--json", "--inventory", inventory} + Reach());
    QCOMPARE(json.Status, 0);
    auto devices = ByMac(json.Out);
    // One local device plus SegmentSize devices on each of the two routed segments.
    QCOMPARE(int(devices.size()), 1 + 2 * SegmentSize());
    QCOMPARE(devices["027720000001"]["name"].toString(), QStringLiteral("scan-one"));
    QCOMPARE(devices["027720000001"]["location"].toString(), QStringLiteral("hall A"));
    QCOMPARE(devices["027730000002"]["location"].toString(), QStringLiteral("roof, east"));
    // The inventory's dashed lower-case 0a-1b-2c-3d-4e-5f is matched to the device reported as
    // 0A1B2C3D4E5F.
    QCOMPARE(devices["0A1B2C3D4E5F"]["name"].toString(), QStringLiteral("local-sim"));
    // A device missing from the inventory still carries a name key, with an empty value.
    QVERIFY(devices["027720000002"].contains("name"));
    QCOMPARE(devices["027720000002"]["name"].toString(), QString());

    const TRun csv = RunCli(QStringList{"find", "--all", "--csv", "--inventory", inventory} + Reach());
    QCOMPARE(csv.Status, 0);
    const QStringList lines = csv.Out.split('\n', Qt::SkipEmptyParts);
    // The CSV keeps the quotes around roof, east so its comma stays inside one field. An unlisted
    // device's line ends with false and two empty fields for name and location.
    QVERIFY(lines[0].endsWith(",duplicate_address,configured_address,duplicate_mac,name,location"));
    QVERIFY(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
      return l.startsWith("10.30.0.130,") && l.endsWith(",bcast-two,\"roof, east\"");
    }));
    QVERIFY(std::any_of(lines.begin(), lines.end(),
                        [](const QString& l) { return l.startsWith("10.20.0.130,") && l.endsWith(",false,,"); }));
  }

  // Every line must split on commas into exactly seven fields, which holds because no name in this
  // inventory contains a comma. Field 2 is the MAC, 5 the status and 6 the name.
  void watchAll_pollsThroughTheRouter_withNames() {
    const TRun run =
        RunCli(QStringList{"watch", "--all", "--csv", "--count", "2", "--inventory", inventory} + Reach(), 30000);
    QCOMPARE(run.Status, 0);
    QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("time,address,mac,sensor,celsius,status,name"));
    std::map<QString, int> answered;
    for (const QString& line : lines) {
      const QStringList f = line.split(',');
      QCOMPARE(f.size(), 7);
      if (f[5] == "ok") ++answered[f[2]];
      if (f[2] == "027720000001") QCOMPARE(f[6], QStringLiteral("scan-one"));
      if (f[2] == "027720000002") QCOMPARE(f[6], QString());
    }
    // Two rounds of two sensors from every device, on both segments and the local one.
    QCOMPARE(int(answered.size()), 1 + 2 * SegmentSize());
    for (const auto& [mac, count] : answered) QVERIFY2(count == 4, qPrintable(mac));
  }

  // 2 × SegmentSize devices sit behind the router and two of them are in the inventory, so 2 ×
  // SegmentSize − 2 are left alone; the local device is inventoried too. The three MACs come out
  // sorted because ByMac uses a std::map.
  void onlyInventory_leavesTheOthersAloneAndNamesThem() {
    const TRun run =
        RunCli(QStringList{"find", "--all", "--json", "--inventory", inventory, "--only-inventory"} + Reach());
    QCOMPARE(run.Status, 0);
    const auto devices = ByMac(run.Out);
    QStringList macs;
    for (const auto& [mac, device] : devices) macs << mac;
    QCOMPARE(macs, (QStringList{"027720000001", "027730000002", "0A1B2C3D4E5F"}));
    QVERIFY2(
        run.Err.contains(QStringLiteral("%1 device(s) not in the inventory left alone").arg(2 * SegmentSize() - 2)),
        qPrintable(run.Err));
    QVERIFY2(run.Err.contains("027720000002 at 10.20.0.130"), qPrintable(run.Err));
    // The summary must appear once in total, not once per device left alone.
    QCOMPARE(run.Err.count("not in the inventory"), 1);

    // Nor does a plan change them.
    const QString plan = Write("unlisted.csv", "mac,interval\n027720000002,9\n");
    // A plan row for a device outside the inventory finds no device under --only-inventory, and
    // the run ends with status 1.
    const TRun apply =
        RunCli(QStringList{"apply-plan", plan, "--inventory", inventory, "--only-inventory"} + Reach(), 20000);
    QCOMPARE(apply.Status, 1);
    QVERIFY2(apply.Out.contains("row 1 027720000002: not found"), qPrintable(apply.Out));
  }

  // Plan rows name devices by their inventory name; the output shows each row resolved to a MAC
  // and the address that answered.
  void applyPlan_findsRowsByNameBehindTheRouter() {
    const QString plan = Write("by-name.csv", "name,interval\nscan-one,7\nbcast-two,9\n");
    const TRun run = RunCli(QStringList{"apply-plan", plan, "--inventory", inventory} + Reach(), 30000);
    QVERIFY2(run.Status == 0, qPrintable(run.Out + run.Err));
    QVERIFY2(run.Out.contains("row 1 027720000001 (scan-one): done (at 10.20.0.129)"), qPrintable(run.Out));
    QVERIFY2(run.Out.contains("row 2 027730000002 (bcast-two): done (at 10.30.0.130)"), qPrintable(run.Out));
    const auto devices = ByMac(RunCli(QStringList{"find", "--all", "--json"} + Reach()).Out);
    QCOMPARE(devices.at("027720000001")["interval"].toInt(), 7);
    QCOMPARE(devices.at("027730000002")["interval"].toInt(), 9);
    // A device the plan does not name keeps interval 1, so only the rows given were changed.
    QCOMPARE(devices.at("027720000002")["interval"].toInt(), 1);

    // A name without an inventory, and an unknown one: refused before anything is sent.
    const QString log = Env("VELMORA_SCAN_SIM_LOG");
    // An unchanged log size afterwards shows that both refusals happened before anything reached
    // the scan segment.
    const qint64 before = QFileInfo(log).size();
    const TRun bare = RunCli(QStringList{"apply-plan", plan} + Reach());
    QCOMPARE(bare.Status, 2);
    QVERIFY2(bare.Err.contains("row 1 (line 2), field 'name': 'scan-one' names a device, which needs --inventory"),
             qPrintable(bare.Err));
    const QString unknown = Write("unknown.csv", "name,interval\nscan-one,7\ncellar,3\n");
    const TRun refused = RunCli(QStringList{"apply-plan", unknown, "--inventory", inventory} + Reach());
    QCOMPARE(refused.Status, 2);
    QVERIFY2(refused.Err.contains("row 2 (line 3), field 'name': 'cellar' is not a name in the inventory"),
             qPrintable(refused.Err));
    QCOMPARE(QFileInfo(log).size(), before);
  }

  void badInventory_isRefusedWholeAndNothingIsSent() {
    // Row 2 has only five MAC octets and row 3 repeats the name boiler. Both errors must be
    // reported and the whole file refused.
    const QString bad = Write("bad.csv", "mac,name\n027720000001,boiler\n02:77:20:00:00,short\n027720000003,boiler\n");
    const qint64 before = QFileInfo(Env("VELMORA_SCAN_SIM_LOG")).size();
    const TRun run = RunCli(QStringList{"find", "--all", "--inventory", bad} + Reach());
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains("row 2 (line 3), field 'mac'") &&
                 run.Err.contains("row 3 (line 4), field 'name': 'boiler' is already the name of row 1") &&
                 run.Err.contains("refused whole"),
             qPrintable(run.Err));
    QCOMPARE(QFileInfo(Env("VELMORA_SCAN_SIM_LOG")).size(), before);
  }

  void doctor_takesDevicesBehindTheRouterForReachable() {
    // With the routed reach, doctor must report no problems and count 1 + 2 × SegmentSize
    // answering devices.
    const TRun run = RunCli(QStringList{"doctor", "--json", "--local", Env("VELMORA_PC_IP")} + Reach(), 20000);
    const QJsonObject report = QJsonDocument::fromJson(run.Out.toUtf8()).object();
    QVERIFY2(run.Status == 0 && report["problems"].toInt() == 0, qPrintable(run.Out + run.Err));
    bool counted = false;
    for (const QJsonValue& finding : report["findings"].toArray())
      counted = counted || finding.toObject()["text"].toString().startsWith(
                               QStringLiteral("%1 device(s) answered").arg(1 + 2 * SegmentSize()));
    QVERIFY2(counted, qPrintable(run.Out));
  }

  void exporter_publishesBothSegmentsNamesAndExpectedDevices_data() {
    QTest::addColumn<bool>("onlyInventory");
    QTest::newRow("every device") << false;
    QTest::newRow("only the inventory's") << true;
  }
  void exporter_publishesBothSegmentsNamesAndExpectedDevices() {
    QFETCH(bool, onlyInventory);
    QProcess exporter;
    QStringList arguments =
        QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(kExporterPort), "--every", "1", "--inventory",
                    inventory} +
        Reach();
    if (onlyInventory) arguments << "--only-inventory";
    exporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    exporter.start(QStringLiteral(VELMORA_EXPORTER), arguments);
    QVERIFY(exporter.waitForStarted());
    // Terminates the exporter on every exit path, and kills it if it has not ended within 5 s.
    const auto stop = qScopeGuard([&] {
      exporter.terminate();
      if (!exporter.waitForFinished(5000)) exporter.kill();
    });
    const QString scanUp = "velmora_device_up{mac=\"027720000001\"} 1";
    const QString unlistedUp = "velmora_device_up{mac=\"027720000002\"} 1";
    const QString bcastUp = "velmora_device_up{mac=\"027730000002\"} 1";
    QString text;
    QElapsedTimer clock;
    clock.start();
    // Polls the metrics page every 200 ms, for up to 20 s, until both routed devices are up and
    // the broadcast device has a poll count.
    while (clock.elapsed() < 20000) {
      text = Metrics();
      if (text.contains(scanUp) && text.contains(bcastUp) && text.contains("velmora_polls_total{mac=\"027730000002\""))
        break;
      QThread::msleep(200);
    }
    QVERIFY2(text.contains(scanUp) && text.contains(bcastUp), qPrintable(text));
    QVERIFY2(text.contains("velmora_device_info{mac=\"027730000002\",address=\"10.30.0.130\",firmware=\"1.05\","
                           "name=\"bcast-two\",location=\"roof, east\"} 1"),
             qPrintable(text));
    // Expected entries come from the inventory alone, so ghost is listed even though no device
    // answers for it.
    for (const char* expected :
         {"velmora_device_expected{mac=\"027720000001\",name=\"scan-one\",location=\"hall A\"} 1",
          "velmora_device_expected{mac=\"027799000001\",name=\"ghost\",location=\"nowhere\"} 1"})
      QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(text));
    QVERIFY(!text.contains("address=\"10.77"));
    // With --only-inventory just the three inventoried devices are exported. The unlisted count is
    // 2 × SegmentSize − 2 in both modes.
    if (onlyInventory) {
      QVERIFY2(!text.contains(unlistedUp) && !text.contains("mac=\"027730000001\""), qPrintable(text));
      QVERIFY2(text.contains(QStringLiteral("\nvelmora_devices_unlisted %1\n").arg(2 * SegmentSize() - 2)),
               qPrintable(text));
      QVERIFY(text.contains("\nvelmora_devices 3\n"));
    } else {
      QVERIFY2(text.contains(unlistedUp), qPrintable(text));
      // Polled and exported, and counted all the same: the inventory does not list them.
      QVERIFY2(text.contains(QStringLiteral("\nvelmora_devices_unlisted %1\n").arg(2 * SegmentSize() - 2)),
               qPrintable(text));
      QVERIFY(text.contains(QStringLiteral("\nvelmora_devices %1\n").arg(1 + 2 * SegmentSize())));
    }
  }
};

QTEST_GUILESS_MAIN(TRouterTest)
#include "tst_router.moc"
