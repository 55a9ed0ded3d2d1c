// SPDX-License-Identifier: GPL-3.0-or-later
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
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    QCOMPARE(parsed.Options.ListenHost, std::string("127.0.0.1"));
    QCOMPARE(parsed.Options.ListenPort, 19333);
    QVERIFY(parsed.Options.Locals.empty());
    QCOMPARE(parsed.Options.HostPort, 2222);
    QCOMPARE(parsed.Options.EverySeconds, 10.0);
    QCOMPARE(parsed.Options.RediscoverSeconds, 60.0);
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
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    QTEST(QString::fromStdString(parsed.Options.ListenHost), "host");
    QTEST(parsed.Options.ListenPort, "listenPort");
    QStringList locals;
    for (const auto& l : parsed.Options.Locals) locals << QString::fromStdString(l);
    QTEST(locals, "locals");
    QTEST(parsed.Options.HostPort, "hostPort");
    QTEST(parsed.Options.EverySeconds, "every");
    QTEST(parsed.Options.RediscoverSeconds, "rediscover");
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
    QCOMPARE(int(parsed.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(parsed.Error).contains(named), parsed.Error.c_str());
  }

  void helpAndVersion_winOverTheRest() {
    QCOMPARE(int(ParseExporterOptions(Args({"--every", "5", "--help"})).Action), int(TExporterAction::Help));
    QCOMPARE(int(ParseExporterOptions(Args({"--version"})).Action), int(TExporterAction::Version));
    QVERIFY(ExporterUsage().find("--rediscover SECONDS") != std::string::npos);
  }
};

QTEST_GUILESS_MAIN(TExporterOptionsTest)
#include "tst_exporter_options.moc"
