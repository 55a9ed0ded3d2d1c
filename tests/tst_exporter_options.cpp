#include "exporter/ExporterOptions.h"

#include <QtTest>

namespace {

std::vector<std::string> Args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& a : list) args.push_back(a.toStdString());
  return args;
}

}  // namespace

class TExporterOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  void noArguments_givesTheDefaults() {
    const TParsedOptions parsed = ParseExporterOptions({});
    QCOMPARE(int(parsed.action), int(TExporterAction::Run));
    QCOMPARE(parsed.options.listenHost, std::string("127.0.0.1"));
    QCOMPARE(parsed.options.listenPort, 19333);
    QVERIFY(parsed.options.locals.empty());
    QCOMPARE(parsed.options.hostPort, 2222);
    QCOMPARE(parsed.options.everySeconds, 10.0);
    QCOMPARE(parsed.options.rediscoverSeconds, 60.0);
  }

  void accepted_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("listenPort");
    QTest::addColumn<QStringList>("locals");
    QTest::addColumn<int>("hostPort");
    QTest::addColumn<double>("every");
    QTest::addColumn<double>("rediscover");
    QTest::newRow("listen") << QStringList{"--listen", "0.0.0.0:9000"} << "0.0.0.0" << 9000 << QStringList{} << 2222
                            << 10.0 << 60.0;
    QTest::newRow("listen with =") << QStringList{"--listen=192.168.1.5:80"} << "192.168.1.5" << 80 << QStringList{}
                                   << 2222 << 10.0 << 60.0;
    QTest::newRow("listen IPv6") << QStringList{"--listen", "[::1]:19333"} << "::1" << 19333 << QStringList{} << 2222
                                 << 10.0 << 60.0;
    QTest::newRow("local repeated, port, every, rediscover")
        << QStringList{"--local", "192.168.77.2", "--local=10.0.0.1", "--port", "4000",
                       "--every", "0.5",          "--rediscover",     "0"}
        << "127.0.0.1" << 19333 << QStringList{"192.168.77.2", "10.0.0.1"} << 4000 << 0.5 << 0.0;
  }
  void accepted() {
    QFETCH(QStringList, args);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    QVERIFY2(parsed.error.empty(), parsed.error.c_str());
    QCOMPARE(int(parsed.action), int(TExporterAction::Run));
    QTEST(QString::fromStdString(parsed.options.listenHost), "host");
    QTEST(parsed.options.listenPort, "listenPort");
    QStringList locals;
    for (const auto& l : parsed.options.locals) locals << QString::fromStdString(l);
    QTEST(locals, "locals");
    QTEST(parsed.options.hostPort, "hostPort");
    QTEST(parsed.options.everySeconds, "every");
    QTEST(parsed.options.rediscoverSeconds, "rediscover");
  }

  void refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");  // what the message must name
    QTest::newRow("unknown option") << QStringList{"--colour"} << "--colour";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << "--listen";
    QTest::newRow("listen port zero") << QStringList{"--listen", "127.0.0.1:0"} << "--listen";
    QTest::newRow("listen port too big") << QStringList{"--listen", "127.0.0.1:65536"} << "--listen";
    QTest::newRow("listen host name") << QStringList{"--listen", "localhost:80"} << "localhost:80";
    QTest::newRow("listen IPv6 without brackets") << QStringList{"--listen", "::1:80"} << "--listen";
    QTest::newRow("local not an address") << QStringList{"--local", "192.168.1"} << "192.168.1";
    QTest::newRow("local missing value") << QStringList{"--local"} << "--local needs a value";
    QTest::newRow("port not a number") << QStringList{"--port", "22x"} << "22x";
    QTest::newRow("every zero") << QStringList{"--every", "0"} << "--every";
    QTest::newRow("every comma decimal") << QStringList{"--every", "0,5"} << "0,5";
    QTest::newRow("rediscover negative") << QStringList{"--rediscover", "-1"} << "--rediscover";
    QTest::newRow("stray argument") << QStringList{"metrics"} << "metrics";
  }
  void refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    QCOMPARE(int(parsed.action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(parsed.error).contains(named), parsed.error.c_str());
  }

  void helpAndVersion_winOverTheRest() {
    QCOMPARE(int(ParseExporterOptions(Args({"--every", "5", "--help"})).action), int(TExporterAction::Help));
    QCOMPARE(int(ParseExporterOptions(Args({"--version"})).action), int(TExporterAction::Version));
    QVERIFY(ExporterUsage().find("--rediscover SECONDS") != std::string::npos);
  }
};

QTEST_GUILESS_MAIN(TExporterOptionsTest)
#include "tst_exporter_options.moc"
