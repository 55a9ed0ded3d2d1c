// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the exporter's HTTP side that need no server: content coding, the page as it is
// kept and sent, the log that a client cannot fill, and the watch that cuts connections which
// never finish a request.
#include "exporter/core/LogThrottle.h"
#include "exporter/http/ConnectionAdmission.h"
#include "exporter/http/ConnectionWatch.h"
#include "exporter/http/HttpGzip.h"
#include "exporter/http/PackedPage.h"
#include "exporter/http/PageInflater.h"
#include "exporter/http/ScrapeSlots.h"
#include "exporter/http/ServerLog.h"
#include "support/Gunzip.h"

#include <QtTest>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

class THttpPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void acceptsGzip_data() {
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("Prometheus's own") << QByteArray("gzip") << true;
    QTest::newRow("a browser's") << QByteArray("gzip, deflate, br") << true;
    QTest::newRow("upper case, spaces") << QByteArray(" deflate ,  GZIP ") << true;
    QTest::newRow("with a weight") << QByteArray("gzip;q=0.5, identity") << true;
    QTest::newRow("refused by weight") << QByteArray("gzip;q=0, identity") << false;
    QTest::newRow("refused by weight with spaces") << QByteArray("gzip ; q=0.0") << false;
    QTest::newRow("anything") << QByteArray("*") << true;
    QTest::newRow("anything but gzip") << QByteArray("*, gzip;q=0") << false;
    QTest::newRow("gzip before a refused anything") << QByteArray("gzip, *;q=0") << true;
    QTest::newRow("identity only") << QByteArray("identity") << false;
    QTest::newRow("a longer name") << QByteArray("x-gzip-ish") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("a weight that is no number") << QByteArray("gzip;q=high") << false;
  }
  void acceptsGzip() {
    QFETCH(QByteArray, header);
    QTEST(AcceptsGzip(header.toStdString()), "gzip");
  }

  void gzip_roundTrips_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one line") << QByteArray("velmora_devices 1\n");
    QByteArray big;
    for (int i = 0; i < 20000; ++i)
      big += "velmora_device_up{address=\"10.77." + QByteArray::number(i / 250) + "." + QByteArray::number(i % 250) +
             "\",mac=\"0277000" + QByteArray::number(10000 + i) + "\"} 1\n";
    QTest::newRow("a thousand devices' worth, and more") << big;
  }
  void gzip_roundTrips() {
    QFETCH(QByteArray, text);
    const std::optional<std::string> packed = Gzip(text.toStdString());
    QVERIFY(packed);
    QVERIFY(packed->size() >= 18 && (*packed)[0] == '\x1f' && (*packed)[1] == '\x8b');
    if (text.size() > 100000) QVERIFY2(packed->size() * 5 < std::size_t(text.size()), "hardly smaller");
    const std::optional<std::string> unpacked = Gunzip(*packed);
    QVERIFY(unpacked);
    QCOMPARE(QByteArray::fromStdString(*unpacked), text);
    // In parts, as a scrape packs the page and its own tail: the same text comes back.
    const std::string whole = text.toStdString();
    const std::string_view all(whole);
    const std::optional<std::string> parts = GzipParts({all.substr(0, all.size() / 2), all.substr(all.size() / 2), {}});
    QVERIFY(parts);
    const std::optional<std::string> joined = Gunzip(*parts);
    QVERIFY(joined);
    QCOMPARE(QByteArray::fromStdString(*joined), text);
    // Compressed once, finished by each scrape with a tail of its own: each is one whole member.
    const std::optional<TGzipStart> start = GzipStartOf({all.substr(0, all.size() / 3), all.substr(all.size() / 3)});
    QVERIFY(start);
    for (const std::string& tail : {std::string(), std::string("process_open_fds 9\n"), whole}) {
      const std::optional<std::string> rest = GzipFinish(*start, tail);
      QVERIFY(rest);
      const std::optional<std::string> member = Gunzip(std::string(GzipHeader()) + start->Deflated + *rest);
      QVERIFY2(member, "not one whole gzip member");
      QCOMPARE(QByteArray::fromStdString(*member), text + QByteArray::fromStdString(tail));
    }
  }

  // The page compressed as it is rendered is the page: finished with a scrape's tail it is one
  // gzip member of the text, and inflated a piece at a time, whatever the pieces' size, the text.
  void packedPage_isThePageAsRendered_data() {
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("room");  // bytes a read may give
    QTest::newRow("no device, one byte at a time") << 0 << 1;
    QTest::newRow("one device, odd pieces") << 1 << 7;
    QTest::newRow("parts compressed as they grow, odd pieces") << 3000 << 4093;
    QTest::newRow("parts compressed as they grow, the server's pieces") << 3000 << 65536;
  }
  void packedPage_isThePageAsRendered() {
    QFETCH(int, devices);
    QFETCH(int, room);
    TFleetSnapshot fleet;
    fleet.Limits = true;
    for (int n = 1; n <= devices; ++n) {
      TDeviceSnapshot device;
      device.Mac = QString("0277%1").arg(n, 8, 16, QChar('0')).toUpper().toStdString();
      device.Address = "10.77." + std::to_string(n / 250) + "." + std::to_string(n % 250);
      device.Up = n % 7 != 0;
      device.Polls = std::uint64_t(n) * 3;
      device.Temperatures = {{0, 20 + n % 10 / 16.0}, {1, -5.5}};
      device.Alarms = {{0, 2.0, 8.0, std::nullopt, {0, std::uint32_t(n % 3)}}};
      fleet.Devices.push_back(device);
    }
    const std::string text = RenderMetrics(fleet);
    const std::optional<TGzipStart> packed = RenderPacked(ViewOf(fleet));
    QVERIFY(packed);
    QCOMPARE(packed->Length, std::uint64_t(text.size()));
    if (devices > 1000) QVERIFY2(packed->Deflated.size() * 10 < text.size(), "hardly smaller");
    const std::string tail = "process_open_fds 9\n";
    const std::optional<std::string> rest = GzipFinish(*packed, tail);
    QVERIFY(rest);
    const std::optional<std::string> member = Gunzip(std::string(GzipHeader()) + packed->Deflated + *rest);
    QVERIFY2(member, "not one whole gzip member");
    QCOMPARE(member->size(), text.size() + tail.size());
    QVERIFY(*member == text + tail);

    TPageInflater inflater(std::make_shared<const TGzipStart>(*packed), tail);
    QCOMPARE(inflater.Size(), std::uint64_t(text.size() + tail.size()));
    std::string read;
    std::vector<char> buffer(static_cast<std::size_t>(room));
    for (;;) {
      const std::optional<std::size_t> given = inflater.Read(read.size(), buffer.data(), buffer.size());
      QVERIFY(given);
      if (*given == 0) break;
      read.append(buffer.data(), *given);
    }
    QVERIFY(read == text + tail);
  }

  // A packed page that does not inflate to its length is an error, never a short or long answer;
  // so is a read that skips ahead.
  void pageInflater_refusesWhatIsNotThePage() {
    const std::optional<TGzipStart> packed = GzipStartOf({"velmora_devices 1\n"});
    QVERIFY(packed);
    char buffer[64];
    TGzipStart longer = *packed;
    longer.Length += 5;  // says more than it holds
    TPageInflater shortPage(std::make_shared<const TGzipStart>(longer), "");
    QCOMPARE(shortPage.Read(0, buffer, sizeof buffer), std::optional<std::size_t>(18));
    QCOMPARE(shortPage.Read(18, buffer, sizeof buffer), std::optional<std::size_t>());
    TGzipStart broken = *packed;
    broken.Deflated[1] = char(broken.Deflated[1] ^ 0x5a);
    broken.Deflated[2] = char(broken.Deflated[2] ^ 0xa5);
    TPageInflater garbled(std::make_shared<const TGzipStart>(broken), "");
    std::optional<std::size_t> given = garbled.Read(0, buffer, sizeof buffer);
    if (given) {
      const bool same = *given == 18 && std::string(buffer, 18) == "velmora_devices 1\n";
      QVERIFY2(!same, "a garbled page read as the page");
    }
    TPageInflater skipping(std::make_shared<const TGzipStart>(*packed), "tail\n");
    QCOMPARE(skipping.Read(4, buffer, sizeof buffer), std::optional<std::size_t>());
  }

  // The first line of a burst is written, the rest are counted into one line per period.
  void logThrottle_summarisesABurst() {
    std::chrono::steady_clock::time_point now{};
    QStringList written;
    TLogThrottle log(
        60s, [&](const std::string& line) { written << QString::fromStdString(line); }, [&] { return now; });
    for (int i = 0; i < 1000; ++i) {
      log.Note("bad request " + std::to_string(i));
      now += 10ms;
    }
    QCOMPARE(written, QStringList{"bad request 0"});
    log.Tick();  // 10 s into the period: nothing yet
    QCOMPARE(written.size(), 1);
    now += 51s;
    log.Tick();
    QCOMPARE(written.size(), 2);
    QCOMPARE(written[1], QString("999 more messages like this held back; the last: bad request 999"));
    log.Tick();
    QCOMPARE(written.size(), 2);  // nothing new held back
    now += 61s;
    log.Note("later");
    QCOMPARE(written.size(), 3);
    QCOMPARE(written[2], QString("later"));
    log.Note("held");
    log.Flush();
    QCOMPARE(written.last(), QString("1 more messages like this held back; the last: held"));
  }

  // A connection that has not sent a whole request by the deadline is shut down, whatever it
  // trickles; one being answered, or gone, is left alone.
  void connectionWatch_cutsOnlyOverdueWaiters() {
    int slow[2], busy[2], fresh[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, slow), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, busy), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, fresh), 0);
    TConnectionWatch watch(10s);
    const TConnectionWatch::TTime start{};
    const int a = 1, b = 2, c = 3;
    watch.Opened(&a, slow[0], start);
    watch.Opened(&b, busy[0], start);
    watch.Opened(&c, fresh[0], start + 5s);
    watch.RequestArrived(&b);
    QCOMPARE(watch.CutOverdue(start + 9s), std::size_t(0));
    QCOMPARE(watch.CutOverdue(start + 10s), std::size_t(1));
    char byte = 0;
    QCOMPARE(::recv(slow[1], &byte, 1, MSG_DONTWAIT), ssize_t(0));  // the peer sees the end
    QCOMPARE(::recv(busy[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1));
    QCOMPARE(watch.CutOverdue(start + 11s), std::size_t(0));  // cut once only
    // The answer went out: the busy one waits for its next request from now on.
    watch.AnswerSent(&b, start + 12s);
    watch.Closed(&c);
    QCOMPARE(watch.CutOverdue(start + 21s), std::size_t(0));
    QCOMPARE(watch.CutOverdue(start + 22s), std::size_t(1));
    QCOMPARE(::recv(fresh[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1));  // closed ones are forgotten
    QCOMPARE(watch.Open(), std::size_t(2));
    for (int fd : {slow[0], slow[1], busy[0], busy[1], fresh[0], fresh[1]}) ::close(fd);
  }

  // An answer that the client stops taking is cut after the send deadline; one that keeps moving,
  // however slowly, is not; neither is a request still being worked on before its answer.
  void connectionWatch_cutsAnAnswerThatStopsMoving() {
    int stalled[2], slow[2], checking[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, stalled), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, slow), 0);
    QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, checking), 0);
    std::map<int, std::uint64_t> acknowledged;
    TConnectionWatch watch(10s, 5s, [&](int fd) -> std::optional<std::uint64_t> { return acknowledged[fd]; });
    const TConnectionWatch::TTime start{};
    const int a = 1, b = 2, c = 3;
    for (const auto& [connection, fd] : {std::pair{&a, stalled[0]}, {&b, slow[0]}, {&c, checking[0]}}) {
      watch.Opened(connection, fd, start);
      watch.RequestArrived(connection);
    }
    watch.Answering(&a, start);
    watch.Answering(&b, start);
    for (int second = 1; second <= 30; ++second) {
      acknowledged[slow[0]] += 100;  // a hundred bytes a second
      if (second < 3) acknowledged[stalled[0]] += 65536;
      const std::size_t cut = watch.CutOverdue(start + std::chrono::seconds(second));
      QCOMPARE(cut, std::size_t(second == 2 + 5 ? 1 : 0));
    }
    char byte = 0;
    QCOMPARE(::recv(stalled[1], &byte, 1, MSG_DONTWAIT), ssize_t(0));
    QCOMPARE(::recv(slow[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1));
    QCOMPARE(::recv(checking[1], &byte, 1, MSG_DONTWAIT), ssize_t(-1));
    for (int fd : {stalled[0], stalled[1], slow[0], slow[1], checking[0], checking[1]}) ::close(fd);
  }

  // Each address's share of the scrapes in flight: a quarter of them, at least two.
  void scrapeSlots_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("steps");  // "take CLIENT" or "give CLIENT"
    QTest::addColumn<QStringList>("said");
    QTest::newRow("forty: ten each, then the others' turn")
        << 40 << QStringList{"take a", "take a", "take a", "take a", "take a", "take a", "take a",
                             "take a", "take a", "take a", "take a", "take b", "give a", "take a"}
        << QStringList{"taken", "taken", "taken", "taken",      "taken", "taken", "taken",
                       "taken", "taken", "taken", "share used", "taken", "",      "taken"};
    QTest::newRow("two: one address may hold both")
        << 2 << QStringList{"take a", "take a", "take b", "give a", "take b"}
        << QStringList{"taken", "taken", "full", "", "taken"};
    QTest::newRow("eight: two each, the last two slots for a fourth")
        << 8 << QStringList{"take a", "take a", "take a", "take b", "take b",
                            "take c", "take c", "take d", "take d", "take e"}
        << QStringList{"taken", "taken", "share used", "taken", "taken", "taken", "taken", "taken", "taken", "full"};
    QTest::newRow("no limit") << 0 << QStringList{"take a", "take a", "take a"}
                              << QStringList{"taken", "taken", "taken"};
    QTest::newRow("giving back what was never taken changes nothing")
        << 2 << QStringList{"give a", "take a", "take a", "take a"} << QStringList{"", "taken", "taken", "full"};
  }
  void scrapeSlots() {
    QFETCH(int, limit);
    QFETCH(QStringList, steps);
    TScrapeSlots shares(limit);
    QStringList said;
    for (const QString& step : steps) {
      const std::string client = step.section(' ', 1).toStdString();
      if (step.startsWith("give")) {
        shares.Give(client);
        said << "";
        continue;
      }
      const TScrapeSlots::TTake taken = shares.Take(client);
      said << (taken == TScrapeSlots::TTake::Taken  ? "taken"
               : taken == TScrapeSlots::TTake::Full ? "full"
                                                    : "share used");
    }
    QTEST(said, "said");
  }

  // Connections as they are accepted: a few per address, and when all are taken a newcomer from an
  // address holding fewer takes the oldest slot of the address holding the most.
  void connectionAdmission_data() {
    QTest::addColumn<QStringList>("steps");  // "FD CLIENT" accepted, or "gone FD"
    QTest::addColumn<QStringList>("said");   // "in", "in, cut FD", or "out" and why: "share" or "full"
    // Five slots, three per address.
    QTest::newRow("three per address") << QStringList{"1 a", "2 a", "3 a", "4 a", "5 b"}
                                       << QStringList{"in", "in", "in", "out, share", "in"};
    QTest::newRow("full: a newcomer takes the oldest slot of the biggest holder")
        << QStringList{"1 a", "2 b", "3 a", "4 b", "5 a", "6 c"}
        << QStringList{"in", "in", "in", "in", "in", "in, cut 1"};
    QTest::newRow("full: no slot taken from an equal holder") << QStringList{"1 a", "2 a", "3 b", "4 b", "5 c", "6 c"}
                                                              << QStringList{"in", "in", "in", "in", "in", "out, full"};
    // A newcomer never takes a slot that would leave it holding as many as the one it took from.
    QTest::newRow("full of many addresses: a newcomer gets in, holders cannot trade slots")
        << QStringList{"1 a", "2 a", "3 a", "4 b", "5 b", "6 a", "7 c", "8 c", "9 d"}
        << QStringList{"in", "in", "in", "in", "in", "out, share", "in, cut 1", "out, full", "in, cut 2"};
    QTest::newRow("a closed connection gives its slot back")
        << QStringList{"1 a", "2 a", "3 a", "4 b", "5 b", "gone 4", "6 c"}
        << QStringList{"in", "in", "in", "in", "in", "", "in"};
    QTest::newRow("a number seen again is a new connection")
        << QStringList{"1 a", "2 a", "3 a", "1 b", "4 a"} << QStringList{"in", "in", "in", "in", "in"};
    QTest::newRow("a cut connection no longer counts, and is cut once")
        << QStringList{"1 a", "2 a", "3 a", "4 b", "5 b", "6 c", "7 d", "gone 1", "8 e"}
        << QStringList{"in", "in", "in", "in", "in", "in, cut 1", "in, cut 2", "", "in, cut 4"};
  }
  void connectionAdmission() {
    QFETCH(QStringList, steps);
    QList<int> cut;
    TConnectionAdmission admission(5, 3, [&](int fd, const sockaddr_storage&) { cut << fd; });
    TConnectionAdmission::TTime now{};
    QStringList said;
    for (const QString& step : steps) {
      now += 1ms;
      if (step.startsWith("gone")) {
        admission.Gone(step.section(' ', 1).toInt());
        said << "";
        continue;
      }
      cut.clear();
      using TVerdict = TConnectionAdmission::TVerdict;
      const TVerdict verdict =
          admission.Admit(step.section(' ', 0, 0).toInt(), step.section(' ', 1).toStdString(), {}, now);
      said << (verdict == TVerdict::ShareUsed  ? QString("out, share")
               : verdict == TVerdict::AllTaken ? QString("out, full")
               : cut.isEmpty()                 ? QString("in")
                                               : QString("in, cut %1").arg(cut.first()));
      QVERIFY(cut.size() <= 1);
      QVERIFY(admission.Held() <= 5);
    }
    QTEST(said, "said");
  }

  // The HTTP library's lines as an operator reads them.
  void serverLogLine_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("a failed handshake on the TLS port: what to do")
        << QByteArray("Error: received handshake message out of context.\n") << true
        << QByteArray(
               "a client spoke plain HTTP to the TLS port, or broke off the TLS handshake: scrape it with "
               "https:// (in Prometheus, scheme: https)");
    QTest::newRow("the quoted error page is cut")
        << QByteArray(
               "Error processing request (HTTP response code is 431 ('<html><head>big</head></html>')). "
               "Closing connection.\r\n")
        << false << QByteArray("Error processing request (HTTP response code is 431). Closing connection.");
    QTest::newRow("anything else as it is")
        << QByteArray("Failed to send data: Broken pipe\n") << true << QByteArray("Failed to send data: Broken pipe");
  }
  void serverLogLine() {
    QFETCH(QByteArray, line);
    QFETCH(bool, tls);
    QTEST(QByteArray::fromStdString(ServerLogLine(line.toStdString(), tls)), "written");
  }
};

QTEST_GUILESS_MAIN(THttpPartsTest)
#include "tst_http_parts.moc"
