// SPDX-License-Identifier: GPL-3.0-or-later
// velmora-cli as a script would run it, against the simulator across the test bed's network:
// its exit status, what it prints, and the frames that reach the device.
#include "app/MainForm.h"
#include "support/CliRun.h"
#include "support/Discovery.h"
#include "support/FormHolder.h"
#include "support/SimulatorLog.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>

namespace {

// Sender field of every expected simulator log line: the address and port this host sends from, as
// the simulator logs it.
const QString kFromPc = QStringLiteral("192.168.77.2:2222");
// The simulator's address, logged as the destination of unicast frames and used to restore its
// network settings after the move test.
const QString kDevice = QStringLiteral("192.168.77.10");

}  // namespace

// Every case talks to the one running simulator, so a case that changes the device's settings has
// to put them back, and the first case relies on the start-up settings still being in place.
class TCliTest : public QObject, TFormHolder {
  Q_OBJECT

  TSimulatorLog Log;

  // The frame line that the simulator logged for what `act` sent last.
  QString LastFrame(const std::function<void()>& act) {
    // Counting before `act` runs lets WaitFor wait for exactly one line more than were there. A
    // line that arrived earlier cannot be taken for this action's frame.
    const auto before = Log.Lines().size();
    act();
    const QStringList lines = Log.WaitFor(before + 1);
    // When no new line arrives in time, the result is an empty string. The comparison then fails
    // and shows the difference instead of passing on a stale line; if several lines arrived, the
    // newest is taken.
    return lines.size() > before ? lines.last() : QString();
  }

  // The dotted text must have at least four dot-separated parts, because each of the four fields
  // is filled by index. The data rows pass only full addresses here.
  void SetRow(const std::array<QLineEdit*, 4>& row, const QString& dotted) {
    const QStringList parts = dotted.split('.');
    for (int i = 0; i < 4; ++i) row[i]->setText(parts[i]);
  }

 private slots:
  void initTestCase() {
    // Without the simulator's log there is nothing to compare against, so the whole test is
    // skipped rather than failed.
    if (!Log.Available()) QSKIP("needs the test bed: tools/testbed.sh -- tst_cli");
  }
  // The form is dropped after every test function and data row, so each row of
  // set_sendsTheButtonsFrame builds a fresh window.
  void cleanup() { DropForm(); }

  // First, while the simulator still holds its start-up settings.
  void findJson_printsTheDevicesConfigurationExactly() {
    const auto before = Log.Lines().size();
    const TRun run = RunCli({"find", "--json"});
    QCOMPARE(run.Status, 0);
    const QJsonObject expected{
        {"address", "192.168.77.10"},
        {"gateway", "192.168.77.1"},
        {"mask", "255.255.255.0"},
        {"dns", "192.168.77.1"},
        {"dhcp", false},
        {"mac", "0A1B2C3D4E5F"},
        {"host_port", 2222},
        {"server_name", "collector.lan"},
        {"server_port", 8283},
        {"interval", 1},
        {"firmware", "1.05"},
        {"answered_by", "192.168.77.10"},
    };
    // The whole object is compared, so an extra, missing or differently typed key fails the case.
    QCOMPARE(QJsonDocument::fromJson(run.Out.toUtf8()).object(), expected);
    // One newline means the JSON is printed on a single line.
    QCOMPARE(run.Out.count('\n'), 1);
    // Log lines read "frame sender destination". Only the discovery frame may have reached the
    // simulator, sent from kFromPc to 255.255.255.255.
    QCOMPARE(Log.Lines().mid(before), QStringList{QStringLiteral("EEBB08 %1 255.255.255.255").arg(kFromPc)});
  }

  void findText_showsTheFieldsAsTheWindowDoes() {
    const TRun run = RunCli({"find", "--local", "192.168.77.2", "--timeout", "2000"});
    QCOMPARE(run.Status, 0);
    // On failure, the whole output is printed as the message.
    QVERIFY2(
        run.Out.contains(QRegularExpression("^address: +192\\.168\\.77\\.10$", QRegularExpression::MultilineOption)),
        qPrintable(run.Out));
    QVERIFY(run.Out.contains(QRegularExpression("^dhcp: +off$", QRegularExpression::MultilineOption)));
    QVERIFY(run.Out.contains(QRegularExpression("^firmware: +1\\.05$", QRegularExpression::MultilineOption)));
  }

  // The command line and the window's button, given the same values, send the same datagram.
  void set_sendsTheButtonsFrame_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("frame");
    // Each row holds the CLI arguments, the object name of the window button that sends the same
    // setting, and the hex frame both must produce.
    QTest::newRow("network") << QStringList{"set", "network", "192.168.77.10", "192.168.77.1", "255.255.255.0"}
                             << "btNetwork"
                             << "EEBB01C0A84D0AC0A84D01FFFFFF00";
    QTest::newRow("host port") << QStringList{"set", "host-port", "2222"} << "btHostPort"
                               << "EEBB02AE08";
    QTest::newRow("server address") << QStringList{"set", "server", "10.0.0.5", "8283"} << "btServerName"
                                    << "EEBB03020A0000055B20";
    QTest::newRow("server name") << QStringList{"set", "server", "abc", "8283"} << "btServerName"
                                 << "EEBB0301036162635B20";
    // --name makes a dotted address go out as a name: this row and the "server address" row carry
    // the same address text but expect different frames.
    QTest::newRow("address as a name") << QStringList{"set", "server", "--name", "10.0.0.5", "8283"} << "btServerName"
                                       << "EEBB03010831302E302E302E355B20";
    QTest::newRow("mac") << QStringList{"set", "mac", "02A1B2C3D4E5"} << "btMAC"
                         << "EEBB0402A1B2C3D4E5";
    QTest::newRow("interval") << QStringList{"set", "interval", "60"} << "btTime"
                              << "EEBB053C";
    QTest::newRow("apply") << QStringList{"apply"} << "btApply"
                           << "EEBB06";
  }
  void set_sendsTheButtonsFrame() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, button);
    QFETCH(QString, frame);
    const QString expected = QStringLiteral("%1 %2 %3").arg(frame, kFromPc, kDevice);

    TRun run;
    // `run` is assigned inside the lambda so its status and output can be checked after LastFrame
    // returns.
    const QString fromCli = LastFrame([&] { run = RunCli(arguments); });
    QCOMPARE(run.Status, 0);
    // A non-empty output shows the CLI printed the device's answer instead of finishing silently.
    QVERIFY2(!run.Out.isEmpty(), "the device's answer is printed");
    QCOMPARE(fromCli, expected);

    MakeForm();
    // The window is pointed at the simulator by discovery first. The row stops here if discovery
    // fails.
    QVERIFY(DiscoverSimulator(*Form));
    const QStringList& v = arguments;
    // The setting's values sit at fixed argument positions. For network, v[2] is the address, v[3]
    // the gateway and v[4] the mask.
    if (button == "btNetwork") {
      SetRow(Form->meDevIP, v[2]);
      SetRow(Form->meGw, v[3]);
      SetRow(Form->meMask, v[4]);
    } else if (button == "btHostPort") {
      Form->mePort->setText(v[2]);
    } else if (button == "btServerName") {
      // The literal "abc" is matched here, so a new name row with another name must be added to
      // this check as well.
      const bool byName = v[2] == "--name" || v[2] == "abc";
      (byName ? Form->rbServerName : Form->rbServerIP)->setChecked(true);
      // The name is the second-to-last argument: v[3] for the --name row and v[2] for the "abc"
      // row.
      if (byName)
        Form->meServerName->setText(v[v.size() - 2]);
      else
        SetRow(Form->meServerIP, v[2]);
      // The server port is the last argument in every server row.
      Form->meServerPort->setText(v.last());
    } else if (button == "btMAC") {
      Form->meMAC->setText(v[2]);
    } else if (button == "btTime") {
      // The interval is typed into the combo box's edit text, not picked from its list.
      Form->cbTime->setEditText(v[2]);
    }
    // The apply row sets no fields and only clicks btApply.
    const QString fromWindow = LastFrame([&] { Form->findChild<QPushButton*>(button)->click(); });
    // Whole log lines are compared, so the window must also send from the same address and port as
    // the CLI.
    QCOMPARE(fromWindow, fromCli);
  }

  void badArguments_exitTwoAndSendNothing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    // Each row gives the arguments and a text that the error output must contain.
    QTest::newRow("short mac") << QStringList{"set", "mac", "0A1B2C"} << "0A1B2C";
    QTest::newRow("port above 65535") << QStringList{"set", "host-port", "70000"} << "70000";
    QTest::newRow("octet above 255") << QStringList{"set", "network", "192.168.77.300", "192.168.77.1", "255.255.255.0"}
                                     << "300";
    QTest::newRow("address with three parts")
        << QStringList{"set", "network", "192.168.77", "192.168.77.1", "255.0.0.0"} << "192.168.77";
    // A 90-character name; the error must state its length, 90.
    QTest::newRow("name over 89 characters") << QStringList{"set", "server", QString(90, 'n'), "80"} << "90";
    QTest::newRow("interval above 255") << QStringList{"set", "interval", "256"} << "256";
    QTest::newRow("server port not a number") << QStringList{"set", "server", "abc", "http"} << "http";
    QTest::newRow("missing value") << QStringList{"set", "server", "abc"} << "server";
    QTest::newRow("unknown setting") << QStringList{"set", "colour", "red"} << "colour";
    QTest::newRow("unknown command") << QStringList{"reboot"} << "reboot";
    QTest::newRow("option of another command") << QStringList{"find", "--csv"} << "--csv";
    QTest::newRow("timeout not a number") << QStringList{"find", "--timeout", "soon"} << "soon";
    QTest::newRow("bad device address") << QStringList{"apply", "--device", "10.0.0.256"} << "10.0.0.256";
    // The sign and the leading zero are rejected even though each address would otherwise read as
    // 192.168.77.10.
    QTest::newRow("device address with a sign")
        << QStringList{"set", "interval", "5", "--device", "192.168.77.+10"} << "192.168.77.+10";
    QTest::newRow("device address with a leading zero")
        << QStringList{"set", "interval", "5", "--device", "192.168.77.010"} << "192.168.77.010";
    // A zero count is named by its option, not by its value.
    QTest::newRow("count of zero") << QStringList{"watch", "--count", "0"} << "--count";
    QTest::newRow("gateway outside the subnet")
        << QStringList{"set", "network", "192.168.77.10", "10.0.0.1", "255.255.255.0"} << "10.0.0.1 lies outside";
    QTest::newRow("mask with a hole") << QStringList{"set", "network", "192.168.77.10", "192.168.77.1", "255.0.255.0"}
                                      << "255.0.255.0 is not a usable subnet mask";
    QTest::newRow("broadcast address") << QStringList{"set", "network", "192.168.77.255", "192.168.77.1",
                                                      "255.255.255.0"}
                                       << "192.168.77.255 is the broadcast address";
    QTest::newRow("this host's address") << QStringList{"set", "network", "192.168.77.2", "192.168.77.1",
                                                        "255.255.255.0"}
                                         << "192.168.77.2 is an address of this host";
    QTest::newRow("octet names its field")
        << QStringList{"set", "network", "192.168.77.10", "192.168.77.1", "255.255.255.300"}
        << "'300' is not a valid octet of the mask";
  }
  // A bad argument must give exit status 2, an error naming the bad part, empty standard output
  // and no frame at the simulator.
  void badArguments_exitTwoAndSendNothing() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const auto before = Log.Lines().size();
    const TRun run = RunCli(arguments);
    QCOMPARE(run.Status, 2);
    QVERIFY2(run.Err.contains(named), qPrintable(run.Err));
    QVERIFY(run.Out.isEmpty());
    // This pause lets a frame that arrives late be logged before the count is compared.
    QTest::qWait(100);
    QCOMPARE(Log.Lines().size(), before);
  }

  void watchCsv_printsOneRowPerSensorAndPollWithRisingTimes() {
    const TRun run = RunCli({"watch", "--csv", "--count", "5"});
    QCOMPARE(run.Status, 0);
    QStringList lines = run.Out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.takeFirst(), QStringLiteral("time,sensor,celsius,status"));
    // Five polls with two sensors each give ten rows after the header.
    QCOMPARE(lines.size(), 10);  // the simulator reports two sensors
    QDateTime previous;
    for (int i = 0; i < lines.size(); ++i) {
      const QStringList cells = lines[i].split(',');
      QCOMPARE(cells.size(), 4);
      const QDateTime at = QDateTime::fromString(cells[0], Qt::ISODateWithMs);
      QVERIFY2(at.isValid(), qPrintable(cells[0]));
      // Rows come in pairs, one per sensor per poll. Only the first row of each pair is compared,
      // so the polls' times must rise strictly while both rows of one poll may share a time.
      if (i % 2 == 0) {
        if (previous.isValid()) QVERIFY(at > previous);
        previous = at;
      }
      // The sensor column alternates 0, 1, 0, 1 in row order.
      QCOMPARE(cells[1], QString::number(i % 2));
      // Celsius has exactly four decimals, with an optional minus sign.
      QVERIFY(QRegularExpression("^-?\\d+\\.\\d{4}$").match(cells[2]).hasMatch());
      QCOMPARE(cells[3], QStringLiteral("ok"));
    }
  }

  void noDevice_isExitOneWithMissedPollsSaid() {
    TRun run = RunCli({"set", "interval", "5", "--device", "192.168.77.99", "--timeout", "300"});
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains("did not answer"), qPrintable(run.Err));

    run = RunCli({"watch", "--device", "192.168.77.99", "--count", "2", "--timeout", "200"});
    QCOMPARE(run.Status, 1);
    // --count 2 gives two missed polls, each reported on standard output with the 200 ms timeout.
    QCOMPARE(run.Out.count("no reply from the device within 200 ms"), 2);

    // Nothing says that Save&Reboot even reached a device there.
    run = RunCli({"apply", "--device", "192.168.77.99", "--timeout", "300"});
    QCOMPARE(run.Status, 1);
    // The whole error line is compared, including its trailing newline.
    QCOMPARE(run.Err, QStringLiteral("velmora-cli: no answer within 300 ms of Save&Reboot: nothing confirms that the "
                                     "device received it\n"));
  }

  // On a host without a 192.168.x.x address, the command line sends from the address a broadcast
  // leaves by, or from the only one there is, and says so. Two namespaces of this test's own: the
  // host with its addresses, and a simulated device at 10.9.0.10.
  void defaultLocalAddress_withoutA192168Address_data() {
    QTest::addColumn<QStringList>("setup");  // ip commands in the host's namespace, HOST for it, IF for its interface
    QTest::addColumn<QString>("said");
    QTest::newRow("its only address")
        << QStringList{}
        << "velmora-cli: this host has no 192.168.x.x address; sending from 10.9.0.2, its only address "
           "(give --local to choose another)\n";
    QTest::newRow("the address a broadcast leaves by")
        << QStringList{"address add 10.8.0.2/24 dev IF", "route add default via 10.9.0.1 dev IF onlink"}
        << "velmora-cli: this host has no 192.168.x.x address; sending from 10.9.0.2, the address a broadcast "
           "leaves by (give --local to choose another)\n";
  }
  void defaultLocalAddress_withoutA192168Address() {
    QFETCH(QStringList, setup);
    QFETCH(QString, said);
    // The process id keeps the namespace names apart from those of another run of this test.
    const QString id = QString::number(QCoreApplication::applicationPid());
    const QString host = "vclh" + id, device = "vcld" + id;
    // Runs `ip`, splitting on single spaces without quoting, and returns its exit code. No
    // argument may contain a space.
    const auto ip = [](const QString& words) { return QProcess::execute("ip", words.split(' ')); };
    ip("netns add " + host);
    ip("netns add " + device);
    // The guard deletes both namespaces when the function returns, including after a failed
    // comparison.
    const auto removed = qScopeGuard([&] {
      ip("netns del " + host);
      ip("netns del " + device);
    });
    // The veth pair puts interface host+"a" in the host namespace and device+"b" in the device
    // namespace.
    QCOMPARE(ip(QStringLiteral("link add %1a netns %1 type veth peer name %2b netns %2").arg(host, device)), 0);
    // "IF" becomes the interface name; for host vclh1234 the commands name vclh1234a.
    for (const QString& command :
         QStringList{"address add 10.9.0.2/24 dev IF", "link set IF up", "link set lo up"} + setup)
      QCOMPARE(ip("-n " + host + ' ' + QString(command).replace("IF", host + 'a')), 0);
    for (const QString& command : QStringList{"address add 10.9.0.10/24 dev IF", "link set IF up", "link set lo up"})
      QCOMPARE(ip("-n " + device + ' ' + QString(command).replace("IF", device + 'b')), 0);
    QProcess simulator;
    simulator.start("ip", {"netns", "exec", device, VELMORA_DEVICE});
    // The simulator's first output marks it as ready before the CLI broadcasts.
    QVERIFY(simulator.waitForReadyRead(5000));  // "listening"

    QProcess cli;
    // No --local is given, so the CLI has to choose a sending address itself.
    cli.start("ip", {"netns", "exec", host, VELMORA_CLI, "find", "--json", "--timeout", "2000"});
    QVERIFY(cli.waitForFinished(10000));
    // The simulator is stopped before any comparison can return early.
    simulator.kill();
    simulator.waitForFinished();
    QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), said);
    QCOMPARE(cli.exitCode(), 0);
    const QJsonObject found = QJsonDocument::fromJson(cli.readAllStandardOutput()).object();
    // The answer must come from the simulated device inside the second namespace.
    QCOMPARE(found["answered_by"].toString(), QStringLiteral("10.9.0.10"));
  }

  void watch_endsCleanlyOnCtrlC() {
    QProcess cli;
    // Without --count the watch runs until it is signalled; --every 1 polls each second.
    cli.start(QStringLiteral(VELMORA_CLI), {"watch", "--every", "1"});
    // Waiting for a first line makes the signal arrive during the watch, not during start-up.
    QVERIFY(QTest::qWaitFor([&] { return cli.canReadLine(); }, 5000));
    ::kill(static_cast<pid_t>(cli.processId()), SIGINT);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(cli.waitForFinished(3000));
    // The CLI must end within 1500 ms of the signal.
    QVERIFY(clock.elapsed() < 1500);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    // A trailing newline shows that the last line was printed complete.
    QVERIFY(cli.readAllStandardOutput().endsWith('\n'));
  }

  // A MAC is read in every spelling the inventory takes.
  void setMac_takesPairsJoinedByColonsOrDashes() {
    // Both spellings must give the same frame as the plain "02A1B2C3D4E5" row of
    // set_sendsTheButtonsFrame.
    for (const char* mac : {"02:A1:B2:C3:D4:E5", "02-a1-b2-c3-d4-e5"}) {
      TRun run;
      const QString frame = LastFrame([&] { run = RunCli({"set", "mac", mac}); });
      QCOMPARE(run.Status, 0);
      QCOMPARE(frame, QStringLiteral("EEBB0402A1B2C3D4E5 %1 %2").arg(kFromPc, kDevice));
    }
  }

  // A new address where this host hears nothing needs --allow-move; without it only the
  // discovery that found the device has left.
  void setNetwork_outsideEverySubnetThatReachesTheDevice_needsAllowMove() {
    const QStringList move{"set", "network", "10.99.0.10", "10.99.0.1", "255.255.255.0"};
    const auto before = Log.Lines().size();
    const TRun refused = RunCli(move);
    QCOMPARE(refused.Status, 2);
    QVERIFY2(refused.Err.contains("10.99.0.10 lies outside") && refused.Err.contains("--allow-move"),
             qPrintable(refused.Err));
    QTest::qWait(100);
    const QStringList sent = Log.Lines().mid(before);
    // Only the discovery frame may have been sent before the refusal.
    QCOMPARE(sent.size(), 1);
    QVERIFY2(sent[0].startsWith("EEBB08 "), qPrintable(sent[0]));

    TRun allowed;
    const QString frame = LastFrame([&] { allowed = RunCli(move + QStringList{"--allow-move"}); });
    QCOMPARE(allowed.Status, 0);
    // The frame is followed by a space, then the sender and the destination.
    QVERIFY2(frame.startsWith("EEBB010A63000A0A630001FFFFFF00 "), qPrintable(frame));
    QVERIFY2(allowed.Err.contains("warning: address: 10.99.0.10 lies outside"), qPrintable(allowed.Err));
    // Back to the address it has, before anything stores the move.
    QCOMPARE(RunCli({"set", "network", kDevice, "192.168.77.1", "255.255.255.0"}).Status, 0);
  }

  void help_forEveryCommand_data() {
    QTest::addColumn<QStringList>("arguments");
    // One row per command, each asking for that command's help.
    for (const char* command : {"find", "set", "apply", "watch", "verify", "report", "ack"})
      QTest::newRow(command) << QStringList{command, "--help"};
    QTest::newRow("overview") << QStringList{"--help"};
  }
  void help_forEveryCommand() {
    QFETCH(QStringList, arguments);
    const auto before = Log.Lines().size();
    const TRun run = RunCli(arguments);
    QCOMPARE(run.Status, 0);
    // The usage line names the command, or COMMAND for the overview.
    QVERIFY(run.Out.startsWith("Usage: velmora-cli " + (arguments.size() > 1 ? arguments[0] : QString("COMMAND"))));
    // Help must send nothing to the device.
    QCOMPARE(Log.Lines().size(), before);
  }
};

QTEST_MAIN(TCliTest)
#include "tst_cli.moc"
