// SPDX-License-Identifier: GPL-3.0-or-later
// A real Prometheus scraping velmora-exporter every second inside the test bed: what its HTTP API
// shows for each simulated device, and how a device that falls silent drops out and comes back.
#include "support/HttpExchange.h"
#include "support/WebFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

constexpr int kExporterPort = 19333;
constexpr int kPrometheusPort = 19090;
constexpr int kSecurePort = 19334;  // the same fleet over TLS with a password

// The simulated fleet's MACs, 027700000001 on, whose addresses count up from 10.77.0.1 (see
// tools/testbed.sh --fleet).
QStringList SimulatedDevices() {
  QStringList macs;
  for (int i = 1; i <= VELMORA_SIMULATED_FLEET; ++i) macs << QString("0277%1").arg(i, 8, 16, QChar('0')).toUpper();
  return macs;
}
QString SimulatedAddress(const QString& mac) { return QString("10.77.0.%1").arg(mac.right(2).toInt(nullptr, 16)); }

QString Mac(const QJsonObject& sample) { return sample["metric"].toObject()["mac"].toString(); }
double Value(const QJsonObject& sample) { return sample["value"].toArray().at(1).toString().toDouble(); }

// Runs `ip` in the device's namespace: how a device is made to fall silent and to come back.
bool DeviceNamespace(const QStringList& arguments) {
  return QProcess::execute("ip", QStringList{"-n", qEnvironmentVariable("VELMORA_NS_DEVICE")} + arguments) == 0;
}

}  // namespace

class TExporterPrometheusTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  QProcess exporter;
  QProcess secure;
  QProcess prometheus;

  // The result vector of an instant query; empty when Prometheus is not answering yet.
  QJsonArray Query(const QString& promql) {
    const QString path = "/api/v1/query?query=" + QString::fromLatin1(QUrl::toPercentEncoding(promql));
    const THttpAnswer answer = HttpExchange(HttpRequest("GET", path.toStdString(), "HTTP/1.0"), kPrometheusPort);
    if (answer.status != 200) return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(answer.body))
        .object()["data"]
        .toObject()["result"]
        .toArray();
  }

  // Waits until `done` holds for the query's result; returns the last result seen.
  QJsonArray WaitFor(const QString& promql, const std::function<bool(const QJsonArray&)>& done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    QJsonArray result = Query(promql);
    while (!done(result) && clock.elapsed() < timeoutMs) {
      QTest::qWait(250);
      result = Query(promql);
    }
    return result;
  }

  static std::function<bool(const QJsonArray&)> Count(int n) {
    return [n](const QJsonArray& r) { return r.size() == n; };
  }

  static std::string Scrape() { return HttpExchange(HttpRequest("GET", "/metrics"), kExporterPort).body; }

  // One device's sample value in an exposition, "" when absent.
  static QString Sample(const std::string& exposition, const std::string& family, const QString& mac) {
    const std::string start = "\n" + family + "{mac=\"" + mac.toStdString() + "\"";
    const std::size_t at = exposition.find(start);
    if (at == std::string::npos) return {};
    const std::size_t end = exposition.find('\n', at + 1);
    const std::string line = exposition.substr(at + 1, end - at - 1);
    return QString::fromStdString(line.substr(line.rfind(' ') + 1));
  }

  // Replies from the device's address are thrown away in its own namespace, as if it had stopped.
  void Silence(const QString& address, bool silent) {
    const QStringList rule{"rule", silent ? "add" : "del", "from", address, "lookup", "77"};
    if (silent) QVERIFY(DeviceNamespace({"route", "replace", "blackhole", "default", "table", "77"}));
    QVERIFY(DeviceNamespace(rule));
  }

 private slots:
  void initTestCase() {
    if (qEnvironmentVariableIsEmpty("VELMORA_NS_DEVICE"))
      QSKIP("needs the test bed: tools/testbed.sh -- tst_exporter_prometheus");
    QVERIFY(work.isValid());
    exporter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    exporter.start(QStringLiteral(VELMORA_EXPORTER),
                   {"--listen", QString("127.0.0.1:%1").arg(kExporterPort), "--local",
                    qEnvironmentVariable("VELMORA_PC_IP"), "--every", "1", "--rediscover", "30"});
    QVERIFY(exporter.waitForStarted());
    QVERIFY(MakeTestCertificates(work.path()));
    const QByteArray hash = BcryptHash("prometheus", "s3cret");
    QVERIFY(hash.startsWith("$2"));
    QVERIFY(WriteFile(work.filePath("web.yml"),
                      "tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
                      "basic_auth_users:\n  prometheus: " +
                          hash + "\n"));
    secure.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    secure.start(QStringLiteral(VELMORA_EXPORTER),
                 {"--web.listen-address", QString("127.0.0.1:%1").arg(kSecurePort), "--web.config.file",
                  work.filePath("web.yml"), "--local", qEnvironmentVariable("VELMORA_PC_IP"), "--port", "2223"});
    QVERIFY(secure.waitForStarted());

    // The secure jobs keep only the exporter's build, so that the fleet's series stay the first job's.
    const auto secureJob = [&](const QString& name, const QString& password) {
      return QString(
                 "  - job_name: %1\n"
                 "    scheme: https\n"
                 "    tls_config:\n"
                 "      ca_file: %2\n"
                 "    basic_auth:\n"
                 "      username: prometheus\n"
                 "      password: %3\n"
                 "    metric_relabel_configs:\n"
                 "      - source_labels: [__name__]\n"
                 "        regex: velmora_exporter_build_info\n"
                 "        action: keep\n"
                 "    static_configs:\n"
                 "      - targets: ['127.0.0.1:%4']\n")
          .arg(name, work.filePath("ca.pem"), password)
          .arg(kSecurePort);
    };
    QFile config(work.filePath("prometheus.yml"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QString("global:\n"
                         "  scrape_interval: 1s\n"
                         "  scrape_timeout: 1s\n"
                         "scrape_configs:\n"
                         "  - job_name: velmora\n"
                         "    static_configs:\n"
                         "      - targets: ['127.0.0.1:%1']\n")
                     .arg(kExporterPort)
                     .toUtf8() +
                 secureJob("velmora_tls", "s3cret").toUtf8() + secureJob("velmora_tls_wrong", "guess").toUtf8());
    config.close();
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    prometheus.setStandardOutputFile(work.filePath("prometheus.log"));
    prometheus.start(QStringLiteral(VELMORA_PROMETHEUS),
                     {"--config.file=" + config.fileName(), "--storage.tsdb.path=" + work.filePath("data"),
                      QString("--web.listen-address=127.0.0.1:%1").arg(kPrometheusPort), "--log.level=warn"});
    QVERIFY(prometheus.waitForStarted());
    const QJsonArray up = WaitFor("up{job=\"velmora\"} == 1", Count(1));
    if (up.size() != 1) {
      QFile log(work.filePath("prometheus.log"));
      log.open(QIODevice::ReadOnly);
      QFAIL(qPrintable("Prometheus does not scrape the exporter:\n" + QString::fromUtf8(log.readAll())));
    }
  }
  void cleanupTestCase() {
    for (QProcess* p : {&prometheus, &exporter, &secure}) {
      p->terminate();
      if (!p->waitForFinished(5000)) p->kill();
    }
  }

  void everyDevice_upWithItsTemperatures() {
    const QStringList devices = SimulatedDevices();
    const QJsonArray up = WaitFor("velmora_device_up == 1", Count(int(devices.size())));
    QStringList seen;
    for (const QJsonValue& s : up) seen << Mac(s.toObject());
    seen.sort();
    QStringList expected = devices;
    expected.sort();
    QVERIFY2(seen == expected, qPrintable(seen.join(" ")));

    // Two sensors a device. The simulator's readings swing 2.5 degrees around 21 (sensor 0) and
    // 24 (sensor 1), each device shifted by up to 3; the device counts in sixteenths of a degree.
    const QJsonArray temperatures = WaitFor("velmora_temperature_celsius", Count(int(devices.size()) * 2));
    QCOMPARE(temperatures.size(), devices.size() * 2);
    QSet<QString> series;
    for (const QJsonValue& v : temperatures) {
      const QJsonObject sample = v.toObject();
      const QJsonObject labels = sample["metric"].toObject();
      const int sensor = labels["sensor"].toString().toInt();
      const double celsius = Value(sample);
      QVERIFY2(qAbs(celsius - (21.0 + 3 * sensor)) <= 5.5 && celsius * 16 == std::round(celsius * 16),
               qPrintable(QJsonDocument(sample).toJson()));
      QCOMPARE(labels["mac"].toString().size(), 12);
      QVERIFY2(!labels.contains("address"), qPrintable(QJsonDocument(sample).toJson()));
      series << labels["mac"].toString() + "/" + labels["sensor"].toString();
    }
    QCOMPARE(series.size(), devices.size() * 2);
    QCOMPARE(Value(Query("velmora_devices").at(0).toObject()), double(devices.size()));
  }

  // Prometheus itself verifies the exporter's certificate and is let in with the right password only.
  void secureTarget_isScrapedOverTlsWithThePasswordOnly() {
    QCOMPARE(WaitFor("up{job=\"velmora_tls\"} == 1", Count(1)).size(), 1);
    QCOMPARE(
        WaitFor("velmora_exporter_build_info{job=\"velmora_tls\",version=\"" VELMORA_VERSION "\"}", Count(1)).size(),
        1);
    QCOMPARE(WaitFor("up{job=\"velmora_tls_wrong\"} == 0", Count(1)).size(), 1);
    QCOMPARE(Query("velmora_exporter_build_info{job=\"velmora_tls_wrong\"}").size(), 0);
  }

  void exposition_passesPromtool() {
    const THttpAnswer metrics = HttpExchange(HttpRequest("GET", "/metrics"), kExporterPort);
    QCOMPARE(metrics.status, 200);
    // The whole page: the fleet's families, the exporter's build and the process's own.
    for (const char* family :
         {"\nvelmora_temperature_celsius{", "\nvelmora_exporter_build_info{version=", "\nprocess_cpu_seconds_total ",
          "\nprocess_resident_memory_bytes ", "\nprocess_virtual_memory_bytes ", "\nprocess_open_fds ",
          "\nprocess_max_fds ", "\nprocess_start_time_seconds ", "\nvelmora_poll_round_duration_seconds "})
      QVERIFY2(metrics.body.find(family) != std::string::npos, family);
    QProcess promtool;
    promtool.start(QStringLiteral(VELMORA_PROMTOOL), {"check", "metrics"});
    promtool.write(QByteArray::fromStdString(metrics.body));
    promtool.closeWriteChannel();
    QVERIFY(promtool.waitForFinished(10000));
    QVERIFY2(promtool.exitCode() == 0, promtool.readAll().constData());
  }

  // Down within three polls and its temperatures gone; up again with readings once it answers.
  void silentDevice_goesDownAndComesBack() {
    const QString mac = SimulatedDevices().last();
    const QString address = SimulatedAddress(mac);
    const QString up = QString("velmora_device_up{mac=\"%1\"}").arg(mac);
    const QString temperatures = QString("velmora_temperature_celsius{mac=\"%1\"}").arg(mac);
    QCOMPARE(Query(temperatures).size(), 2);

    const double missesBefore = Sample(Scrape(), "velmora_poll_misses_total", mac).toDouble();
    Silence(address, true);
    // The exporter itself, watched closely: the scrape where it first reports up 0 counts exactly
    // three more misses and holds no temperature of the device.
    QElapsedTimer clock;
    clock.start();
    std::string exposition = Scrape();
    while (Sample(exposition, "velmora_device_up", mac) != "0" && clock.elapsed() < 15000) {
      QTest::qWait(100);
      exposition = Scrape();
    }
    QCOMPARE(Sample(exposition, "velmora_device_up", mac), QString("0"));
    QCOMPARE(Sample(exposition, "velmora_poll_misses_total", mac).toDouble() - missesBefore, 3.0);
    QCOMPARE(Sample(exposition, "velmora_temperature_celsius", mac), QString());

    const auto isDown = [](const QJsonArray& r) { return r.size() == 1 && Value(r.at(0).toObject()) == 0; };
    QVERIFY2(isDown(WaitFor(up, isDown, 15000)), "up did not fall to 0 in Prometheus");
    QCOMPARE(Query(temperatures).size(), 0);
    const QJsonArray others = Query("velmora_device_up == 1");
    QCOMPARE(others.size(), SimulatedDevices().size() - 1);

    Silence(address, false);
    const auto isUp = [](const QJsonArray& r) { return r.size() == 1 && Value(r.at(0).toObject()) == 1; };
    QVERIFY2(isUp(WaitFor(up, isUp, 15000)), "up did not return to 1");
    QCOMPARE(WaitFor(temperatures, Count(2)).size(), 2);
  }
};

QTEST_GUILESS_MAIN(TExporterPrometheusTest)
#include "tst_exporter_prometheus.moc"
