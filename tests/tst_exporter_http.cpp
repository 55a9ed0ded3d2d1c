// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter as Prometheus and a careless client would meet it: status codes, headers, bad
// requests, signals and exit statuses of the real program, inside the test bed.
#include "support/FleetTestBed.h"
#include "support/Gunzip.h"
#include "support/HttpClients.h"
#include "support/HttpExchange.h"
#include "support/WebFiles.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <csignal>
#include <thread>

namespace {

constexpr int kPort = 19333;
const QString kListen = QStringLiteral("127.0.0.1:19333");

QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }
QString PcAddress() { return qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2"); }

bool WaitUntilServing(int port = kPort) { return WaitForStatus(port, "/", 200); }

// An exporter of a test's own on loopback port `port`, its devices answering on `hostPort`; whether
// it started.
bool StartOwnExporter(QProcess& process, int port, int hostPort, const QStringList& more = {}) {
  process.start(QStringLiteral(VELMORA_EXPORTER),
                QStringList{"--listen", QString("127.0.0.1:%1").arg(port), "--local", PcAddress(), "--port",
                            QString::number(hostPort), "--every", "5"} +
                    more);
  return process.waitForStarted();
}

struct TRun {
  int status = -1;
  QString out;
  QString err;
};

TRun Run(const QStringList& arguments) {
  QProcess program;
  program.start(QStringLiteral(VELMORA_EXPORTER), arguments);
  if (!program.waitForFinished(5000)) program.kill();
  program.waitForFinished();
  return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
          QString::fromUtf8(program.readAllStandardOutput()), QString::fromUtf8(program.readAllStandardError())};
}

constexpr int kSecurePort = 19339;

}  // namespace

class TExporterHttpTest : public QObject {
  Q_OBJECT

  QProcess exporter;
  QByteArray exporterLog;  // its standard error so far
  QTemporaryDir work;
  QProcess secure;  // over TLS, with users and passwords

  QString Path(const QString& name) const { return work.filePath(name); }

  // Certificates from a CA of the test's own, and a user's bcrypt hash whose password holds a colon.
  void MakeWebConfig() {
    QVERIFY(MakeTestCertificates(work.path()));
    const QByteArray hash = BcryptHash("prometheus", "s3cret:x");
    QVERIFY(hash.startsWith("$2"));
    QVERIFY(WriteFile(Path("web.yml"),
                      "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                      "  client_ca_file: ca.pem\n  client_auth_type: VerifyClientCertIfGiven\n"
                      "basic_auth_users:\n  prometheus: " +
                          hash + "\n"));
  }

  // curl's answer over TLS: the status, the headers and the body.
  struct TCurl {
    int status = 0;
    QByteArray head;
    QByteArray body;
  };
  TCurl Curl(const QString& path, const QStringList& options) {
    QStringList arguments = {"-sS",        "--max-time", "5",          "--cacert", Path("ca.pem"), "-D",
                             Path("head"), "-o",         Path("body"), "-w",       "%{http_code}"};
    arguments << options << QString("https://127.0.0.1:%1%2").arg(kSecurePort).arg(path);
    QFile::remove(Path("head"));
    QFile::remove(Path("body"));
    QProcess curl;
    curl.start("curl", arguments);
    TCurl answer;
    if (!curl.waitForFinished(10000)) return answer;
    answer.status = curl.readAllStandardOutput().toInt();
    QFile head(Path("head")), body(Path("body"));
    if (head.open(QIODevice::ReadOnly)) answer.head = head.readAll();
    if (body.open(QIODevice::ReadOnly)) answer.body = body.readAll();
    return answer;
  }

  // On the loopback and on the test bed's network, as an exporter serving two networks would.
  void Start() {
    exporter.start(QStringLiteral(VELMORA_EXPORTER), {"--listen", kListen, "--web.listen-address",
                                                      PcAddress() + ":19333", "--local", PcAddress(), "--every", "1"});
    QVERIFY(exporter.waitForStarted());
    QVERIFY2(WaitUntilServing(), exporter.readAllStandardError().constData());
    QVERIFY2(WaitForStatus(kPort, "/-/ready", 200), "not ready after its first discovery");
  }

  QByteArray NewLog() {
    const QByteArray added = exporter.readAllStandardError();
    exporterLog += added;
    return added;
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("VELMORA_PC_IP"))
      QSKIP("needs the test bed: tools/testbed.sh -- tst_exporter_http");
    Start();
    QVERIFY(work.isValid());
    MakeWebConfig();
    secure.start(QStringLiteral(VELMORA_EXPORTER),
                 {"--web.listen-address", QString("127.0.0.1:%1").arg(kSecurePort), "--web.config.file",
                  Path("web.yml"), "--local", PcAddress(), "--port", "2225", "--every", "1"});
    QVERIFY(secure.waitForStarted());
  }
  void cleanupTestCase() {
    for (QProcess* program : {&exporter, &secure}) {
      program->terminate();
      program->waitForFinished(3000);
    }
  }
  // Whatever the row sent, the server is still there and serving.
  void cleanup() {
    QCOMPARE(exporter.state(), QProcess::Running);
    QCOMPARE(HttpExchange(HttpRequest("GET", "/metrics"), kPort).status, 200);
  }

  void answer_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");         // 0: the connection is closed without an answer
    QTest::addColumn<QByteArray>("header");  // "Name: value" that the answer must carry, or empty
    QTest::addColumn<QByteArray>("body");    // text the body must hold, or empty

    const auto request = [](const char* method, const char* path) { return Bytes(HttpRequest(method, path)); };
    QTest::newRow("GET / is a page linking to /metrics")
        << request("GET", "/") << 200 << QByteArray("Content-Type: text/html; charset=utf-8")
        << QByteArray("<a href=\"/metrics\">");
    // The fleet page, compiled in: the same bytes whatever the build, so the version is /metrics' to tell.
    QTest::newRow("GET / is the fleet page")
        << request("GET", "/") << 200 << QByteArray("Content-Security-Policy: default-src 'self'")
        << QByteArray("<title>Velmora fleet</title>");
    QTest::newRow("GET /metrics is the text exposition")
        << request("GET", "/metrics") << 200 << QByteArray("Content-Type: text/plain; version=0.0.4; charset=utf-8")
        << QByteArray("# TYPE velmora_device_up gauge");
    QTest::newRow("GET /metrics has the build")
        << request("GET", "/metrics") << 200 << QByteArray()
        << QByteArray("velmora_exporter_build_info{version=\"" VELMORA_VERSION "\",revision=\"");
    QTest::newRow("GET /metrics has the process")
        << request("GET", "/metrics") << 200 << QByteArray() << QByteArray("\nprocess_start_time_seconds ");
    QTest::newRow("GET /metrics has the poll round")
        << request("GET", "/metrics") << 200 << QByteArray() << QByteArray("\nvelmora_poll_round_duration_seconds ");
    QTest::newRow("GET /metrics without gzip asked for")
        << request("GET", "/metrics") << 200 << QByteArray("Content-Encoding: ") << QByteArray();
    QTest::newRow("GET /-/healthy") << request("GET", "/-/healthy") << 200 << QByteArray() << QByteArray("Healthy");
    QTest::newRow("GET /-/ready once the fleet was looked for")
        << request("GET", "/-/ready") << 200 << QByteArray() << QByteArray("Ready");
    QTest::newRow("HEAD /-/healthy") << request("HEAD", "/-/healthy") << 200 << QByteArray() << QByteArray();
    QTest::newRow("POST /-/ready") << request("POST", "/-/ready") << 405 << QByteArray("Allow: GET, HEAD")
                                   << QByteArray();
    QTest::newRow("GET /metrics with a query string")
        << request("GET", "/metrics?name[]=velmora_devices") << 200 << QByteArray() << QByteArray("velmora_devices ");
    QTest::newRow("HEAD /metrics") << request("HEAD", "/metrics") << 200
                                   << QByteArray("Content-Type: text/plain; version=0.0.4; charset=utf-8")
                                   << QByteArray();
    QTest::newRow("unknown path") << request("GET", "/nothing") << 404 << QByteArray() << QByteArray();
    QTest::newRow("metrics with a trailing slash")
        << request("GET", "/metrics/") << 404 << QByteArray() << QByteArray();
    QTest::newRow("POST with a body")
        << Bytes("POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhello")
        << 405 << QByteArray("Allow: GET, HEAD") << QByteArray();
    QTest::newRow("DELETE /") << request("DELETE", "/") << 405 << QByteArray("Allow: GET, HEAD") << QByteArray();
    QTest::newRow("OPTIONS /metrics") << request("OPTIONS", "/metrics") << 405 << QByteArray("Allow: GET, HEAD")
                                      << QByteArray();
    QTest::newRow("PUT to an unknown path") << request("PUT", "/x") << 404 << QByteArray() << QByteArray();
    QTest::newRow("garbage request line") << QByteArray("GARBAGE\r\n\r\n") << 0 << QByteArray() << QByteArray();
    QTest::newRow("HTTP/1.1 without Host")
        << QByteArray("GET /metrics HTTP/1.1\r\nConnection: close\r\n\r\n") << 400 << QByteArray() << QByteArray();
    QTest::newRow("unknown HTTP version")
        << QByteArray("GET / HTTP/9.9\r\nHost: a\r\n\r\n") << 505 << QByteArray() << QByteArray();
    QTest::newRow("header too large") << Bytes("GET /metrics HTTP/1.1\r\nHost: a\r\nX-Big: " +
                                               std::string(100000, 'x') + "\r\n\r\n")
                                      << 431 << QByteArray() << QByteArray();
  }
  void answer() {
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QElapsedTimer clock;
    clock.start();
    const THttpAnswer answer = HttpExchange(request.toStdString(), kPort);
    QVERIFY2(answer.status == status, answer.head.c_str());
    QVERIFY2(answer.closed, qPrintable(QString("not closed after %1 ms").arg(clock.elapsed())));
    if (!header.isEmpty()) {
      const QByteArray name = header.left(header.indexOf(':'));
      QCOMPARE(Bytes(answer.Header(name.toStdString())), header.mid(name.size() + 2));
    }
    if (!body.isEmpty()) QVERIFY2(Bytes(answer.body).contains(body), answer.body.c_str());
    if (request.startsWith("HEAD")) QVERIFY(answer.body.empty());
  }

  // Half a request and a hang-up, binary noise, and more connections than it serves at once.
  void rudeClients_doNotHurtIt() {
    HttpExchange("GET /metr", kPort, "127.0.0.1", 100);
    HttpExchange(std::string("\x00\xff\x16\x03\x01\x02\x00\r\n\r\n", 11), kPort, "127.0.0.1", 1000);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      // Non-blocking: past the listen backlog a blocking connect would wait for SYN retries.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(kPort);
      inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      idle.push_back(fd);
    }
    for (int fd : idle) ::close(fd);
    QVERIFY(WaitUntilServing());
  }

  // What gzip saves is the scraper's to ask for; undone, it is the same page.
  void gzip_whenAskedFor_roundTrips() {
    const std::string request =
        "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n"
        "Connection: close\r\n\r\n";
    // The first scrape asking for gzip is compressed as it is answered; later ones are finished
    // from the page packed in the background.
    std::optional<std::string> page;
    for (int scrape = 0; scrape < 2; ++scrape) {
      const THttpAnswer packed = HttpExchange(request, kPort);
      QCOMPARE(packed.status, 200);
      QCOMPARE(Bytes(packed.Header("Content-Encoding")), QByteArray("gzip"));
      QCOMPARE(Bytes(packed.Header("Vary")), QByteArray("Accept-Encoding"));
      QCOMPARE(Bytes(packed.Header("Content-Type")), QByteArray("text/plain; version=0.0.4; charset=utf-8"));
      QCOMPARE(std::size_t(std::atoi(packed.Header("Content-Length").c_str())), packed.body.size());
      page = Gunzip(packed.body);
      QVERIFY2(page, "not gzip");
      QVERIFY2(page->ends_with("\n") && page->find("# TYPE process_cpu_seconds_total") != std::string::npos,
               "the scrape's own tail is missing");
      QTest::qWait(300);
    }
    const THttpAnswer plain = HttpExchange(HttpRequest("GET", "/metrics"), kPort);
    QVERIFY(plain.Header("Content-Encoding").empty());
    // Two scrapes apart in time differ in the process figures only: compare the families.
    for (const char* family : {"# TYPE velmora_device_up gauge", "# TYPE velmora_exporter_build_info gauge",
                               "# TYPE process_cpu_seconds_total counter", "\nvelmora_devices 1\n"}) {
      QVERIFY2(page->find(family) != std::string::npos, family);
      QVERIFY2(plain.body.find(family) != std::string::npos, family);
    }
  }

  // A client that sends rubbish on purpose gets one line in the journal, not one per connection.
  void badClients_doNotFillTheLog() {
    NewLog();
    const std::string tooLarge = "GET /metrics HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(100000, 'x') + "\r\n\r\n";
    for (int i = 0; i < 30; ++i) QCOMPARE(HttpExchange(tooLarge, kPort, "127.0.0.1", 2000).status, 431);
    QTest::qWait(200);
    const QByteArray added = NewLog();
    QVERIFY2(added.count('\n') <= 2, added.constData());
  }

  // Hundreds of clients from one address that send a byte a second take a few connection slots,
  // not all: a scraper elsewhere is still answered at once, scrape after scrape.
  void slowClients_doNotShutOutAScraper() {
    const QString intruder = qEnvironmentVariable("VELMORA_NS_INTRUDER");
    if (intruder.isEmpty()) QSKIP("needs the test bed's intruder host");
    const QByteArray pc = PcAddress().toLatin1();
    std::vector<int> slow;
    for (int i = 0; i < 500; ++i) slow.push_back(ConnectFrom(intruder, pc.constData(), kPort));
    QVERIFY(std::count(slow.begin(), slow.end(), -1) == 0);
    QTest::qWait(500);
    const std::string trickle = HttpRequest("GET", "/metrics");
    std::vector<qint64> took;
    for (int scrape = 0; scrape < 20; ++scrape) {
      for (int fd : slow) ::send(fd, &trickle[std::size_t(scrape) % trickle.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      QElapsedTimer clock;
      clock.start();
      const THttpAnswer answer = HttpExchange(HttpRequest("GET", "/metrics"), kPort, pc.constData(), 3000);
      took.push_back(clock.elapsed());
      QCOMPARE(answer.status, 200);
      QTest::qWait(int(std::max<qint64>(0, 1000 - took.back())));
    }
    CloseAll(slow);
    std::sort(took.begin(), took.end());
    // The 99th percentile of 20 is the slowest of them.
    const qint64 p99 = took[std::size_t(std::ceil(0.99 * double(took.size()))) - 1];
    QVERIFY2(p99 < 1000, qPrintable(QString("p99 %1 ms, median %2 ms").arg(p99).arg(took[took.size() / 2])));
  }

  // Slow clients from so many addresses that they fill every slot still cannot keep them: a
  // connection that has not sent a whole request within the deadline is cut, however it trickles.
  void slowClientsEverywhere_areCutAtTheRequestDeadline() {
    constexpr int kFilledPort = 19341;
    QProcess filled;
    QVERIFY(StartOwnExporter(filled, kFilledPort, 2227));
    QVERIFY(WaitUntilServing(kFilledPort));
    std::vector<int> slow;
    for (int i = 0; i < 560; ++i)
      slow.push_back(ConnectFrom({}, "127.0.0.1", kFilledPort, 0, "127.0.2." + QByteArray::number(1 + i % 40)));
    QVERIFY(std::count(slow.begin(), slow.end(), -1) == 0);
    const std::string trickle = HttpRequest("GET", "/metrics");
    const auto open = [&] {
      int count = 0;
      char byte = 0;
      for (int fd : slow)
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN) ++count;
      return count;
    };
    QElapsedTimer clock;
    clock.start();
    int stillOpen = open();
    // Those beyond the slots wait in the listening queue and get theirs, and their deadline, after
    // the first cut: two deadlines in all.
    for (int second = 0; stillOpen > 0 && clock.elapsed() < 25000; ++second) {
      for (int fd : slow) ::send(fd, &trickle[std::size_t(second) % trickle.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      QTest::qWait(1000);
      stillOpen = open();
    }
    CloseAll(slow);
    QVERIFY2(stillOpen == 0,
             qPrintable(QString("%1 slow connections still open after %2 ms").arg(stillOpen).arg(clock.elapsed())));
    QElapsedTimer scrape;
    scrape.start();
    QCOMPARE(HttpExchange(HttpRequest("GET", "/metrics"), kFilledPort).status, 200);
    QVERIFY(scrape.elapsed() < 1000);
    filled.terminate();
    QVERIFY(filled.waitForFinished(3000));
  }

  // An address past its share of the connections is refused, and the exporter says so: people
  // behind one NAT whose pages keep reconnecting would otherwise find no trace of why.
  void oneAddressPastItsShare_isRefusedAndSaid() {
    constexpr int kSharePort = 19342;
    QProcess shared;
    QVERIFY(StartOwnExporter(shared, kSharePort, 2228));
    QVERIFY(WaitUntilServing(kSharePort));
    std::vector<int> held;
    for (int i = 0; i < 17; ++i) held.push_back(ConnectFrom({}, "127.0.0.1", kSharePort));
    QVERIFY(std::count(held.begin(), held.end(), -1) == 0);
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += shared.readAllStandardError()).contains("refused"), 3000);
    QVERIFY2(said.contains("velmora-exporter: http: refused a connection from 127.0.0.1: that address holds 16 "
                           "connections already\n"),
             said.constData());
    // The one beyond the share is closed; the others stay.
    int closed = 0;
    for (int fd : held) {
      char byte = 0;
      if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) ++closed;
    }
    QCOMPARE(closed, 1);
    CloseAll(held);
    shared.terminate();
    QVERIFY(shared.waitForFinished(3000));
  }

  // A scrape counts as in flight until its page has gone out; beyond the limit the answer is 503
  // at once, and the slots come back when those scrapes end. Stalling scrapes takes a page larger
  // than what the kernel buffers for a client that does not read: a fleet of a thousand.
  void scrapesBeyondTheLimit_areAnswered503() {
    if (FleetSize() < 1000) QSKIP("needs a fleet of 1000: ctest runs it as tst_exporter_http_limit");
    constexpr int kLimitedPort = 19340;
    QProcess limited;
    QVERIFY(StartOwnExporter(limited, kLimitedPort, 2226, {"--web.max-requests", "2"}));
    QVERIFY(WaitForStatus(kLimitedPort, "/-/ready", 200, 10000));
    QElapsedTimer clock;
    clock.start();
    std::size_t size = 0;
    while (size < 400000 && clock.elapsed() < 20000)
      size = HttpExchange(HttpRequest("GET", "/metrics", "HTTP/1.0"), kLimitedPort).body.size();
    QVERIFY2(size >= 400000, qPrintable(QString("a page of %1 bytes").arg(size)));

    std::vector<int> stuck;
    const std::string request = HttpRequest("GET", "/metrics");
    for (int i = 0; i < 2; ++i) {
      stuck.push_back(ConnectFrom({}, "127.0.0.1", kLimitedPort, 4096));
      pollfd writable{stuck.back(), POLLOUT, 0};
      QVERIFY(::poll(&writable, 1, 2000) == 1);
      QCOMPARE(::send(stuck.back(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    }
    QVERIFY2(WaitForStatus(kLimitedPort, "/metrics", 503, 3000), "a third scrape was answered");
    const THttpAnswer refused = HttpExchange(request, kLimitedPort);
    QCOMPARE(refused.status, 503);
    QCOMPARE(Bytes(refused.Header("Retry-After")), QByteArray("1"));
    QCOMPARE(HttpExchange(HttpRequest("GET", "/-/healthy"), kLimitedPort).status, 200);  // not a scrape
    CloseAll(stuck);
    QVERIFY2(WaitForStatus(kLimitedPort, "/metrics", 200, 3000), "the slots did not come back");
    limited.terminate();
    QVERIFY(limited.waitForFinished(3000));
  }

  // At a thousand devices gzip is what keeps a scrape small.
  void gzip_atAThousandDevices_shrinksThePage() {
    if (FleetSize() < 1000) QSKIP("needs a fleet of 1000: ctest runs it as tst_exporter_http_limit");
    QElapsedTimer clock;
    clock.start();
    std::string plain;
    while (plain.size() < 400000 && clock.elapsed() < 20000)
      plain = HttpExchange(HttpRequest("GET", "/metrics", "HTTP/1.0"), kPort).body;
    QVERIFY2(plain.size() >= 400000, qPrintable(QString("a page of %1 bytes").arg(plain.size())));
    const THttpAnswer packed = HttpExchange("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n",
                                            kPort, "127.0.0.1", 5000);
    QCOMPARE(Bytes(packed.Header("Content-Encoding")), QByteArray("gzip"));
    const std::optional<std::string> page = Gunzip(packed.body);
    QVERIFY(page);
    qInfo("%zu bytes plain, %zu gzip-compressed", page->size(), packed.body.size());
    QVERIFY2(packed.body.size() * 8 < page->size(), "gzip saves less than expected");
    QVERIFY(page->find("\nvelmora_devices 1000\n") != std::string::npos);
  }

  // Not ready until the first discovery has ended; healthy all along.
  void ready_onlyAfterTheFirstDiscovery() {
    QProcess other;
    other.start(QStringLiteral(VELMORA_EXPORTER),
                {"--listen", "127.0.0.1:19337", "--local", PcAddress(), "--port", "2224", "--every", "1"});
    QVERIFY(other.waitForStarted());
    QVERIFY(WaitForStatus(19337, "/-/healthy", 200));
    const THttpAnswer early = HttpExchange(HttpRequest("GET", "/-/ready"), 19337);
    QCOMPARE(early.status, 503);
    QVERIFY(WaitForStatus(19337, "/-/ready", 200));
    other.terminate();
    QVERIFY(other.waitForFinished(3000));
  }

  void tlsAndBasicAuth_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("options");  // for curl
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("holds");  // in the head or the body

    const QStringList right = {"-u", "prometheus:s3cret:x"};
    const QByteArray challenge = "WWW-Authenticate: Basic realm=\"velmora-exporter\"";
    QTest::newRow("right credentials") << "/metrics" << right << 200 << QByteArray("# TYPE velmora_device_up gauge");
    QTest::newRow("right credentials, gzip")
        << "/metrics" << right + QStringList{"--compressed"} << 200 << QByteArray("process_open_fds ");
    QTest::newRow("right credentials, landing page") << "/" << right << 200 << QByteArray("href=\"/metrics\"");
    QTest::newRow("wrong password") << "/metrics" << QStringList{"-u", "prometheus:s3cret"} << 401 << challenge;
    QTest::newRow("unknown user") << "/metrics" << QStringList{"-u", "grafana:s3cret:x"} << 401 << challenge;
    QTest::newRow("empty password") << "/metrics" << QStringList{"-u", "prometheus:"} << 401 << challenge;
    QTest::newRow("missing credentials") << "/metrics" << QStringList{} << 401 << challenge;
    QTest::newRow("missing credentials, landing page") << "/" << QStringList{} << 401 << challenge;
    QTest::newRow("missing credentials, health") << "/-/healthy" << QStringList{} << 401 << challenge;
    QTest::newRow("missing credentials, unknown path") << "/nothing" << QStringList{} << 401 << challenge;
    QTest::newRow("right credentials, unknown path") << "/nothing" << right << 404 << QByteArray();
    QTest::newRow("a client certificate the CA signed")
        << "/metrics" << right + QStringList{"--cert", Path("client.pem"), "--key", Path("client.key")} << 200
        << QByteArray("velmora_devices ");
    QTest::newRow("a stranger's client certificate")
        << "/metrics" << right + QStringList{"--cert", Path("stranger.pem"), "--key", Path("stranger.key")} << 403
        << QByteArray();
  }
  void tlsAndBasicAuth() {
    QFETCH(QString, path);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QByteArray, holds);
    QVERIFY2(secure.state() == QProcess::Running, secure.readAllStandardError().constData());
    TCurl answer = Curl(path, options);
    for (int i = 0; answer.status == 0 && i < 50; ++i) {  // still starting
      QTest::qWait(100);
      answer = Curl(path, options);
    }
    QVERIFY2(answer.status == status, answer.head.constData());
    QVERIFY2((answer.head + answer.body).contains(holds), answer.head.constData());
    // The same port speaks no plain HTTP.
    QCOMPARE(HttpExchange(HttpRequest("GET", "/metrics"), kSecurePort, "127.0.0.1", 1000).status, 0);
  }

  void exitStatus_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("says");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "--listen ADDRESS:PORT";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "velmora-exporter " VELMORA_VERSION;
    QTest::newRow("bad option") << QStringList{"--frobnicate"} << 2 << "--frobnicate";
    QTest::newRow("bad listen address") << QStringList{"--listen", "1.2.3:80"} << 2 << "1.2.3:80";
    QTest::newRow("port in use") << QStringList{"--listen", kListen} << 1 << "127.0.0.1:19333";
    QTest::newRow("host port in use") << QStringList{"--listen", "127.0.0.1:19335", "--local",
                                                     qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2")}
                                      << 1 << "2222";
    QTest::newRow("address not on this host") << QStringList{"--listen", "192.0.2.1:19333"} << 1 << "192.0.2.1";
    QTest::newRow("one of two addresses in use")
        << QStringList{"--web.listen-address", "127.0.0.1:19338", "--web.listen-address", kListen} << 1
        << "127.0.0.1:19333";
    QTest::newRow("web config missing") << QStringList{"--web.config.file", "/nonexistent/web.yml"} << 2
                                        << "cannot read /nonexistent/web.yml";
    QTest::newRow("web config not a web config")
        << QStringList{"--web.config.file", "/proc/self/status"} << 2 << "/proc/self/status";
  }
  void exitStatus() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, says);
    const TRun run = Run(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2((run.out + run.err).contains(says), qPrintable(run.out + run.err));
  }

  void stopSignal_endsItCleanlyWithinASecond_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("idle");     // connections opened and left silent before the signal
    QTest::addColumn<int>("clients");  // from this many client addresses
    QTest::newRow("SIGTERM") << SIGTERM << 0 << 1;
    QTest::newRow("SIGINT") << SIGINT << 0 << 1;
    QTest::newRow("SIGTERM with 300 idle connections") << SIGTERM << 300 << 1;
    QTest::newRow("SIGINT with 130 idle connections") << SIGINT << 130 << 1;
    // Enough clients to fill every connection slot, past what one client may hold.
    QTest::newRow("SIGTERM with every slot held by idle clients") << SIGTERM << 600 << 40;
  }
  void stopSignal_endsItCleanlyWithinASecond() {
    QFETCH(int, signal);
    QFETCH(int, idle);
    QFETCH(int, clients);
    QProcess other;
    // Its own host port: the exporter under test holds 2222 on the same address.
    other.start(QStringLiteral(VELMORA_EXPORTER), {"--listen", "127.0.0.1:19334", "--every", "1", "--port", "2223"});
    QVERIFY(other.waitForStarted());
    QVERIFY(WaitUntilServing(19334));
    // A scrape in flight must not hold the exit up.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(19334);
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::send(fd, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
    std::vector<int> silent;
    for (int i = 0; i < idle; ++i)
      silent.push_back(ConnectFrom({}, "127.0.0.1", 19334, 0, "127.0.1." + QByteArray::number(1 + i % clients)));
    QVERIFY(std::count(silent.begin(), silent.end(), -1) == 0);
    QTest::qWait(idle ? 1000 : 0);
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(other.processId()), signal);
    QVERIFY(other.waitForFinished(3000));
    const qint64 took = clock.elapsed();
    ::close(fd);
    CloseAll(silent);
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);
    // A hung stop took 7 to 9 s; sanitizers slow a clean one, so they get the whole wait.
#ifndef VELMORA_SANITIZED
    constexpr qint64 kStopBoundMs = 1000;
#else
    constexpr qint64 kStopBoundMs = 3000;
#endif
    QVERIFY2(took < kStopBoundMs, qPrintable(QString::number(took) + " ms"));
  }
};

QTEST_GUILESS_MAIN(TExporterHttpTest)
#include "tst_exporter_http.moc"
