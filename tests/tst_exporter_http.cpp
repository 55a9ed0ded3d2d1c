// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter as Prometheus and a careless client would meet it: status codes, headers, bad
// requests, signals and exit statuses of the real program, inside the test bed.
#include "support/HttpExchange.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace {

constexpr int kPort = 19333;
const QString kListen = QStringLiteral("127.0.0.1:19333");

QByteArray Bytes(const std::string& text) { return QByteArray::fromStdString(text); }

bool WaitUntilServing(int port = kPort) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 5000) {
    if (HttpExchange(HttpRequest("GET", "/"), port, "127.0.0.1", 500).status == 200) return true;
    QTest::qWait(20);
  }
  return false;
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

}  // namespace

class TExporterHttpTest : public QObject {
  Q_OBJECT

  QProcess exporter;

  void Start() {
    exporter.start(
        QStringLiteral(VELMORA_EXPORTER),
        {"--listen", kListen, "--local", qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2"), "--every", "1"});
    QVERIFY(exporter.waitForStarted());
    QVERIFY2(WaitUntilServing(), exporter.readAllStandardError().constData());
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("VELMORA_PC_IP"))
      QSKIP("needs the test bed: tools/testbed.sh -- tst_exporter_http");
    Start();
  }
  void cleanupTestCase() {
    exporter.terminate();
    exporter.waitForFinished(3000);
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
    QTest::newRow("GET /metrics is the text exposition")
        << request("GET", "/metrics") << 200 << QByteArray("Content-Type: text/plain; version=0.0.4; charset=utf-8")
        << QByteArray("# TYPE velmora_device_up gauge");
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
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
  }
  void stopSignal_endsItCleanlyWithinASecond() {
    QFETCH(int, signal);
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
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(other.processId()), signal);
    QVERIFY(other.waitForFinished(3000));
    const qint64 took = clock.elapsed();
    ::close(fd);
    QCOMPARE(other.exitStatus(), QProcess::NormalExit);
    QCOMPARE(other.exitCode(), 0);
#ifndef VELMORA_SANITIZED
    QVERIFY2(took < 1000, qPrintable(QString::number(took) + " ms"));
#endif
  }
};

QTEST_GUILESS_MAIN(TExporterHttpTest)
#include "tst_exporter_http.moc"
