// SPDX-License-Identifier: GPL-3.0-or-later
// The shipped alert rules and Alertmanager example end to end, inside the test bed: Debian's
// Prometheus scrapes velmora-exporter, evaluates velmora-alerts.yml and hands its alerts to
// Debian's Alertmanager, configured from alertmanager.yml, which posts them to a webhook this test
// serves. The copies differ from the shipped files only in their timings and the webhook's port.
// A device driven out of range gives one firing notification naming it, its location, the
// sensor, the bound and the reading, in time; back in range, one resolved; a device that falls
// silent in an excursion gives the down alert, and no false "resolved" for its excursion.
#include "support/FleetTestBed.h"
#include "support/HttpExchange.h"
#include "support/SimulatorControl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <functional>

namespace {

constexpr int kFleet = 4;
constexpr int kExporterPort = 19338;
constexpr int kPrometheusPort = 19091;
constexpr int kAlertmanagerPort = 19093;
constexpr int kWebhookPort = 15001;
// The pipeline's timings: the exporter polls every second, Prometheus scrapes and evaluates
// every second, Alertmanager sends a new group after a second and its changes after two.
constexpr int kPollSeconds = 1;
constexpr int kScrapeSeconds = 1;
constexpr int kEvaluationSeconds = 1;
constexpr int kGroupWaitSeconds = 1;
constexpr int kGroupIntervalSeconds = 2;
constexpr int kDelaySeconds = 5;  // the freezer's delay in the limits

bool InTestBed() { return InFleetTestBed(kFleet); }

const QByteArray kInventory = "mac,name,location\n027700000002,freezer,kitchen\n027700000003,boiler,cellar\n";
const QByteArray kLimits =
    "device,sensor,low,high,delay,deadband\n"
    "freezer,0,5,40,5s,0.5\n"
    "boiler,*,5,40,0,\n";

// A shipped file with some of its text replaced; each replacement must find its text.
QByteArray Derived(const QString& shipped, const std::vector<std::pair<QByteArray, QByteArray>>& replacements) {
  QFile file(shipped);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text = file.readAll();
  for (const auto& [from, to] : replacements) {
    if (!text.contains(from)) return {};
    text.replace(from, to);
  }
  return text;
}

// What Alertmanager posts: one notification, its status and the alerts it carries.
struct TNotification {
  qint64 AtMs = 0;
  QJsonObject Body;
};

// A webhook receiver: HTTP/1.1 POSTs with a Content-Length, each body kept, each answered 200.
class TWebhook : public QObject {
 public:
  bool Listen(int port) {
    connect(&Server, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = Server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Take(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
    return Server.listen(QHostAddress::LocalHost, quint16(port));
  }
  const std::vector<TNotification>& Received() const { return Got; }

 private:
  void Take(QTcpSocket* socket) {
    QByteArray& buffer = Buffers[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QRegularExpressionMatch length =
        QRegularExpression("(?i)\r\ncontent-length: *([0-9]+)").match(QString::fromLatin1(buffer.left(end)));
    const qsizetype size = length.hasMatch() ? length.captured(1).toLongLong() : 0;
    if (buffer.size() < end + 4 + size) return;
    Got.push_back({QDateTime::currentMSecsSinceEpoch(), QJsonDocument::fromJson(buffer.mid(end + 4, size)).object()});
    Buffers.remove(socket);
    socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
  }

  QTcpServer Server;
  QHash<QTcpSocket*, QByteArray> Buffers;
  std::vector<TNotification> Got;
};

// The alerts of one notification with this name and MAC, with the notification's time.
struct TAlert {
  qint64 AtMs = 0;
  QString Status;
  QJsonObject Labels, Annotations;
};
std::vector<TAlert> AlertsOf(const std::vector<TNotification>& notifications, const QString& name, const QString& mac) {
  std::vector<TAlert> alerts;
  for (const TNotification& n : notifications)
    for (const QJsonValue& value : n.Body["alerts"].toArray()) {
      const QJsonObject alert = value.toObject();
      const QJsonObject labels = alert["labels"].toObject();
      if (labels["alertname"].toString() == name && labels["mac"].toString() == mac)
        alerts.push_back({n.AtMs, alert["status"].toString(), labels, alert["annotations"].toObject()});
    }
  return alerts;
}
int Count(const std::vector<TAlert>& alerts, const QString& status) {
  return int(std::count_if(alerts.begin(), alerts.end(), [&](const TAlert& a) { return a.Status == status; }));
}

}  // namespace

class TExporterAlertmanagerTest : public QObject {
  Q_OBJECT

  QTemporaryDir Work;
  TSimulatorControl Simulator;
  TWebhook Webhook;
  QProcess Exporter, Prometheus, Alertmanager;

  QString Write(const QString& name, const QByteArray& text) { return WriteFile(Work, name, text); }
  void Start(QProcess& process, const QString& program, const QStringList& arguments, const QString& log) {
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(Work.filePath(log));
    process.start(program, arguments);
    QVERIFY2(process.waitForStarted(), qPrintable(program));
  }
  QString Log(const QString& name) {
    QFile file(Work.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(4000)) : QString();
  }
  // Polls until `done` holds for what the webhook received; false after the time-out.
  bool WaitFor(const std::function<bool(const std::vector<TNotification>&)>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done(Webhook.Received())) {
      if (clock.elapsed() > timeoutMs) return false;
      QTest::qWait(50);
    }
    return true;
  }
  int Query(const QString& promql) {
    const QString path = "/api/v1/query?query=" + QString::fromLatin1(QUrl::toPercentEncoding(promql));
    const THttpAnswer answer = HttpExchange(HttpRequest("GET", path.toStdString(), "HTTP/1.0"), kPrometheusPort);
    return int(QJsonDocument::fromJson(QByteArray::fromStdString(answer.body))
                   .object()["data"]
                   .toObject()["result"]
                   .toArray()
                   .size());
  }

 private slots:
  void initTestCase() {
    if (!InTestBed()) QSKIP("needs the test bed with a fleet of 4 (see tests/CMakeLists.txt)");
    QVERIFY(Simulator.Available());
    QCOMPARE(Simulator.Clear(), QString());
    QVERIFY(Webhook.Listen(kWebhookPort));
    const QString examples = QStringLiteral(VELMORA_PROMETHEUS_EXAMPLES);

    // The shipped rules with the down alert's two minutes made three seconds; the rest as shipped.
    const QString rules =
        Write("velmora-alerts.yml", Derived(examples + "/velmora-alerts.yml", {{"for: 2m", "for: 3s"}}));
    QVERIFY(!rules.isEmpty());
    const QString alertmanagerConfig = Write(
        "alertmanager.yml",
        Derived(
            examples + "/alertmanager.yml",
            {{"group_wait: 30s", QByteArray("group_wait: ") + QByteArray::number(kGroupWaitSeconds) + "s"},
             {"group_interval: 5m", QByteArray("group_interval: ") + QByteArray::number(kGroupIntervalSeconds) + "s"},
             {"http://127.0.0.1:5001/velmora",
              QByteArray("http://127.0.0.1:") + QByteArray::number(kWebhookPort) + "/velmora"}}));
    QVERIFY(!alertmanagerConfig.isEmpty());
    const QString prometheusConfig = Write("prometheus.yml", QString("global:\n"
                                                                     "  scrape_interval: %1s\n"
                                                                     "  evaluation_interval: %2s\n"
                                                                     "rule_files: [%3]\n"
                                                                     "alerting:\n"
                                                                     "  alertmanagers:\n"
                                                                     "    - static_configs:\n"
                                                                     "        - targets: ['127.0.0.1:%4']\n"
                                                                     "scrape_configs:\n"
                                                                     "  - job_name: velmora\n"
                                                                     "    static_configs:\n"
                                                                     "      - targets: ['127.0.0.1:%5']\n")
                                                                 .arg(kScrapeSeconds)
                                                                 .arg(kEvaluationSeconds)
                                                                 .arg(rules)
                                                                 .arg(kAlertmanagerPort)
                                                                 .arg(kExporterPort)
                                                                 .toUtf8());

    Start(Exporter, QStringLiteral(VELMORA_EXPORTER),
          {"--listen", QString("127.0.0.1:%1").arg(kExporterPort), "--local", qEnvironmentVariable("VELMORA_PC_IP"),
           "--every", QString::number(kPollSeconds), "--limits", Write("limits.csv", kLimits), "--inventory",
           Write("inventory.csv", kInventory)},
          "exporter.log");
    Start(Alertmanager, QStringLiteral(VELMORA_ALERTMANAGER),
          {"--config.file=" + alertmanagerConfig, "--storage.path=" + Work.filePath("alertmanager"),
           QString("--web.listen-address=127.0.0.1:%1").arg(kAlertmanagerPort),
           "--cluster.listen-address=", "--log.level=warn"},
          "alertmanager.log");
    Start(Prometheus, QStringLiteral(VELMORA_PROMETHEUS),
          {"--config.file=" + prometheusConfig, "--storage.tsdb.path=" + Work.filePath("data"),
           QString("--web.listen-address=127.0.0.1:%1").arg(kPrometheusPort), "--log.level=warn"},
          "prometheus.log");
    QElapsedTimer clock;
    clock.start();
    while (Query("velmora_temperature_limit_celsius{mac=\"027700000002\"}") != 2 && clock.elapsed() < 30000)
      QTest::qWait(250);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(Log("prometheus.log") + Log("exporter.log")));
    // Alertmanager answers, and has had nothing to send yet.
    QCOMPARE(HttpExchange(HttpRequest("GET", "/-/ready"), kAlertmanagerPort).status, 200);
    QVERIFY(Webhook.Received().empty());
  }
  void cleanupTestCase() {
    if (!InTestBed()) return;
    Simulator.Clear();
    for (QProcess* process : {&Prometheus, &Alertmanager, &Exporter}) {
      process->terminate();
      if (!process->waitForFinished(5000)) process->kill();
    }
  }

  void outOfRange_firesOnceInTime_andResolvesOnce() {
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Simulator.Set("027700000002 celsius 0 45\n"), QString());
    const qint64 outMs = QDateTime::currentMSecsSinceEpoch();
    // The delay, then at worst: the poll that reads past it, the scrape that takes it, two
    // evaluations, and Alertmanager's wait for more of a new group.
    const int boundMs =
        1000 * (kDelaySeconds + kPollSeconds + kScrapeSeconds + 2 * kEvaluationSeconds + kGroupWaitSeconds);
    const auto firing = [](const std::vector<TNotification>& n) {
      return Count(AlertsOf(n, "VelmoraExcursion", "027700000002"), "firing") > 0;
    };
    QVERIFY2(WaitFor(firing, boundMs + 2000), qPrintable(Log("alertmanager.log")));
    const std::vector<TAlert> fired = AlertsOf(Webhook.Received(), "VelmoraExcursion", "027700000002");
    const qint64 tookMs = fired.front().AtMs - outMs;
    QVERIFY2(tookMs >= kDelaySeconds * 1000, qPrintable(QString::number(tookMs)));
    QVERIFY2(tookMs <= boundMs, qPrintable(QString("%1 ms, bound %2 ms").arg(tookMs).arg(boundMs)));
    qInfo("the firing notification came %lld ms after the reading went out (bound %d ms)", tookMs, boundMs);
    const TAlert& alert = fired.front();
    QCOMPARE(alert.Labels["sensor"].toString(), QStringLiteral("0"));
    QCOMPARE(alert.Labels["bound"].toString(), QStringLiteral("high"));
    QCOMPARE(alert.Labels["name"].toString(), QStringLiteral("freezer"));
    QCOMPARE(alert.Labels["location"].toString(), QStringLiteral("kitchen"));
    QCOMPARE(alert.Annotations["summary"].toString(),
             QString::fromUtf8("freezer (kitchen): sensor 0 is above its high limit of 40 °C and reads 45 °C"));
    QVERIFY2(alert.Annotations["description"].toString().contains("at worst 45 °C (device 027700000002)"),
             qPrintable(alert.Annotations["description"].toString()));

    // It goes on out of range: no second notification of it.
    QTest::qWait(3 * kGroupIntervalSeconds * 1000);
    QCOMPARE(Count(AlertsOf(Webhook.Received(), "VelmoraExcursion", "027700000002"), "firing"), 1);

    QCOMPARE(Simulator.Clear(), QString());
    const auto resolved = [](const std::vector<TNotification>& n) {
      return Count(AlertsOf(n, "VelmoraExcursion", "027700000002"), "resolved") > 0;
    };
    QVERIFY(WaitFor(resolved, 15000));
    QTest::qWait(3 * kGroupIntervalSeconds * 1000);
    const std::vector<TAlert> all = AlertsOf(Webhook.Received(), "VelmoraExcursion", "027700000002");
    QCOMPARE(Count(all, "firing"), 1);
    QCOMPARE(Count(all, "resolved"), 1);
    QVERIFY(all.back().Status == "resolved");
  }

  void silentDevice_givesTheDownAlert_notAResolvedExcursion() {
    QCOMPARE(Simulator.Set("027700000003 celsius 1 45\n"), QString());
    const auto firing = [](const std::vector<TNotification>& n) {
      return Count(AlertsOf(n, "VelmoraExcursion", "027700000003"), "firing") > 0;
    };
    QVERIFY(WaitFor(firing, 15000));
    QCOMPARE(Simulator.Set("027700000003 celsius 1 45\n027700000003 silent\n"), QString());
    const auto down = [](const std::vector<TNotification>& n) {
      return Count(AlertsOf(n, "VelmoraDeviceDown", "027700000003"), "firing") > 0;
    };
    QVERIFY2(WaitFor(down, 20000), qPrintable(Log("prometheus.log")));
    const std::vector<TAlert> downs = AlertsOf(Webhook.Received(), "VelmoraDeviceDown", "027700000003");
    QCOMPARE(downs.front().Labels["name"].toString(), QStringLiteral("boiler"));
    QCOMPARE(downs.front().Labels["location"].toString(), QStringLiteral("cellar"));
    // Silent for many group intervals more: its excursion is never said to have ended.
    QTest::qWait(5 * kGroupIntervalSeconds * 1000);
    const std::vector<TAlert> excursion = AlertsOf(Webhook.Received(), "VelmoraExcursion", "027700000003");
    QCOMPARE(Count(excursion, "resolved"), 0);
    QCOMPARE(Count(excursion, "firing"), 1);
    QCOMPARE(Query("ALERTS{alertname=\"VelmoraExcursion\",mac=\"027700000003\",alertstate=\"firing\"}"), 1);
  }
};

QTEST_GUILESS_MAIN(TExporterAlertmanagerTest)
#include "tst_exporter_alertmanager.moc"
