// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the exporter's HTTP side that need no server: content coding, the log that a
// client cannot fill, and the watch that cuts connections which never finish a request.
#include "exporter/http/ConnectionWatch.h"
#include "exporter/http/HttpGzip.h"
#include "exporter/http/LogThrottle.h"
#include "exporter/http/PagePacker.h"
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

  // The packer compresses nothing until gzip is asked for, then keeps the newest page packed.
  void pagePacker_packsOnceAskedAndFollowsThePages() {
    const auto page = [](const char* text) {
      return std::make_shared<const TMetricsPage>(TMetricsPage{text, "x 1\n"});
    };
    const auto unpacked = [](const TGzipStart& start) {
      const std::optional<std::string> rest = GzipFinish(start, "");
      return rest ? Gunzip(std::string(GzipHeader()) + start.Deflated + *rest) : std::nullopt;
    };
    TPagePacker packer;
    packer.Offer(page("first "));
    packer.Drain();
    const auto second = page("second ");
    QVERIFY2(!packer.Packed(second), "packed before gzip was asked for");
    packer.Drain();
    std::shared_ptr<const TGzipStart> packed = packer.Packed(second);
    QVERIFY(packed);
    QCOMPARE(unpacked(*packed), std::optional<std::string>("second x 1\n"));
    packer.Offer(page("third "));
    packer.Drain();
    packed = packer.Packed(second);
    QVERIFY(packed);
    QCOMPARE(unpacked(*packed), std::optional<std::string>("third x 1\n"));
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
};

QTEST_GUILESS_MAIN(THttpPartsTest)
#include "tst_http_parts.moc"
