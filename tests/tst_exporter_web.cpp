// SPDX-License-Identifier: GPL-3.0-or-later
// The fleet pages and their API as velmora-exporter serves them in the test bed: the same keys
// and values as velmora-cli find --all --json, the headers that keep a page's texts inert, 304 for
// an unchanged file, each round's changes on the event stream, the limit on streams, the fleet
// answered after a quiet spell without waiting for a round, and (with a fleet of 1,000, label
// long) 500 event readers that never read, which neither hold a scrape up nor grow the memory.
// With --record, history and a device's day, excursions and events come from the record, and
// many such reads in flight hold no scrape up.
#include "record/RecordWriter.h"
#include "support/CliRun.h"
#include "support/ExporterProcess.h"
#include "support/FleetTestBed.h"
#include "support/HostileClients.h"
#include "support/HttpClients.h"
#include "support/HttpExchange.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

namespace {

constexpr int kPort = 19460;
constexpr int kQuietPort = 19461;
constexpr int kRecordPort = 19462;
constexpr const char* kUnknownMac = "0277FFFFFFFE";
const QString kHostile = QStringLiteral("<img src=x onerror=alert(1)>");

QString PcAddress() { return qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2"); }
QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

QJsonObject JsonObject(const std::string& body) { return QJsonDocument::fromJson(Bytes(body)).object(); }

THttpAnswer Get(const std::string& path, int port = kPort, const std::string& headers = {}) {
  return HttpExchange(ScrapeRequest(headers, path), port, "127.0.0.1", 5000);
}

// An event stream read as a browser would, from a loopback address of its own.
class TStream {
 public:
  TStream(const std::string& source, int port, const std::string& headers = {}, int receiveBuffer = 0)
      : Fd(ConnectFromSource(source, port, receiveBuffer)) {
    const std::string request = ScrapeRequest(headers, "/api/v1/events");
    pollfd writable{Fd, POLLOUT, 0};
    if (Fd >= 0 && ::poll(&writable, 1, 2000) == 1) ::send(Fd, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~TStream() {
    if (Fd >= 0) ::close(Fd);
  }
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads until `until` holds or `ms` have passed; false when the server closed first.
  bool ReadUntil(int ms, const std::function<bool(const std::string&)>& until) {
    QElapsedTimer clock;
    clock.start();
    char buffer[65536];
    while (!until(Received) && clock.elapsed() < ms) {
      pollfd readable{Fd, POLLIN, 50};
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t n = ::recv(Fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      Received.append(buffer, std::size_t(n));
    }
    return true;
  }
  std::string Head() const { return Received.substr(0, Received.find("\r\n\r\n")); }
  // The data of the first round event, once a whole one has come.
  QJsonObject FirstRound() const {
    const std::size_t at = Received.find("event: round\ndata: ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + 19, end = Received.find('\n', start);
    return end == std::string::npos ? QJsonObject() : JsonObject(Received.substr(start, end - start));
  }
  static bool HasRound(const std::string& text) {
    const std::size_t at = text.find("event: round\ndata: ");
    return at != std::string::npos && text.find("\n\n", at + 19) != std::string::npos;
  }

  int Fd;
  std::string Received;
};

// A sample's value on /metrics; -1 when it is not there.
double MetricValue(const std::string& name, int port = kPort) {
  const std::string body = Get("/metrics", port).body;
  const std::size_t at = body.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(body.substr(at + name.size() + 2));
}

TRecordMac FleetMac(int device) { return {0x02, 0x77, 0x00, 0x00, 0x00, std::uint8_t(device)}; }

// A record of the test bed's fleet over the last 90 minutes, as an exporter before this one left
// it: every device at 4 °C and more, and for 027700000001 a firmware change and an excursion
// above 8 °C, for 027700000002 a silence. Returns when it began.
std::int64_t WriteFleetRecord(const QString& path, int devices) {
  const std::int64_t end = QDateTime::currentSecsSinceEpoch() / 60 * 60, start = end - 90 * 60;
  TRecordWriterOptions options;
  options.Path = path;
  TRecordWriter writer(options, start);
  writer.AddDeviceEvent({start + 300, FleetMac(1), TDeviceEventKind::FirmwareChanged, "1.0", "1.1"});
  for (std::int64_t at = start; at < end; at += 30) {
    for (int device = 1; device <= devices; ++device)
      writer.AddReading(FleetMac(device), 0,
                        ToSixteenths(at - start >= 600 && at - start < 1200 && device == 1 ? 9.5 : 4.0 + device / 4.0),
                        at);
    if (at == start + 630) writer.AddExcursion({FleetMac(1), 0, TExcursionBound::High, 2.0, 8.0, start + 600, {}, 9.5});
    if (at == start + 1200)
      writer.AddExcursion({FleetMac(1), 0, TExcursionBound::High, 2.0, 8.0, start + 600, start + 1200, 9.5});
    if (at == start + 1830) writer.AddSilence({FleetMac(2), start + 1800, {}});
    if (at == start + 2400) writer.AddSilence({FleetMac(2), start + 1800, start + 2400});
    writer.Tick(at + 1);
  }
  writer.Close(end);
  return start;
}

int OpenFds(const TExporter& exporter) {
  return int(QDir(QStringLiteral("/proc/%1/fd").arg(exporter.Process.processId()))
                 .entryList(QDir::NoDotAndDotDot | QDir::System)
                 .size());
}

}  // namespace

class TExporterWebTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  std::unique_ptr<TExporter> exporter;

  QString Inventory() {
    const QString path = work.filePath("inventory.csv");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write("mac,name,location\n027700000001,Cold room 1,North wing\n027700000002,\"Freezer \"\"B\"\"\",\"" +
               kHostile.toUtf8() + "\"\n");
    return path;
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("VELMORA_PC_IP"))
      QSKIP("needs the test bed: tools/testbed.sh --fleet N -- tst_exporter_web");
    QVERIFY(work.isValid());
    // Twice --web.max-requests' streams: the limit of 64 streams is the one met.
    exporter = std::make_unique<TExporter>(QStringList{"--web.listen-address", QString("127.0.0.1:%1").arg(kPort),
                                                       "--local", PcAddress(), "--port", "2226", "--every", "1",
                                                       "--web.max-requests", "200", "--inventory", Inventory()});
    QVERIFY2(WaitForStatus(kPort, "/-/ready", 200, 20000), exporter->Errors.constData());
  }
  void cleanupTestCase() {
    if (exporter) QVERIFY(exporter->Stop() >= 0);
  }

  // Scripts read the API by the names find --all --json uses, and find the same values there.
  void fleetAndDevice_sameKeysAndValuesAsFindAll() {
    const TRun find = RunCli(
        {"find", "--all", "--json", "--local", PcAddress(), "--inventory", work.filePath("inventory.csv")}, 30000);
    QCOMPARE(find.Status, 0);
    QJsonObject listed;  // by MAC
    for (const QJsonValue& device : QJsonDocument::fromJson(find.Out.toUtf8()).array())
      listed[device.toObject()["mac"].toString()] = device;
    QCOMPARE(listed.size(), FleetSize());

    const THttpAnswer answer = Get("/api/v1/devices");
    QCOMPARE(answer.status, 200);
    const QJsonArray devices = JsonObject(answer.body)["devices"].toArray();
    QCOMPARE(devices.size(), FleetSize());
    const QStringList shared = {"mac",  "address",  "reply_port",        "configured_address", "firmware",
                                "name", "location", "duplicate_address", "duplicate_mac"};
    for (const QJsonValue& value : devices) {
      const QJsonObject device = value.toObject();
      const QJsonObject cli = listed[device["mac"].toString()].toObject();
      QVERIFY2(!cli.isEmpty(), qPrintable(device["mac"].toString()));
      for (const QString& key : shared)
        QVERIFY2(device[key] == cli[key], qPrintable(device["mac"].toString() + ' ' + key));
    }
    const QJsonObject marked = listed["027700000002"].toObject();
    QCOMPARE(marked["location"].toString(), kHostile);

    // One device: its configuration as find reports it.
    const THttpAnswer one = Get("/api/v1/devices/027700000002");
    QCOMPARE(one.status, 200);
    const QJsonObject detail = JsonObject(one.body);
    const QJsonObject configuration = detail["configuration"].toObject();
    QVERIFY(configuration.size() >= 8);
    for (const QString& key : configuration.keys())
      QVERIFY2(configuration[key] == marked[key == "address" ? "configured_address" : key], qPrintable(key));
    QCOMPARE(detail["location"].toString(), kHostile);
    QCOMPARE(detail["history"].toObject()["source"].toString(), QStringLiteral("none"));
    QVERIFY(detail["excursions"].isArray() && detail["events"].isArray());
  }

  void answer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("headers");  // "Name: value" each answer must carry
    QTest::addColumn<QByteArray>("body");         // text the body must hold, or empty

    const auto get = [](const char* path, const char* method = "GET") {
      return QByteArray::fromStdString(HttpRequest(method, path));
    };
    const QByteArrayList page = {"Content-Security-Policy: default-src 'self'", "X-Content-Type-Options: nosniff",
                                 "Referrer-Policy: no-referrer", "X-Frame-Options: DENY", "Cache-Control: no-cache"};
    const QByteArrayList api = {"Content-Type: application/json; charset=utf-8",
                                "Content-Security-Policy: default-src 'self'", "X-Content-Type-Options: nosniff",
                                "Cache-Control: no-store"};
    QTest::newRow("/ is the fleet page, linking /metrics")
        << get("/") << 200 << page + QByteArrayList{"Content-Type: text/html; charset=utf-8"}
        << QByteArray("<a href=\"/metrics\">");
    QTest::newRow("a device's page") << get("/device/027700000001") << 200
                                     << page + QByteArrayList{"Content-Type: text/html; charset=utf-8"}
                                     << QByteArray("device-page.js");
    QTest::newRow("a script") << get("/js/fleet-page.js") << 200
                              << page + QByteArrayList{"Content-Type: text/javascript; charset=utf-8"} << QByteArray();
    QTest::newRow("the style sheet") << get("/css/velmora.css") << 200
                                     << QByteArrayList{"Content-Type: text/css; charset=utf-8"} << QByteArray();
    QTest::newRow("the icon") << get("/favicon.svg") << 200 << QByteArrayList{"Content-Type: image/svg+xml"}
                              << QByteArray("<svg");
    QTest::newRow("HEAD of the fleet page") << get("/", "HEAD") << 200 << page << QByteArray();
    QTest::newRow("a device's page without a MAC") << get("/device/fridge") << 404 << QByteArrayList{} << QByteArray();
    QTest::newRow("the fleet") << get("/api/v1/devices") << 200 << api << QByteArray("\"interval\":1,");
    QTest::newRow("one device") << get("/api/v1/devices/027700000001") << 200 << api
                                << QByteArray("\"name\":\"Cold room 1\"");
    QTest::newRow("one device, lower case")
        << get("/api/v1/devices/02770000000a") << 200 << api << QByteArray("\"mac\":\"02770000000A\"");
    QTest::newRow("a device it does not know")
        << get("/api/v1/devices/0277FFFFFFFE") << 404 << api
        << QByteArray("{\"error\":\"the exporter knows no device 0277FFFFFFFE\"}");
    QTest::newRow("no MAC") << get("/api/v1/devices/0277") << 400 << api << QByteArray("\"error\":");
    QTest::newRow("history without a record") << get("/api/v1/history?macs=027700000001,027700000002") << 200 << api
                                              << QByteArray("{\"source\":\"none\",\"devices\":{}}");
    QTest::newRow("history of a malformed MAC")
        << get("/api/v1/history?macs=0277,027700000002") << 400 << api << QByteArray("hexadecimal");
    QTest::newRow("history, commas escaped")
        << get("/api/v1/history?macs=027700000001%2C027700000002") << 200 << api << QByteArray("\"source\"");
    QTest::newRow("nothing under the API") << get("/api/v1/nothing") << 404 << api << QByteArray("\"error\":");
    QTest::newRow("the API is read only")
        << get("/api/v1/devices", "POST") << 405 << QByteArrayList{"Allow: GET, HEAD"} << QByteArray();
    QTest::newRow("HEAD of the event stream")
        << get("/api/v1/events", "HEAD") << 200 << QByteArrayList{"Content-Type: text/event-stream"} << QByteArray();
    QTest::newRow("metrics as before") << get("/metrics") << 200 << QByteArrayList{} << QByteArray("velmora_devices ");
  }
  void answer() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArrayList, headers);
    QFETCH(QByteArray, body);
    const THttpAnswer answer = HttpExchange(request.toStdString(), kPort, "127.0.0.1", 5000);
    QVERIFY2(answer.status == status, answer.head.c_str());
    for (const QByteArray& header : headers) {
      const QByteArray name = header.left(header.indexOf(':'));
      QCOMPARE(Bytes(answer.Header(name.toStdString())), header.mid(name.size() + 2));
    }
    QVERIFY2(Bytes(answer.body).contains(body), answer.body.substr(0, 300).c_str());
  }

  // A browser asks again each time and gets the file only when the build changed it.
  void pages_unchangedAnswered304_data() {
    QTest::addColumn<QString>("ifNoneMatch");  // %1: the file's ETag
    QTest::addColumn<int>("status");
    QTest::newRow("its ETag") << "%1" << 304;
    QTest::newRow("weak, in a list") << "\"other\", W/%1" << 304;
    QTest::newRow("another file's") << "\"0123\"" << 200;
  }
  void pages_unchangedAnswered304() {
    QFETCH(QString, ifNoneMatch);
    QFETCH(int, status);
    const std::string etag = Get("/js/api.js").Header("ETag");
    QVERIFY(etag.size() == 66);  // a SHA-256 in quotes
    const THttpAnswer answer = Get(
        "/js/api.js", kPort,
        "If-None-Match: " + QString(ifNoneMatch).replace("%1", QString::fromStdString(etag)).toStdString() + "\r\n");
    QCOMPARE(answer.status, status);
    QCOMPARE(answer.Header("ETag"), etag);
    QCOMPARE(answer.body.empty(), status == 304);
    QCOMPARE(answer.Header("Content-Security-Policy"), std::string("default-src 'self'"));
  }

  // Each round comes as one event with what changed, never compressed, whatever the client accepts.
  void events_carryEachRoundsChanges() {
    TStream stream("127.0.1.1", kPort, "Accept-Encoding: gzip\r\n");
    QVERIFY(stream.ReadUntil(5000, TStream::HasRound));
    THttpAnswer head;
    head.head = stream.Head();
    QVERIFY2(head.head.starts_with("HTTP/1.1 200"), head.head.c_str());
    QCOMPARE(head.Header("Content-Type"), std::string("text/event-stream"));
    QCOMPARE(head.Header("Content-Encoding"), std::string());
    QCOMPARE(head.Header("Cache-Control"), std::string("no-store"));
    QCOMPARE(head.Header("Content-Security-Policy"), std::string("default-src 'self'"));
    QVERIFY(stream.Received.find(": connected\n\n") != std::string::npos);
    const QJsonObject round = stream.FirstRound();
    QCOMPARE(round["counts"].toObject()["devices"].toInt(), FleetSize());
    QVERIFY(round["generated"].toInteger() > 1700000000);
    // Every device answered this round: each has a new last reply.
    QCOMPARE(round["changed"].toArray().size(), FleetSize());
    QCOMPARE(round["removed"].toArray().size(), 0);
  }

  // The 65th stream is turned away with a pause to wait; a stream that ends makes room.
  void streams_beyondTheLimit_answered503() {
    QTest::qWait(1500);  // the streams of the checks before, closed by their clients, are let go
    std::vector<std::unique_ptr<TStream>> streams;
    for (int i = 0; i < 64; ++i)
      streams.push_back(std::make_unique<TStream>("127.0.1." + std::to_string(10 + i / 4), kPort));
    for (auto& stream : streams)
      QVERIFY2(stream->ReadUntil(5000, [](const std::string& s) { return s.find("\r\n\r\n") != std::string::npos; }) &&
                   stream->Head().starts_with("HTTP/1.1 200"),
               stream->Received.c_str());
    TStream beyond("127.0.1.100", kPort);
    beyond.ReadUntil(5000, [](const std::string&) { return false; });
    THttpAnswer refused;
    refused.head = beyond.Head();
    QVERIFY2(refused.head.starts_with("HTTP/1.1 503"), beyond.Received.c_str());
    QCOMPARE(refused.Header("Retry-After"), std::string("1"));
    QVERIFY(beyond.Received.find("too many event streams") != std::string::npos);
    // Scrapes and pages still have their slots, and /metrics counts the streams.
    QCOMPARE(MetricValue("velmora_web_event_streams"), 64.0);
    QCOMPARE(Get("/api/v1/devices").status, 200);
    streams.pop_back();
    QTest::qWait(1500);
    TStream again("127.0.1.101", kPort);
    QVERIFY(again.ReadUntil(5000, TStream::HasRound));
  }

  // An exporter started on a record another left: the last hour of the devices asked for and a
  // device's day come from it, with what it holds of the device's excursions and events.
  void withRecord_historyAndDevicePastComeFromIt() {
    const QString path = work.filePath("record.sqlite");
    const std::int64_t start = WriteFleetRecord(path, FleetSize());
    TExporter recorded({"--web.listen-address", QString("127.0.0.1:%1").arg(kRecordPort), "--local", PcAddress(),
                        "--port", "2228", "--every", "1", "--web.max-requests", "200", "--record", path});
    QVERIFY2(WaitForStatus(kRecordPort, "/-/ready", 200, 20000), recorded.Errors.constData());
    const THttpAnswer fleet = Get("/api/v1/devices", kRecordPort);
    QCOMPARE(JsonObject(fleet.body)["history"].toString(), QStringLiteral("record"));
    QCOMPARE(JsonObject(fleet.body)["devices"].toArray().size(), FleetSize());

    const THttpAnswer hour =
        Get(std::string("/api/v1/history?macs=027700000001,027700000002,") + kUnknownMac, kRecordPort);
    QCOMPARE(hour.status, 200);
    const QJsonObject history = JsonObject(hour.body);
    QCOMPARE(history["source"].toString(), QStringLiteral("record"));
    QCOMPARE(history["step"].toInt(), 60);
    const QJsonObject devices = history["devices"].toObject();
    QCOMPARE(devices.keys(), (QStringList{"027700000001", "027700000002"}));  // the unknown MAC left out
    const QJsonArray minutes = devices["027700000002"].toObject()["0"].toArray();
    QVERIFY2(minutes.size() >= 58 && minutes.size() <= 61, qPrintable(QString::number(minutes.size())));
    QCOMPARE(minutes[0].toArray()[3].toDouble(), 4.5);
    QVERIFY(minutes[0].toArray()[0].toInteger() >= history["from"].toInteger());

    const QJsonObject one = JsonObject(Get("/api/v1/devices/027700000001", kRecordPort).body);
    const QJsonObject day = one["history"].toObject();
    QCOMPARE(day["source"].toString(), QStringLiteral("record"));
    QCOMPARE(day["step"].toInt(), 300);
    const QJsonArray steps = day["sensors"].toObject()["0"].toArray();
    QVERIFY2(steps.size() >= 18, qPrintable(QString::number(steps.size())));
    QCOMPARE(steps[0].toArray()[0].toInteger(), start - start % 300);  // steps begin at whole 5 minutes
    QCOMPARE(steps[2].toArray()[2].toDouble(), 9.5);                   // the excursion's step
    const QJsonArray excursions = one["excursions"].toArray();
    QCOMPARE(excursions.size(), 1);
    QCOMPARE(excursions[0].toObject()["start"].toInteger(), start + 600);
    QCOMPARE(excursions[0].toObject()["end"].toInteger(), start + 1200);
    QCOMPARE(excursions[0].toObject()["peak"].toDouble(), 9.5);
    const auto kinds = [](const QJsonArray& events) {
      QStringList list;
      for (const QJsonValue& event : events) list << event.toObject()["kind"].toString();
      return list;
    };
    QVERIFY2(kinds(one["events"].toArray()).contains("firmware_changed"),
             qPrintable(kinds(one["events"].toArray()).join(',')));
    const QStringList silent =
        kinds(JsonObject(Get("/api/v1/devices/027700000002", kRecordPort).body)["events"].toArray());
    QVERIFY2(silent.contains("down") && silent.contains("up"), qPrintable(silent.join(',')));

    // Many reads of the record at once: each is answered, or turned away to try again, and
    // meanwhile a scrape is answered within a second.
    std::atomic<int> answered{0}, refused{0}, other{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 48; ++i)
      readers.emplace_back([&, i] {
        const std::string source = "127.0.4." + std::to_string(1 + i);
        const std::string asked =
            i % 2 ? "/api/v1/devices/027700000001" : "/api/v1/history?macs=027700000001,027700000002";
        const THttpAnswer answer =
            HttpExchange(ScrapeRequest({}, asked), kRecordPort, "127.0.0.1", 10000, source.c_str());
        if (answer.status == 200)
          ++answered;
        else if (answer.status == 503 && answer.Header("Retry-After") == "1")
          ++refused;
        else
          ++other;
      });
    qint64 slowest = 0;
    for (int i = 0; i < 5; ++i) {
      QElapsedTimer clock;
      clock.start();
      QCOMPARE(HttpExchange(ScrapeRequest(), kRecordPort, "127.0.0.1", 3000, "127.0.5.1").status, 200);
      slowest = std::max(slowest, clock.elapsed());
    }
    for (std::thread& reader : readers) reader.join();
    qInfo("48 record reads at once: %d answered, %d refused; the slowest of 5 scrapes took %lld ms", answered.load(),
          refused.load(), slowest);
    QVERIFY2(slowest < 1000, qPrintable(QString::number(slowest)));
    QCOMPARE(other.load(), 0);
    QVERIFY(answered.load() > 0);
    QVERIFY(recorded.Stop() >= 0);
  }

  // Nobody has looked for a while and no round is due: the fleet is still answered at once, and
  // a stream hears a keep-alive every 15 s.
  void quietExporter_answersAtOnceAndKeepsStreamsAlive() {
    TExporter quiet({"--web.listen-address", QString("127.0.0.1:%1").arg(kQuietPort), "--local", PcAddress(), "--port",
                     "2227", "--every", "600"});
    QVERIFY(WaitForStatus(kQuietPort, "/-/ready", 200, 20000));
    // Ready comes with the first discovery; the first poll round follows at once. Only after it
    // is the exporter quiet for the next ten minutes.
    QElapsedTimer firstRound;
    firstRound.start();
    while (MetricValue("velmora_poll_round_duration_seconds", kQuietPort) < 0 && firstRound.elapsed() < 10000)
      QTest::qWait(100);
    QVERIFY(MetricValue("velmora_poll_round_duration_seconds", kQuietPort) >= 0);
    QElapsedTimer clock;
    clock.start();
    const THttpAnswer fleet = Get("/api/v1/devices", kQuietPort);
    QCOMPARE(fleet.status, 200);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(JsonObject(fleet.body)["devices"].toArray().size(), FleetSize());
    TStream stream("127.0.1.200", kQuietPort);
    QVERIFY(
        stream.ReadUntil(20000, [](const std::string& s) { return s.find(": keep-alive\n\n") != std::string::npos; }));
    QVERIFY2(clock.elapsed() >= 14000, "a keep-alive before 15 s had passed");
    // The round the fleet's answer held may still reach a stream opened right after it (the
    // round is published to the streams once its answer has gone); nothing newer may.
    const QJsonObject round = stream.FirstRound();
    QVERIFY2(round.isEmpty() || round["generated"].toInteger() <= JsonObject(fleet.body)["generated"].toInteger(),
             stream.Received.c_str());
    QVERIFY2(stream.Received.find("event: round", stream.Received.find("event: round") + 1) == std::string::npos,
             stream.Received.c_str());
  }

  // 500 clients ask for the event stream and read it far slower than rounds come (32 KiB a
  // second, an eighth of the events; fast enough that no time-out ends them): 64 get one, the rest are turned away; the
  // streams, behind, are dropped instead of buffered, their slots come back, and meanwhile every scrape is answered
  // within a second and the memory stays where it was, give or take.
  void slowEventReaders_neitherDelayScrapesNorGrowMemory() {
    if (FleetSize() < 1000) QSKIP("needs a fleet of 1,000, whose events outrun a slow reader");
    QTest::qWait(3000);  // the other checks' connections gone
    const qint64 rssBefore = exporter->StatusKiB("VmRSS");
    const int fdsBefore = OpenFds(*exporter);
    const double droppedBefore = MetricValue("velmora_web_event_streams_dropped_total");
    std::vector<int> readers;
    for (int i = 0; i < 500; ++i) readers.push_back(ConnectFromSource("127.0.2." + std::to_string(1 + i / 16), kPort));
    const std::string request = ScrapeRequest({}, "/api/v1/events");
    for (int fd : readers) {
      pollfd writable{fd, POLLOUT, 0};
      if (fd >= 0 && ::poll(&writable, 1, 1000) == 1) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    std::vector<std::string> heads(readers.size());
    std::vector<bool> ended(readers.size(), false);
    const auto trickle = [&] {  // 8 KiB each, whatever is there
      char buffer[8192];
      for (std::size_t i = 0; i < readers.size(); ++i) {
        if (ended[i]) continue;
        const ssize_t n = ::recv(readers[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) ended[i] = true;
        if (n > 0 && heads[i].size() < 12) heads[i].append(buffer, std::size_t(n));
      }
    };
    std::vector<qint64> took;
    std::vector<int> statuses;
    qint64 rssMost = 0;
    int fdsMost = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
      QElapsedTimer one;
      one.start();
      statuses.push_back(HttpExchange(ScrapeRequest(), kPort, "127.0.0.1", 3000, "127.0.3.1").status);
      took.push_back(one.elapsed());
      rssMost = std::max(rssMost, exporter->StatusKiB("VmRSS"));
      fdsMost = std::max(fdsMost, OpenFds(*exporter));
      trickle();
      QTest::qWait(250);
    }
    const int fdsAfter = OpenFds(*exporter);
    const double dropped = MetricValue("velmora_web_event_streams_dropped_total") - droppedBefore;
    const auto answered = [&](const char* status) {
      return std::count_if(heads.begin(), heads.end(),
                           [&](const std::string& head) { return head.starts_with(status); });
    };
    const auto streams = answered("HTTP/1.1 200"), refused = answered("HTTP/1.1 503");
    std::sort(took.begin(), took.end());
    qInfo(
        "500 slow event readers: %td streams, %td refused, %.0f dropped; %zu scrapes, median %lld ms, slowest %lld ms; "
        "resident "
        "memory %lld KiB before, %lld KiB at most (VmHWM %lld KiB); open files %d before, %d at most, %d after 20 s",
        streams, refused, dropped, took.size(), took[took.size() / 2], took.back(), rssBefore, rssMost,
        exporter->StatusKiB("VmHWM"), fdsBefore, fdsMost, fdsAfter);
    QCOMPARE(streams + refused, qsizetype(readers.size()));
    QVERIFY2(streams >= 32 && streams <= 64 + 16, "not the limit's number of streams");
    QVERIFY2(std::count(statuses.begin(), statuses.end(), 200) == qsizetype(statuses.size()), "a scrape was refused");
    QVERIFY2(took.back() < 1000, qPrintable(QString("the slowest scrape took %1 ms").arg(took.back())));
    QVERIFY2(fdsMost - fdsBefore <= 64 + 16 + 8, "more connections held than streams allowed");
    QCOMPARE(dropped, double(streams));
    // Dropped, not buffered: the readers still read and hold every socket, the exporter let its ends go.
    QVERIFY2(fdsAfter - fdsBefore <= 8, qPrintable(QString("%1 files still open").arg(fdsAfter - fdsBefore)));
    QVERIFY2(rssMost - rssBefore < 64 * 1024, qPrintable(QString("grew by %1 KiB").arg(rssMost - rssBefore)));
    // And the room is there for a reader who reads.
    TStream reader("127.0.3.2", kPort);
    QVERIFY(reader.ReadUntil(5000, TStream::HasRound));
    for (int fd : readers)
      if (fd >= 0) ::close(fd);
  }
};

QTEST_GUILESS_MAIN(TExporterWebTest)
#include "tst_exporter_web.moc"
