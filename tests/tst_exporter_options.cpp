// SPDX-License-Identifier: GPL-3.0-or-later
#include "exporter/ExporterOptions.h"

#include <QtTest>

namespace {

// Turns the Qt list into the std::string vector that ParseExporterOptions takes. It keeps the
// order, which matters because later rows check that listen addresses and --local values come out
// in the order they were given.
std::vector<std::string> Args(const QStringList& list) {
  std::vector<std::string> args;
  for (const QString& a : list) args.push_back(a.toStdString());
  return args;
}

// The listening addresses as written on a command line, IPv6 in brackets.
QStringList Listening(const TExporterOptions& options) {
  // Each address is rendered back to text through ListenText. Comparing text against text lets one
  // string check the host, the port and the bracketed IPv6 form together.
  QStringList written;
  for (const TListenAddress& a : options.Listen) written << QString::fromStdString(ListenText(a));
  return written;
}

}  // namespace

// Most checks come in pairs: a *_data slot builds a table of rows, and the slot of the same name
// runs once per row. QFETCH and QTEST in that slot read the current row's columns by name.
class TExporterOptionsTest : public QObject {
  Q_OBJECT

 private slots:
  // Parsing an empty argument list must choose Run, not Refuse or Help, and fill in every default.
  void noArguments_givesTheDefaults() {
    const TParsedOptions parsed = ParseExporterOptions({});
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    // With no --listen or --web.listen-address given, exactly one listening address is expected.
    QCOMPARE(Listening(parsed.Options), QStringList{"127.0.0.1:19333"});
    QVERIFY(parsed.Options.WebConfigFile.empty());
    QCOMPARE(parsed.Options.MaxRequests, 40);
    QVERIFY(parsed.Options.Locals.empty());
    QCOMPARE(parsed.Options.HostPort, 2222);
    QCOMPARE(parsed.Options.EverySeconds, 10.0);
    QCOMPARE(parsed.Options.RediscoverSeconds, 60.0);
  }

  // Every row repeats the default values in the columns it does not touch. That way, each row also
  // proves the options it leaves out keep their defaults.
  void accepted_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("listen");
    QTest::addColumn<QStringList>("locals");
    QTest::addColumn<int>("hostPort");
    QTest::addColumn<double>("every");
    QTest::addColumn<double>("rediscover");
    // Both "--listen VALUE" and "--listen=VALUE" are accepted. The rows below check each spelling.
    QTest::newRow("listen") << QStringList{"--listen", "0.0.0.0:9000"} << QStringList{"0.0.0.0:9000"} << QStringList{}
                            << 2222 << 10.0 << 60.0;
    QTest::newRow("listen with =") << QStringList{"--listen=192.168.1.5:80"} << QStringList{"192.168.1.5:80"}
                                   << QStringList{} << 2222 << 10.0 << 60.0;
    // An IPv6 address is accepted only inside brackets, and ListenText writes the brackets back,
    // so the round trip is exact.
    QTest::newRow("listen IPv6") << QStringList{"--listen", "[::1]:19333"} << QStringList{"[::1]:19333"}
                                 << QStringList{} << 2222 << 10.0 << 60.0;
    QTest::newRow("web.listen-address") << QStringList{"--web.listen-address", "10.0.0.1:9000"}
                                        << QStringList{"10.0.0.1:9000"} << QStringList{} << 2222 << 10.0 << 60.0;
    // The two option names feed the same list, and addresses are appended in command-line order
    // whichever spelling each one used.
    QTest::newRow("several addresses, both spellings, in order")
        << QStringList{"--web.listen-address=127.0.0.1:9000", "--listen", "[::1]:9000", "--web.listen-address",
                       "127.0.0.1:9001"}
        << QStringList{"127.0.0.1:9000", "[::1]:9000", "127.0.0.1:9001"} << QStringList{} << 2222 << 10.0 << 60.0;
    // --local can be repeated and each value is kept in order. Listen falls back to its default,
    // and a --rediscover of 0 is accepted, whereas --every 0 is refused in refused_data.
    QTest::newRow("local repeated, port, every, rediscover")
        << QStringList{"--local", "192.168.77.2", "--local=10.0.0.1", "--port", "4000",
                       "--every", "0.5",          "--rediscover",     "0"}
        << QStringList{"127.0.0.1:19333"} << QStringList{"192.168.77.2", "10.0.0.1"} << 4000 << 0.5 << 0.0;
  }
  void accepted() {
    QFETCH(QStringList, args);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    // QVERIFY2 prints the parser's own error text on failure, so a wrongly refused row shows why
    // it was refused.
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    QCOMPARE(int(parsed.Action), int(TExporterAction::Run));
    QTEST(Listening(parsed.Options), "listen");
    // Locals are copied into a QStringList so that QTEST can compare them with the row's
    // QStringList column.
    QStringList locals;
    for (const auto& l : parsed.Options.Locals) locals << QString::fromStdString(l);
    QTEST(locals, "locals");
    QTEST(parsed.Options.HostPort, "hostPort");
    QTEST(parsed.Options.EverySeconds, "every");
    QTEST(parsed.Options.RediscoverSeconds, "rediscover");
  }

  // The "named" column is a substring the error must contain. Depending on the row, it is the
  // option name, the offending value, a quoted value or a fixed phrase, so the test depends on the
  // wording of each message.
  void refused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("named");  // what the message must name
    QTest::newRow("unknown option") << QStringList{"--colour"} << "--colour";
    QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << "--listen";
    // Port 0 here and 65536 in the next row are both refused, so an accepted listen port lies
    // between 1 and 65535.
    QTest::newRow("listen port zero") << QStringList{"--listen", "127.0.0.1:0"} << "--listen";
    QTest::newRow("listen port too big") << QStringList{"--listen", "127.0.0.1:65536"} << "--listen";
    // Host names are refused, and this message quotes the whole value rather than the option name.
    QTest::newRow("listen host name") << QStringList{"--listen", "localhost:80"} << "localhost:80";
    // Without brackets, "::1:80" cannot be split into host and port, so it is refused.
    QTest::newRow("listen IPv6 without brackets") << QStringList{"--listen", "::1:80"} << "--listen";
    QTest::newRow("local not an address") << QStringList{"--local", "192.168.1"} << "192.168.1";
    QTest::newRow("local missing value") << QStringList{"--local"} << "--local needs a value";
    QTest::newRow("port not a number") << QStringList{"--port", "22x"} << "22x";
    QTest::newRow("every zero") << QStringList{"--every", "0"} << "--every";
    // "0,5" is refused, so a decimal comma is not read as a decimal separator.
    QTest::newRow("every comma decimal") << QStringList{"--every", "0,5"} << "0,5";
    QTest::newRow("rediscover negative") << QStringList{"--rediscover", "-1"} << "--rediscover";
    QTest::newRow("stray argument") << QStringList{"metrics"} << "metrics";
    QTest::newRow("mqtt without scheme") << QStringList{"--mqtt", "127.0.0.1:1883"} << "mqtt://HOST";
    QTest::newRow("mqtt other scheme") << QStringList{"--mqtt", "http://127.0.0.1"} << "http://127.0.0.1";
    QTest::newRow("mqtt port zero") << QStringList{"--mqtt", "mqtt://broker:0"} << "'0'";
    QTest::newRow("mqtt empty port") << QStringList{"--mqtt", "mqtt://broker:"} << "--mqtt";
    QTest::newRow("mqtt no host") << QStringList{"--mqtt", "mqtt://"} << "--mqtt";
    QTest::newRow("mqtt path") << QStringList{"--mqtt", "mqtt://broker/x"} << "--mqtt";
    // Credentials inside the URL are refused, and the message points to --mqtt-password-file
    // instead.
    QTest::newRow("mqtt password in URL") << QStringList{"--mqtt", "mqtt://u:p@broker"} << "--mqtt-password-file";
    QTest::newRow("mqtt IPv6 unbracketed") << QStringList{"--mqtt", "mqtt://::1:1883"} << "--mqtt";
    QTest::newRow("cafile with plain mqtt")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-cafile", "ca.pem"} << "mqtts://";
    // --mqtt-user, --ha-prefix and --no-http are refused unless --mqtt is also given.
    QTest::newRow("user without mqtt") << QStringList{"--mqtt-user", "me"} << "--mqtt-user needs --mqtt";
    QTest::newRow("ha prefix without mqtt") << QStringList{"--ha-prefix", "ha"} << "--ha-prefix needs --mqtt";
    QTest::newRow("password file without user")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-password-file", "pw"} << "--mqtt-user";
    QTest::newRow("no-http without mqtt") << QStringList{"--no-http"} << "--no-http needs --mqtt";
    // Prefixes containing MQTT wildcards ('#' here, '+' in the ha row), an empty prefix and a
    // trailing slash are all refused.
    QTest::newRow("prefix with wildcard")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-prefix", "velmora/#"} << "velmora/#";
    QTest::newRow("prefix empty") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-prefix="} << "--mqtt-prefix";
    QTest::newRow("prefix trailing slash")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-prefix", "site/"} << "site/";
    QTest::newRow("ha prefix with plus") << QStringList{"--mqtt", "mqtt://broker", "--ha-prefix", "h+a"} << "h+a";
    QTest::newRow("user empty") << QStringList{"--mqtt", "mqtt://broker", "--mqtt-user="} << "--mqtt-user";
    QTest::newRow("web.listen-address without port")
        << QStringList{"--web.listen-address", "10.0.0.1"} << "--web.listen-address";
    // The same address given once under each option name counts as a duplicate.
    QTest::newRow("the same address twice")
        << QStringList{"--web.listen-address", "127.0.0.1:9000", "--listen", "127.0.0.1:9000"} << "given twice";
    QTest::newRow("web.config.file empty") << QStringList{"--web.config.file="} << "--web.config.file";
    QTest::newRow("web.config.file missing value") << QStringList{"--web.config.file"} << "--web.config.file needs";
    QTest::newRow("max requests negative") << QStringList{"--web.max-requests", "-1"} << "--web.max-requests";
    QTest::newRow("max requests not a number") << QStringList{"--web.max-requests", "4x"} << "4x";
    QTest::newRow("limits empty") << QStringList{"--limits="} << "--limits needs a file";
    QTest::newRow("limits missing value") << QStringList{"--limits"} << "--limits needs a value";
    // A flag such as --web.enable-lifecycle takes no "=value". For --mqtt-control, the "=yes" form
    // is reported as an unknown option instead.
    QTest::newRow("lifecycle with a value") << QStringList{"--web.enable-lifecycle=true"} << "--web.enable-lifecycle";
    QTest::newRow("record empty") << QStringList{"--record="} << "--record needs a file name";
    QTest::newRow("record key without record")
        << QStringList{"--record-key", "/etc/k"} << "--record-key needs --record";
    QTest::newRow("record keep without record") << QStringList{"--record-keep", "30"} << "--record-keep needs --record";
    // --record-keep accepts days from 0 to 36500: -1 and 36501 fail here.
    QTest::newRow("record keep negative") << QStringList{"--record", "r.sqlite", "--record-keep", "-1"} << "'-1'";
    QTest::newRow("record keep past a century")
        << QStringList{"--record", "r.sqlite", "--record-keep", "36501"} << "from 0 to 36500";
    QTest::newRow("record key empty") << QStringList{"--record", "r.sqlite", "--record-key="} << "--record-key needs";
    QTest::newRow("mqtt-control without mqtt") << QStringList{"--mqtt-control"} << "--mqtt-control needs --mqtt";
    QTest::newRow("mqtt-control with a value")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-control=yes"} << "unknown option '--mqtt-control=yes'";
    QTest::newRow("external URL without scheme")
        << QStringList{"--web.external-url", "velmora.lan"} << "--web.external-url needs http://";
    // An external URL is refused when --no-http turns off the HTTP server.
    QTest::newRow("external URL without HTTP")
        << QStringList{"--mqtt", "mqtt://broker", "--no-http", "--web.external-url", "http://velmora.lan"}
        << "--web.external-url needs HTTP";
  }

  // An empty path means recording is off. KeepDays defaults to 730 either way, and 0 is accepted.
  void recordOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("keep");
    QTest::newRow("off by default") << QStringList{} << ""
                                    << "" << 730;
    QTest::newRow("path alone keeps two years") << QStringList{"--record", "/var/lib/r.sqlite"} << "/var/lib/r.sqlite"
                                                << "" << 730;
    // --record-key and --record-keep come before --record here and are still accepted. Paired with
    // the "needs --record" refusals, this shows that dependencies between options are checked
    // after all arguments are read.
    QTest::newRow("key and keep before the path, 0 keeps all")
        << QStringList{"--record-key=/etc/k", "--record-keep", "0", "--record", "r.sqlite"} << "r.sqlite"
        << "/etc/k" << 0;
  }
  void recordOptions() {
    QFETCH(QStringList, args);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    QTEST(QString::fromStdString(parsed.Options.Record.Path), "path");
    QTEST(QString::fromStdString(parsed.Options.Record.KeyFile), "key");
    QTEST(parsed.Options.Record.KeepDays, "keep");
  }
  // A refusal must set Action to Refuse, and the message must contain the row's "named" text,
  // compared case-sensitively.
  void refused() {
    QFETCH(QStringList, args);
    QFETCH(QString, named);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    QCOMPARE(int(parsed.Action), int(TExporterAction::Refuse));
    QVERIFY2(QString::fromStdString(parsed.Error).contains(named), parsed.Error.c_str());
  }

  void mqttAccepted_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("haPrefix");
    QTest::addColumn<bool>("http");
    QTest::newRow("plain, default port") << QStringList{"--mqtt", "mqtt://127.0.0.1"} << "127.0.0.1" << 1883 << false
                                         << "velmora"
                                         << "homeassistant" << true;
    QTest::newRow("TLS, default port, trailing slash")
        << QStringList{"--mqtt=mqtts://broker.lan/", "--mqtt-cafile", "/etc/ca.pem"} << "broker.lan" << 8883 << true
        << "velmora"
        << "homeassistant" << true;
    QTest::newRow("IPv6 with port, prefixes, no HTTP")
        << QStringList{"--mqtt", "mqtt://[::1]:18830", "--mqtt-prefix", "site-2/velmora", "--ha-prefix",
                       "ha",     "--no-http"}
        << "::1" << 18830 << false << "site-2/velmora"
        << "ha" << false;
    QTest::newRow("discovery off, user and password file")
        << QStringList{"--ha-prefix=", "--mqtt-user", "exporter",   "--mqtt-password-file",
                       "/run/pw",      "--mqtt",      "mqtts://b:1"}
        << "b" << 1 << true << "velmora"
        << "" << true;
  }
  void mqttAccepted() {
    QFETCH(QStringList, args);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    const TMqttOptions& mqtt = parsed.Options.Mqtt;
    QVERIFY(mqtt.Enabled);
    QTEST(QString::fromStdString(mqtt.Host), "host");
    QTEST(mqtt.Port, "port");
    QTEST(mqtt.Tls, "tls");
    QTEST(QString::fromStdString(mqtt.Prefix), "prefix");
    QTEST(QString::fromStdString(mqtt.HaPrefix), "haPrefix");
    // ServeHttp goes false only in the row that passes --no-http.
    QTEST(parsed.Options.ServeHttp, "http");
  }
  void mqttOff_byDefault() {
    const TParsedOptions parsed = ParseExporterOptions({});
    QVERIFY(!parsed.Options.Mqtt.Enabled);
    QVERIFY(!parsed.Options.Mqtt.Control);
    QVERIFY(parsed.Options.ServeHttp);
  }
  // --mqtt-control is accepted before --mqtt. The external URL keeps its https scheme and path but
  // loses its trailing slash.
  void mqttControl_andExternalUrl_areTaken() {
    const TParsedOptions parsed = ParseExporterOptions(
        Args({"--mqtt-control", "--mqtt", "mqtt://broker", "--web.external-url=https://proxy.lan/velmora/"}));
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    QVERIFY(parsed.Options.Mqtt.Control);
    QCOMPARE(parsed.Options.ExternalUrl, std::string("https://proxy.lan/velmora"));
  }
  // --web.max-requests=0 is accepted, unlike the negative value refused in refused_data.
  void webOptions_areTaken() {
    const TParsedOptions parsed =
        ParseExporterOptions(Args({"--web.config.file", "/etc/velmora/web.yml", "--web.max-requests=0"}));
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    QCOMPARE(parsed.Options.WebConfigFile, std::string("/etc/velmora/web.yml"));
    QCOMPARE(parsed.Options.MaxRequests, 0);
  }

  // --help wins even when a valid --every comes before it, and --version alone gives Version. The
  // usage text must mention each option listed below.
  void helpAndVersion_winOverTheRest() {
    QCOMPARE(int(ParseExporterOptions(Args({"--every", "5", "--help"})).Action), int(TExporterAction::Help));
    QCOMPARE(int(ParseExporterOptions(Args({"--version"})).Action), int(TExporterAction::Version));
    for (const char* option :
         {"--rediscover SECONDS", "--web.listen-address ADDRESS:PORT", "--web.config.file FILE", "--web.max-requests N",
          "--listen", "--record FILE", "--record-key FILE", "--record-keep DAYS"})
      QVERIFY2(ExporterUsage().find(option) != std::string::npos, option);
  }

  // Limits and the reload over HTTP are off unless asked for.
  void limitsAndLifecycle_offUnlessGiven() {
    const TParsedOptions none = ParseExporterOptions({});
    QVERIFY(none.Options.LimitsFile.empty());
    QVERIFY(!none.Options.EnableLifecycle);
    const TParsedOptions given =
        ParseExporterOptions(Args({"--limits", "/etc/velmora/cold.csv", "--web.enable-lifecycle"}));
    QVERIFY2(given.Error.empty(), given.Error.c_str());
    QCOMPARE(given.Options.LimitsFile, std::string("/etc/velmora/cold.csv"));
    QVERIFY(given.Options.EnableLifecycle);
    // The usage text must mention SIGHUP alongside the limits and lifecycle options.
    for (const char* option : {"--limits FILE", "--web.enable-lifecycle", "SIGHUP"})
      QVERIFY2(ExporterUsage().find(option) != std::string::npos, option);
  }

  // The device table's bounds: defaults, accepted values, and refusals naming the option.
  void deviceBounds_data() {
    QTest::addColumn<QStringList>("args");
    // -1 in this column marks a row that must be refused, and the forgetAfter column is then
    // unused.
    QTest::addColumn<int>("maxDevices");  // -1: refused
    QTest::addColumn<double>("forgetAfter");
    QTest::newRow("defaults") << QStringList{} << 65536 << 3600.0;
    QTest::newRow("both given") << QStringList{"--max-devices", "100", "--forget-after=0"} << 100 << 0.0;
    // Zero devices is refused, and so is "0x10": no hexadecimal prefix is read.
    QTest::newRow("no devices") << QStringList{"--max-devices", "0"} << -1 << 0.0;
    QTest::newRow("not a number") << QStringList{"--max-devices", "0x10"} << -1 << 0.0;
    QTest::newRow("forget negative") << QStringList{"--forget-after", "-1"} << -1 << 0.0;
  }
  // Checks either the refusal or the accepted values, depending on the row's sentinel.
  void deviceBounds() {
    QFETCH(QStringList, args);
    QFETCH(int, maxDevices);
    QFETCH(double, forgetAfter);
    const TParsedOptions parsed = ParseExporterOptions(Args(args));
    if (maxDevices < 0) {
      QCOMPARE(int(parsed.Action), int(TExporterAction::Refuse));
      // In every refused row, args[0] is the option itself, so the error must name that option.
      QVERIFY2(QString::fromStdString(parsed.Error).contains(args[0]), parsed.Error.c_str());
      return;
    }
    QVERIFY2(parsed.Error.empty(), parsed.Error.c_str());
    // The row's int is cast to std::size_t because MaxDevices is compared as that type. Only rows
    // with non-negative values reach this line.
    QCOMPARE(parsed.Options.MaxDevices, std::size_t(maxDevices));
    QCOMPARE(parsed.Options.ForgetAfterSeconds, forgetAfter);
  }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI. The .moc include
// supplies the meta-object code that the Q_OBJECT class in this .cpp file needs.
QTEST_GUILESS_MAIN(TExporterOptionsTest)
#include "tst_exporter_options.moc"
