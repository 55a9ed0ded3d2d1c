// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli's exchange with one device where the network does what the simulator never does:
// replies that are odd or come from another host, destinations that cannot be sent to, and
// faults of this host: a host port that another program holds, an address it does not have, a
// port it may not bind. The simulator answers 700 ms late here (tests/CMakeLists.txt),
// so that the intruder's datagram comes first.
#include "net/UdpSocket.h"
#include "support/CliRun.h"
#include "support/Intruder.h"
#include "support/SimulatorLog.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QtTest>

namespace {

const QString kHeader = QStringLiteral("AA550000");
const QString kReading = kHeader + QStringLiteral("0902") + QStringLiteral("10011002");  // 17 and 33 °C
const QString kIntruder = QStringLiteral("192.168.77.66");

}  // namespace

class TCliExchangeTest : public QObject {
  Q_OBJECT

  TSimulatorLog Log;

 private slots:
  void initTestCase() {
    if (!Log.Available()) QSKIP("needs the test bed: see tests/CMakeLists.txt");
  }

  // The first datagram after a poll is its answer, whatever it holds; a record it cuts short is
  // named with the datagram's size.
  void pollAnswer_data() {
    QTest::addColumn<QString>("replies");  // what the intruder's device sends for each poll
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("reading") << kReading << 0 << "  sensor 0  17.0000 °C\n.*  sensor 1  33.0000 °C\n"
                             << "";
    QTest::newRow("cut short") << kHeader + "090210" << 0 << ""
                               << "velmora-cli: a reply of 7 bytes cuts a record short; that record is ignored\n";
    QTest::newRow("no reply first") << "0102," + kReading << 1 << "  no reply from the device within 500 ms\n"
                                    << "velmora-cli: the device answered none of the polls\n";
  }
  void pollAnswer() {
    QFETCH(QString, replies);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const auto device = StartScripted({}, replies, 5);
    const TRun run = RunCli({"watch", "--device", kIntruder, "--count", "1", "--timeout", "500"});
    QCOMPARE(run.Status, status);
    QCOMPARE(run.Err, err);
    if (out.isEmpty())
      QCOMPARE(run.Out, QString());
    else
      QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption).match(run.Out).hasMatch(),
               qPrintable(run.Out));
  }

  // A poll to the simulator is answered first from another host and port: that sender is the
  // device from then on, so the next poll goes there and not to the simulator.
  void answerFromAnotherHost_becomesTheDevice() {
    const auto before = Log.Lines().size();
    QProcess cli;
    cli.start(QStringLiteral(VELMORA_CLI), {"watch", "--device", "192.168.77.10", "--count", "2"});
    QCOMPARE(Log.WaitFor(before + 1).size(), before + 1);
    SendFromIntruder(kHeader + "0902AAAA1111", QStringLiteral("3334"));
    QVERIFY(cli.waitForFinished(5000));
    QCOMPARE(cli.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].endsWith("sensor 0  -85.3750 °C"), qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith("sensor 1  17.0625 °C"), qPrintable(lines[1]));
    QVERIFY2(lines[2].endsWith("no reply from the device within 1000 ms"), qPrintable(lines[2]));
    QTest::qWait(200);
    QCOMPARE(Log.Lines().size(), before + 1);
  }

  // Between a poll's answer and the next poll the host port is free, as the window's link leaves
  // it: another program (the window) may use it meanwhile.
  void hostPort_isFreeBetweenPolls() {
    QProcess cli;
    cli.start(QStringLiteral(VELMORA_CLI), {"watch", "--device", "192.168.77.10", "--count", "2", "--every", "3"});
    QVERIFY(QTest::qWaitFor([&] { return cli.canReadLine(); }, 3000));
    TUdpSocket other = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
    QVERIFY(QTest::qWaitFor([&] { return other.Bind({*ParseDottedAddress("192.168.77.2"), 2222}); }, 1000));
    other.Close();
    QVERIFY(cli.waitForFinished(6000));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).count(QStringLiteral("°C")), 4);
  }

  // A unicast to a broadcast address is refused by the system, as the window's link refuses
  // it: nothing leaves. (An address that does not parse is refused before, as a bad argument:
  // tst_cli, badArguments_exitTwoAndSendNothing.)
  void unicastThatWouldBroadcast_sendsNothing_data() {
    QTest::addColumn<QString>("device");
    QTest::newRow("directed broadcast") << "192.168.77.255";
  }
  void unicastThatWouldBroadcast_sendsNothing() {
    QFETCH(QString, device);
    const auto before = Log.Lines().size();
    const TRun run = RunCli({"set", "interval", "5", "--device", device, "--timeout", "300"});
    QCOMPARE(run.Status, 1);
    QCOMPARE(run.Err, QStringLiteral("velmora-cli: the device did not answer 'set interval' within 300 ms\n"));
    QTest::qWait(200);
    QCOMPARE(Log.Lines().mid(before), QStringList());
  }

  // A fault on this host is said as what it is, with status 1, and nothing is sent: the host
  // port held by another program (named), a local address this host does not have (its
  // addresses named), a port below 1024 without the privilege to bind it.
  void localFault_isSaidAndNothingIsSent_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");
    const QString taken = QStringLiteral("velmora-cli: UDP port 2222 on 192.168.77.2 is taken by process %1 (")
                              .arg(QCoreApplication::applicationPid());
    const QString foreign =
        QStringLiteral("velmora-cli: 192.168.77.3 is not an address of this host; its addresses are 192.168.77.2");
    const QString privileged = QStringLiteral(
        "velmora-cli: permission denied for UDP port 222 on 192.168.77.2: a port below 1024 needs root or the "
        "CAP_NET_BIND_SERVICE capability");
    const QList<QStringList> commands{{"find"},
                                      {"set", "interval", "5", "--device", "192.168.77.10"},
                                      {"apply", "--device", "192.168.77.10"},
                                      {"watch", "--device", "192.168.77.10", "--count", "1"},
                                      {"find", "--all"},
                                      {"watch", "--all", "--count", "1"},
                                      {"apply-plan", "PLAN"}};
    for (const QStringList& command : commands) {
      const QString name = command.mid(0, command.value(1).startsWith("--a") ? 2 : 1).join(' ');
      QTest::newRow(qPrintable(name + ": port taken")) << command << "taken" << taken;
      QTest::newRow(qPrintable(name + ": not this host's address")) << command << "foreign" << foreign;
      QTest::newRow(qPrintable(name + ": privileged port")) << command << "privileged" << privileged;
    }
  }
  void localFault_isSaidAndNothingIsSent() {
    QFETCH(QStringList, command);
    QFETCH(QString, fault);
    QFETCH(QString, said);
    QTemporaryFile plan;
    QVERIFY(plan.open());
    plan.write("mac,interval\n0A1B2C3D4E5F,5\n");
    plan.flush();
    command.replaceInStrings(QStringLiteral("PLAN"), plan.fileName());
    TUdpSocket holder = TUdpSocket::Open(TUdpSocket::TMode::Blocking);
    if (fault == "taken") QVERIFY(holder.Bind({*ParseDottedAddress("192.168.77.2"), 2222}));
    if (fault == "foreign")
      command << "--local"
              << "192.168.77.3";
    QString program = QStringLiteral(VELMORA_CLI);
    if (fault == "privileged") {
      // Root as well: without the capability in its bounding set, the port is out of its reach.
      command = QStringList{"--bounding-set", "-net_bind_service", program} + command + QStringList{"--port", "222"};
      program = QStringLiteral("setpriv");
    }
    const auto before = Log.Lines().size();
    QProcess cli;
    cli.start(program, command);
    QVERIFY(cli.waitForFinished(10000));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 1);
    QVERIFY2(err.startsWith(said), qPrintable(err));
    QCOMPARE(err.count('\n'), 1);
    QTest::qWait(200);
    QCOMPARE(Log.Lines().mid(before), QStringList());
  }
};

QTEST_MAIN(TCliExchangeTest)
#include "tst_cli_exchange.moc"
