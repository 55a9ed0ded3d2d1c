// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-exporter against hostile and careless clients, inside the test bed with a fleet of a
// thousand devices (a page of half a megabyte): wrong passwords from many addresses, scrapers that
// never read, every connection slot taken from many addresses, a frozen engine, a password file
// that blocks, a broker that stops reading, plain HTTP on the TLS port. Each time the right
// scraper is timed, and so is the stop.
#include "support/ExporterProcess.h"
#include "support/FleetTestBed.h"
#include "support/HostileClients.h"
#include "support/HttpClients.h"
#include "support/HttpExchange.h"
#include "support/WebFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace {

QString PcAddress() { return qEnvironmentVariable("VELMORA_PC_IP", "192.168.77.2"); }

std::string Authorization(const QByteArray& userColonPassword) {
  return BasicAuthorization(userColonPassword.toStdString());
}

// A stop that hangs took 30 s and more; a clean one well under a second. Loose, for a loaded machine.
constexpr qint64 kStopBoundMs = 2000;

qint64 Median(std::vector<qint64> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

// Clients that run on threads of their own until the test is done with them.
class TLoad {
 public:
  ~TLoad() { Stop(); }
  void Add(std::function<void(const std::atomic<bool>& stop)> client) {
    Threads.emplace_back([this, client = std::move(client)] { client(Stopping); });
  }
  void Stop() {
    Stopping = true;
    for (std::thread& thread : Threads) thread.join();
    Threads.clear();
  }

 private:
  std::atomic<bool> Stopping{false};
  std::vector<std::thread> Threads;
};

struct TTimedScrapes {
  std::vector<qint64> Took;
  std::vector<int> Statuses;
  int Answered(int status) const { return int(std::count(Statuses.begin(), Statuses.end(), status)); }
  QString Said() const {
    QStringList parts;
    for (std::size_t i = 0; i < Took.size(); ++i) parts << QString("%1:%2ms").arg(Statuses[i]).arg(Took[i]);
    return parts.join(' ');
  }
};

// `count` scrapes `everyMs` apart, each timed.
TTimedScrapes TimeScrapes(int port, int count, int everyMs, const std::string& request = ScrapeRequest()) {
  TTimedScrapes scrapes;
  for (int i = 0; i < count; ++i) {
    QElapsedTimer clock;
    clock.start();
    const THttpAnswer answer = HttpExchange(request, port, "127.0.0.1", 3000);
    scrapes.Took.push_back(clock.elapsed());
    scrapes.Statuses.push_back(answer.status);
    QTest::qWait(int(std::max<qint64>(0, everyMs - scrapes.Took.back())));
  }
  return scrapes;
}

// Until /metrics, asked with `request`, answers 200 with at least `bytes`; false after 30 s.
bool WaitForPage(int port, std::size_t bytes, const std::string& request = ScrapeRequest()) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 30000) {
    const THttpAnswer answer = HttpExchange(request, port, "127.0.0.1", 5000);
    if (answer.status == 200 && answer.body.size() >= bytes) return true;
    QTest::qWait(200);
  }
  return false;
}

}  // namespace

class TExporterAttacksTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  QByteArray costly;  // a bcrypt hash of "right" at cost 12, as a careful operator makes it
  QByteArray cheap;   // the same at cost 5
  std::unique_ptr<TExporter> cheapExporter;

  QString Path(const QString& name) const { return work.filePath(name); }

  QString WebConfig(const QString& name, const QByteArray& hash, bool tls) const {
    const QByteArray text =
        (tls ? QByteArray("tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n") : QByteArray()) +
        "basic_auth_users:\n  prometheus: " + hash + "\n";
    WriteFile(Path(name), text);
    return Path(name);
  }

  // An exporter with a user whose password is cheap to check, for the checks that need many.
  static constexpr int kCheapPort = 19352;
  TExporter& CheapExporter() {
    if (!cheapExporter) {
      cheapExporter = std::make_unique<TExporter>(
          Arguments(kCheapPort, 2232) + QStringList{"--web.config.file", WebConfig("cheap.yml", cheap, false)});
      WaitForPage(kCheapPort, 1000, ScrapeRequest(Authorization("prometheus:right")));
    }
    return *cheapExporter;
  }

  QStringList Arguments(int port, int hostPort, double every = 5) const {
    return {"--listen", QString("127.0.0.1:%1").arg(port), "--local", PcAddress(),
            "--port",   QString::number(hostPort),         "--every", QString::number(every)};
  }

  // `count` scrapes `everyMs` apart timed while `attack` runs, then the stop timed with it still
  // running: every scrape must be answered 200, none slower than 2 s, and the stop within bounds.
  void ScrapesUnderAttack(TExporter& exporter, int port, const std::function<void(const std::atomic<bool>&)>& attack,
                          const char* what, int count, int everyMs, const std::string& request = ScrapeRequest()) {
    TLoad load;
    load.Add(attack);
    QTest::qWait(2000);  // the attack under way
    const TTimedScrapes scrapes = TimeScrapes(port, count, everyMs, request);
    const qint64 stopped = exporter.Stop();
    load.Stop();
    const qint64 slowest = *std::max_element(scrapes.Took.begin(), scrapes.Took.end());
    qInfo("scrapes %s: %d of %d answered 200, median %lld ms, slowest %lld ms; stop %lld ms", what,
          scrapes.Answered(200), count, Median(scrapes.Took), slowest, stopped);
    QVERIFY2(scrapes.Answered(200) == count, qPrintable(scrapes.Said()));
    QVERIFY2(slowest < 2000, qPrintable(scrapes.Said()));
    QVERIFY2(stopped >= 0 && stopped < kStopBoundMs, qPrintable(QString::number(stopped)));
  }

  // curl's status for a scrape over TLS (or plain HTTP) with the given user and password.
  static int Curl(const QString& url, const QString& credentials) {
    QProcess curl;
    curl.start("curl",
               {"-s", "-k", "--max-time", "5", "-u", credentials, "-o", "/dev/null", "-w", "%{http_code}", url});
    return curl.waitForFinished(10000) ? curl.readAllStandardOutput().toInt() : -1;
  }

 private slots:
  void initTestCase() {
    if (FleetSize() < 1000)
      QSKIP("needs the test bed with a fleet of 1000: tools/testbed.sh --fleet 1000 -- tst_exporter_attacks");
    QVERIFY(work.isValid());
    QVERIFY(MakeTestCertificates(work.path()));
    costly = BcryptHash("prometheus", "right", 12);
    cheap = BcryptHash("prometheus", "right", 5);
    QVERIFY(costly.startsWith("$2y$12$") && cheap.startsWith("$2y$05$"));
  }
  void cleanupTestCase() { cheapExporter.reset(); }

  // One wrong password a second from each of 32 addresses, at cost 12: a scraper whose password
  // was taken before is answered at once all the while, and the stop is not held up.
  void wrongPasswordsFromManyAddresses_doNotStarveAScraper() {
    constexpr int kPort = 19351;
    TExporter exporter(Arguments(kPort, 2231) +
                       QStringList{"--web.config.file", WebConfig("costly.yml", costly, false)});
    const std::string right = ScrapeRequest(Authorization("prometheus:right"));
    QVERIFY2(WaitForPage(kPort, 400000, right), exporter.Errors.constData());
    ScrapesUnderAttack(
        exporter, kPort, [](const std::atomic<bool>& stop) { SendWrongPasswords(kPort, 32, stop); },
        "under 32 wrong passwords a second", 20, 500, right);
  }

  // A wrong password for a user that exists and any password for one that does not take the same
  // time: neither tells which names exist.
  void unknownUser_costsWhatAKnownOneDoes() {
    constexpr int kPort = kCheapPort;
    CheapExporter();
    std::vector<qint64> known, unknown;
    for (int i = 1; i <= 7; ++i) {
      for (auto [user, took] : {std::pair{"prometheus", &known}, {"nobody", &unknown}}) {
        // Each guess from an address of its own, which no failure has paused.
        const std::string source = "127.0.6." + std::to_string(i + (took == &known ? 0 : 100));
        QElapsedTimer clock;
        clock.start();
        const THttpAnswer answer = HttpExchange(ScrapeRequest(Authorization(QByteArray(user) + ":guess")), kPort,
                                                "127.0.0.1", 5000, source.c_str());
        took->push_back(clock.elapsed());
        QCOMPARE(answer.status, 401);
      }
    }
    qInfo("a wrong password takes %lld ms for a known user, %lld ms for an unknown one (medians)", Median(known),
          Median(unknown));
    // Milliseconds apart at most, where a fixed dummy hash of another cost took 50 ms more.
    const qint64 apart = std::abs(Median(unknown) - Median(known));
    QVERIFY2(apart < std::max(Median(unknown), Median(known)) / 2 + 10,
             qPrintable(QString("%1 ms against %2 ms").arg(Median(unknown)).arg(Median(known))));
  }

  // Right after a wrong password from the same address, the right one is let in, on a fresh
  // exporter, whether over TLS or not.
  void rightPasswordJustAfterAWrongOne_isLetIn_data() {
    QTest::addColumn<bool>("tls");
    QTest::newRow("over TLS") << true;
    QTest::newRow("over plain HTTP") << false;
  }
  void rightPasswordJustAfterAWrongOne_isLetIn() {
    QFETCH(bool, tls);
    const int port = tls ? 19353 : 19354;
    const QString config = WebConfig(tls ? "fresh-tls.yml" : "fresh.yml", cheap, tls);
    TExporter exporter(Arguments(port, tls ? 2233 : 2234) + QStringList{"--web.config.file", config});
    QVERIFY(exporter.WaitForError("serving", 5000));
    const QString url = QString("%1://127.0.0.1:%2/metrics").arg(tls ? "https" : "http").arg(port);
    QCOMPARE(Curl(url, "prometheus:guess"), 401);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Curl(url, "prometheus:right"), 200);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
  }

  // Authorization headers as a hostile client writes them: only the right password, whole, passes.
  void hostileAuthorization_data() {
    QTest::addColumn<QByteArray>("header");  // the whole header line, or empty for none
    QTest::addColumn<int>("status");
    const auto basic = [](const QByteArray& pair) { return QByteArray::fromStdString(Authorization(pair)); };
    QTest::newRow("right") << basic("prometheus:right") << 200;
    QTest::newRow("right, then a NUL and more") << basic(QByteArray("prometheus:right\0junk", 21)) << 401;
    QTest::newRow("right, then a NUL") << basic(QByteArray("prometheus:right\0", 17)) << 401;
    QTest::newRow("a NUL in the user") << basic(QByteArray("prometheus\0x:right", 18)) << 401;
    QTest::newRow("right, with more after it") << basic("prometheus:rightjunk") << 401;
    QTest::newRow("no colon") << basic("prometheus") << 401;
    QTest::newRow("not base64") << QByteArray("Authorization: Basic ***\r\n") << 401;
    QTest::newRow("another scheme") << QByteArray("Authorization: Bearer cHJvbWV0aGV1czpyaWdodA==\r\n") << 401;
    QTest::newRow("none") << QByteArray() << 401;
    QTest::newRow("right, scheme in lower case")
        << QByteArray("Authorization: basic " + QByteArray("prometheus:right").toBase64() + "\r\n") << 200;
  }
  void hostileAuthorization() {
    QFETCH(QByteArray, header);
    QFETCH(int, status);
    // Each row from an address of its own, which no earlier failure has paused.
    static int row = 0;
    CheapExporter();
    const std::string source = "127.0.7." + std::to_string(++row);
    const THttpAnswer answer =
        HttpExchange(ScrapeRequest(header.toStdString()), kCheapPort, "127.0.0.1", 5000, source.c_str());
    QVERIFY2(answer.status == status, answer.head.c_str());
  }

  // 48 connections from 3 addresses that ask for the page and never read it, asking again every
  // 9.5 s: they hold only their addresses' shares of the scrape slots, and not for long.
  void scrapersThatNeverRead_leaveSlotsForTheOthers() {
    constexpr int kPort = 19355;
    TExporter exporter(Arguments(kPort, 2235));
    QVERIFY(WaitForPage(kPort, 400000));
    ScrapesUnderAttack(
        exporter, kPort, [](const std::atomic<bool>& stop) { HoldUnreadScrapes(kPort, 48, stop); },
        "beside 48 that never read", 40, 500);
  }

  // 640 connections from 40 addresses, 16 each, past the 512 slots, trickling a request that never
  // ends or idle, and coming back when cut: a scraper from elsewhere still gets in at once.
  void everySlotTakenFromFortyAddresses_aScraperStillGetsIn() {
    constexpr int kPort = 19356;
    TExporter exporter(Arguments(kPort, 2236));
    QVERIFY(WaitForPage(kPort, 400000));
    ScrapesUnderAttack(
        exporter, kPort, [](const std::atomic<bool>& stop) { CrowdEverySlot(kPort, 640, stop); },
        "with every slot taken from 40 addresses", 15, 1000);
  }

  // The engine's thread stopped (as a flood could stop it): /-/ready stops vouching for the page
  // within the stale limit (5 s at one poll a second), while /-/healthy and /metrics still answer;
  // ready again once rounds end again.
  void frozenEngine_isNotReady() {
    constexpr int kPort = 19357;
    TExporter exporter(Arguments(kPort, 2237, 1));
    QVERIFY(WaitForStatus(kPort, "/-/ready", 200, 15000));
    const pid_t engine = pid_t(exporter.Process.processId());  // the main thread runs the engine
    QCOMPARE(::ptrace(PTRACE_SEIZE, engine, nullptr, nullptr), 0L);
    QCOMPARE(::ptrace(PTRACE_INTERRUPT, engine, nullptr, nullptr), 0L);
    int status = 0;
    QCOMPARE(::waitpid(engine, &status, __WALL), engine);
    QElapsedTimer clock;
    clock.start();
    const bool stale = WaitForStatus(kPort, "/-/ready", 503, 9000);
    const qint64 took = clock.elapsed();
    const int healthy = HttpExchange(ScrapeRequest({}, "/-/healthy"), kPort).status;
    const int metrics = HttpExchange(ScrapeRequest(), kPort, "127.0.0.1", 5000).status;
    ::ptrace(PTRACE_DETACH, engine, nullptr, nullptr);
    QVERIFY2(stale, "still ready with the engine stopped");
    qInfo("not ready %lld ms after the engine stopped", took);
    QCOMPARE(healthy, 200);
    QCOMPARE(metrics, 200);
    QVERIFY(WaitForStatus(kPort, "/-/ready", 200, 5000));
  }

  // A password file that is a FIFO with no writer: refused at start at once; met at a reconnect,
  // said and tried again, and the stop is not held up.
  void passwordFileThatBlocks_neverHoldsUpStartOrStop() {
    const QString fifo = Path("password-fifo");
    QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
    const QStringList mqtt = {"--mqtt", "mqtt://127.0.0.1:1", "--mqtt-user", "velmora", "--mqtt-password-file"};
    {
      QElapsedTimer clock;
      clock.start();
      TExporter exporter(Arguments(19358, 2238) + mqtt + QStringList{fifo});
      QVERIFY2(exporter.Process.waitForFinished(3000), "the start hangs on the FIFO");
      QCOMPARE(exporter.Process.exitCode(), 1);
      QVERIFY2(exporter.Errors.contains("not a regular file"), exporter.Errors.constData());
      QVERIFY(clock.elapsed() < 2000);
    }
    const QString file = Path("password");
    QVERIFY(WriteFile(file, "secret\n"));
    TExporter exporter(Arguments(19358, 2238) + mqtt + QStringList{file});
    QVERIFY2(exporter.WaitForError("trying again", 5000), exporter.Errors.constData());
    QVERIFY(QFile::remove(file));
    QVERIFY(::mkfifo(file.toLocal8Bit().constData(), 0600) == 0);
    QVERIFY2(exporter.WaitForError("not a regular file", 5000), exporter.Errors.constData());
    const qint64 stopped = exporter.Stop();
    QVERIFY2(stopped >= 0 && stopped < kStopBoundMs, qPrintable(QString::number(stopped)));
    QCOMPARE(exporter.Process.exitCode(), 0);
  }

  // A broker that takes the connection, answers it, then reads nothing: named as such, not as an
  // unknown error, and tried again.
  void brokerThatStopsReading_isNamed() {
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(18840);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    QVERIFY(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(::listen(listening, 8) == 0);
    TLoad broker;
    broker.Add([listening](const std::atomic<bool>& stop) {
      std::vector<int> clients;
      while (!stop) {
        pollfd incoming{listening, POLLIN, 0};
        if (::poll(&incoming, 1, 100) != 1) continue;
        const int client = ::accept(listening, nullptr, nullptr);
        if (client < 0) continue;
        clients.push_back(client);
        char connect[512];
        pollfd readable{client, POLLIN, 0};
        if (::poll(&readable, 1, 5000) == 1 && ::recv(client, connect, sizeof connect, 0) > 0)
          ::send(client, "\x20\x02\x00\x00", 4, MSG_NOSIGNAL);  // CONNACK: accepted; then nothing is read
      }
      CloseEach(clients);
    });
    TExporter exporter(Arguments(19359, 2239, 1) + QStringList{"--mqtt", "mqtt://127.0.0.1:18840"});
    QVERIFY2(exporter.WaitForError("connected to the MQTT broker", 10000), exporter.Errors.constData());
    QVERIFY2(exporter.WaitForError("the broker stopped taking messages", 20000), exporter.Errors.constData());
    QVERIFY2(!exporter.Errors.contains("Unknown error"), exporter.Errors.constData());
    const qint64 stopped = exporter.Stop();
    broker.Stop();
    ::close(listening);
    QVERIFY2(stopped >= 0 && stopped < kStopBoundMs, qPrintable(QString::number(stopped)));
  }

  // Plain HTTP on the TLS port, again and again: one line in the log, saying what to do.
  void plainHttpOnTheTlsPort_isSaidOnceInWordsToActOn() {
    constexpr int kPort = 19360;
    TExporter exporter(Arguments(kPort, 2240) + QStringList{"--web.config.file", WebConfig("tls.yml", cheap, true)});
    QVERIFY(exporter.WaitForError("serving", 5000));
    for (int i = 0; i < 20; ++i) HttpExchange(ScrapeRequest(), kPort, "127.0.0.1", 1000);
    QTest::qWait(500);
    const QByteArray said = "a client spoke plain HTTP to the TLS port";
    QVERIFY2(exporter.Errors.count(said) == 1, exporter.Errors.constData());
    QVERIFY2(!exporter.Errors.contains("out of context"), exporter.Errors.constData());
    QVERIFY(exporter.Stop() >= 0);
  }
};

QTEST_GUILESS_MAIN(TExporterAttacksTest)
#include "tst_exporter_attacks.moc"
