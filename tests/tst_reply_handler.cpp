// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReplyHandler.h"
#include "support/Hex.h"
#include "support/RecordingView.h"

#include <QtTest>

#include <arpa/inet.h>

// Drives ReplyHandler against a TLinkExchange filled as the receiving side would leave it, plus a
// TRecordingView that records each call. All window state is checked through that view.
class TReplyHandlerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<TLinkExchange> Owned = std::make_unique<TLinkExchange>();
  TLinkExchange& Exchange() { return *Owned; }
  TRecordingView View;

  // A datagram as the worker leaves it for the handler: in the buffer, with its length and sender.
  void Receive(const QString& hex, const char* sender = "192.168.1.10") {
    const QByteArray bytes = FromHex(hex);
    Exchange().ReplyBuffer.fill(0);
    std::copy(bytes.begin(), bytes.end(), Exchange().ReplyBuffer.begin());
    Exchange().ReplyLength = static_cast<std::int32_t>(bytes.size());
    Exchange().DeviceAddress.sin_addr.s_addr = inet_addr(sender);
  }
  // The view serves both as the window and as the temperature sink; errorInTemperatureRecord
  // passes a throwing sink as the second argument instead.
  void Run() { ReplyHandler(Exchange(), View, View); }
  QString T(TControl c) const { return View.Text(c); }
  QStringList Octets(const TOctetRow& row) const {
    QStringList texts;
    for (const TControl c : row) texts << T(c);
    return texts;
  }
  // True only if every setting button is enabled, the timer is enabled, and cbEnableFields was
  // explicitly set disabled. A control never touched counts as not enabled.
  bool ButtonsEnabled() const {
    for (const TControl b : kSettingButtons)
      if (!View.Enabled.count(b) || !View.Enabled.at(b)) return false;
    return View.TimerEnabled && View.Enabled.count(TControl::cbEnableFields) &&
           !View.Enabled.at(TControl::cbEnableFields);
  }

 private slots:
  // A fresh exchange and view before each test function and each data row, so counts such as
  // TimerEnableCalls and SetTextCalls start from zero.
  void init() {
    Owned = std::make_unique<TLinkExchange>();
    View = TRecordingView();
  }

  // ReplyLength 0 or -1 means there is no datagram to decode. SentCount picks the log line: a
  // positive count gives a byte count, -1 the send error, and 0 no line at all.
  void nothingReceived_onlyTheSendIsReported_data() {
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<int>("sentCount");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("before any datagram, 5 bytes sent") << 0 << 5 << "5 bytes have been sent to device";
    QTest::newRow("after a time-out, 3 bytes sent") << -1 << 3 << "3 bytes have been sent to device";
    QTest::newRow("failed send") << 0 << -1 << "Send bytes error";
    QTest::newRow("no socket") << 0 << 0 << "";
  }
  void nothingReceived_onlyTheSendIsReported() {
    QFETCH(int, replyLength);
    QFETCH(int, sentCount);
    QFETCH(QString, logLine);
    Exchange().ReplyLength = replyLength;
    Exchange().SentCount = sentCount;
    Exchange().CommandLength = 9;
    Run();
    QVERIFY(View.Panels.empty());
    QCOMPARE(View.SetTextCalls, 0);
    QCOMPARE(View.Lines[TControl::mLog], logLine.isEmpty() ? QStringList{} : QStringList{logLine});
    // CommandLength 9 survives only when SentCount is 0. Any reported send, even a failed one,
    // clears it, and SentCount is zeroed in every row.
    QCOMPARE(int(Exchange().CommandLength), sentCount == 0 ? 9 : 0);
    QCOMPARE(Exchange().SentCount, 0);
  }

  // The interval record 0A gives 10 in cbTime and 10 × 60000 = 600000 ms on the timer. The
  // firmware bytes 31 2E 30 35 land in panel 1 as FW:1.05.
  void exampleReply_fillsTheWindow() {
    Receive("AA 55 00 00 01 C0 A8 01 0A C0 A8 01 01 FF FF FF 00 0A 00 00 01 AE 05 0A 07 31 2E 30 35");
    Run();
    QCOMPARE(View.Panels[0], QStringLiteral("Connected: 192.168.1.10"));
    QCOMPARE(Exchange().DeviceIpText, QStringLiteral("192.168.1.10"));
    QCOMPARE(Octets(kDeviceIpRow), (QStringList{"192", "168", "1", "10"}));
    QCOMPARE(Octets(kGatewayRow), (QStringList{"192", "168", "1", "1"}));
    QCOMPARE(Octets(kMaskRow), (QStringList{"255", "255", "255", "0"}));
    QCOMPARE(T(TControl::meDNS), QStringLiteral("10.0.0.1"));
    QVERIFY(View.Checked(TControl::cbDHCP));
    QCOMPARE(View.TimerInterval, 600000);
    QCOMPARE(T(TControl::cbTime), QStringLiteral("10"));
    QCOMPARE(View.Panels[1], QStringLiteral("FW:1.05"));
    QCOMPARE(View.TimerEnableCalls, 3);  // records 1, 5 and 7
    QVERIFY(ButtonsEnabled());
    QVERIFY(View.Lines[TControl::mLog].isEmpty());
  }

  void dhcpFlag_onlyAEChecksTheBox_data() {
    QTest::addColumn<QString>("flag");
    QTest::addColumn<bool>("checked");
    QTest::newRow("AE") << "AE" << true;
    QTest::newRow("AF") << "AF" << false;
    QTest::newRow("01") << "01" << false;
    QTest::newRow("00") << "00" << false;
  }
  void dhcpFlag_onlyAEChecksTheBox() {
    QFETCH(QString, flag);
    QFETCH(bool, checked);
    // The box is first set to the opposite value, so each row proves the handler writes it, both
    // to checked and to unchecked.
    View.Checks[TControl::cbDHCP] = !checked;
    Receive("AA 55 00 00 01 C0 A8 01 0A C0 A8 01 01 FF FF FF 00 0A 00 00 01" + flag);
    Run();
    QCOMPARE(View.Checked(TControl::cbDHCP), checked);
  }

  // Text keys are matched to controls through ControlName, rb keys check a radio button, and
  // panel1 is the second status panel. Controls not named in a row are not checked at all.
  void records_setTheirFields_data() {
    QTest::addColumn<QString>("records");
    QTest::addColumn<QString>("expected");  // control=text;... ; "timer=" for the interval
    QTest::newRow("host port") << "02 AE 08"
                               << "mePort=2222";
    // The server's interval 05 fills cbTime only, and the timer stays at 10000. An interval
    // record, by contrast, sets the timer to minutes × 60000.
    QTest::newRow("server by name")
        << "03 01 03 5B 20 61 62 63 05 AE 08"
        << "rbServerName=1;meServerPort=8283;meServerName=abc;cbTime=5;mePort=2222;timer=10000";
    QTest::newRow("server by address") << "03 02 00 5B 20 C0 A8 01 0A 0A AE 08"
                                       << "rbServerIP=1;meServerPort=8283;meServerIP1=192;meServerIP2=168;meServerIP3="
                                          "1;meServerIP4=10;cbTime=10;mePort=2222";
    // Kind 00 is read as an address, as is every kind but 01 in these rows. The length byte 07 is
    // then not used; port 01 00 is 1 and host port 02 00 is 2.
    QTest::newRow("server kind 0 is an address")
        << "03 00 07 01 00 0A 00 00 05 01 02 00"
        << "rbServerIP=1;meServerIP1=10;meServerIP4=5;meServerPort=1;cbTime=1;mePort=2";
    QTest::newRow("server kind 5 is an address") << "03 05 00 01 00 0A 00 00 05 01 02 00"
                                                 << "rbServerIP=1;meServerIP1=10";
    // Name bytes 61 00 63 show 'a', yet all three are skipped, so 05 is still read as the
    // interval.
    QTest::newRow("server name cut at a zero") << "03 01 03 5B 20 61 00 63 05 AE 08"
                                               << "meServerName=a;cbTime=5";
    QTest::newRow("empty server name") << "03 01 00 5B 20 05 AE 08"
                                       << "meServerName=;cbTime=5;mePort=2222";
    QTest::newRow("mac") << "04 12 34 56 78 9A BC"
                         << "meMAC=123456789ABC";
    QTest::newRow("mac keeps two digits a byte") << "04 0A 0B 0C 0D 0E 0F"
                                                 << "meMAC=0A0B0C0D0E0F";
    QTest::newRow("interval 0 stops polling") << "05 00"
                                              << "cbTime=0;timer=0";
    // 255 minutes × 60000 = 15300000 ms, which still fits the int the timer is compared with.
    QTest::newRow("interval 255") << "05 FF"
                                  << "cbTime=255;timer=15300000";
    QTest::newRow("interval cut short reads zero") << "05"
                                                   << "cbTime=0;timer=0";
    // The firmware record takes four fixed bytes as text, so 01 02 03 04 become characters and the
    // 02 AE 08 after them is read as the next record.
    QTest::newRow("firmware bytes are text, not records")
        << "07 01 02 03 04 02 AE 08" << QStringLiteral("panel1=FW:\u0001\u0002\u0003\u0004;mePort=2222");
    QTest::newRow("firmware cut at a zero") << "07 31 00 35 35"
                                            << "panel1=FW:1";
    // Two host-port records, 1 and then 2: the later value wins.
    QTest::newRow("a later record overwrites an earlier one") << "02 01 00 02 02 00"
                                                              << "mePort=2";
    QTest::newRow("network record cut short reads zeros")
        << "01 C0 A8"
        << "meDevIP1=192;meDevIP2=168;meDevIP3=0;meGw1=0;meDNS=0.0.0.0";
  }
  // Each item is split at its first '=' only, so a value may be empty. A text key must match
  // ControlName of a control numbered 0 through meServerIP4, and that control must have been set.
  void records_setTheirFields() {
    QFETCH(QString, records);
    QFETCH(QString, expected);
    Receive("AA 55 00 00 " + records);
    Run();
    for (const QString& item : expected.split(';')) {
      const QString key = item.section('=', 0, 0);
      const QString value = item.section('=', 1);
      if (key == "timer")
        QCOMPARE(View.TimerInterval, value.toInt());
      else if (key == "panel1")
        QCOMPARE(View.Panels[1], value);
      else if (key.startsWith("rb"))
        QVERIFY2(View.Checked(key == "rbServerName" ? TControl::rbServerName : TControl::rbServerIP), qPrintable(key));
      else {
        bool found = false;
        for (int c = 0; c <= int(TControl::meServerIP4); ++c)
          if (ControlName(TControl(c)) == key) {
            QVERIFY2(View.Texts.count(TControl(c)), qPrintable(key + " was not set"));
            QCOMPARE(T(TControl(c)), value);
            found = true;
          }
        QVERIFY2(found, qPrintable(key));
      }
    }
    QVERIFY(ButtonsEnabled());
  }

  // Samples reach the sink with their index within the record, 0 then 1, and the two-sample record
  // costs one timer step.
  void temperatures_areHandedOnInRecordOrder() {
    Receive("AA 55 00 00 09 02 50 01 91 01");
    Run();
    QCOMPARE(View.Samples.size(), std::size_t{2});
    QCOMPARE(View.Samples[0], std::make_pair(TRawSample{0x50, 0x01}, std::uint8_t{0}));
    QCOMPARE(View.Samples[1], std::make_pair(TRawSample{0x91, 0x01}, std::uint8_t{1}));
    QCOMPARE(View.TimerEnableCalls, 1);
  }

  // A count of 0 hands no sample on but still counts as one record step.
  void noSamples_handsNothingOn() {
    Receive("AA 55 00 00 09 00");
    Run();
    QVERIFY(View.Samples.empty());
    QCOMPARE(View.TimerEnableCalls, 1);
  }

  // Codes 06, 08 and 00 each cost one step and set no text, yet the buttons still end enabled.
  void unassignedCodes_costOneByteAndOneStepEach() {
    Receive("AA 55 00 00 06 08 00");
    Run();
    QCOMPARE(View.SetTextCalls, 0);
    QCOMPARE(View.TimerEnableCalls, 3);
    QVERIFY(ButtonsEnabled());
  }

  // Four bytes are only the header: the sender is shown, but with no record step nothing is
  // enabled and no timer call is made.
  void fourByteReply_showsTheSenderAndWalksNothing() {
    Receive("AA 55 01 02");
    Run();
    QCOMPARE(View.Panels[0], QStringLiteral("Connected: 192.168.1.10"));
    QCOMPARE(View.TimerEnableCalls, 0);
    QVERIFY(View.Enabled.empty());
  }

  // Length 20 over a zeroed buffer leaves 16 bytes of 00 after the header, each a one-byte
  // unassigned code, hence 16 steps. The send of 3 bytes is logged afterwards.
  void sendAfterTwentyByteDatagram_walksSixteenZeros() {
    Exchange().ReplyLength = 20;  // the worker cleared the buffer after that datagram
    Exchange().DeviceAddress.sin_addr.s_addr = inet_addr("192.168.77.10");
    Exchange().SentCount = 3;
    Run();
    QCOMPARE(View.Panels[0], QStringLiteral("Connected: 192.168.77.10"));
    QCOMPARE(View.TimerEnableCalls, 16);
    QCOMPARE(View.Lines[TControl::mLog], QStringList{"3 bytes have been sent to device"});
  }

  // Replies built so that the one-byte cursor would wrap: the walk must end, and must not apply
  // a record it cannot address to its end.
  void cursorWrap_endsTheWalk_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<int>("steps");
    QTest::addColumn<int>("samples");
    const QString header = "AA 55 00 00 ";
    // 252 unassigned bytes take the cursor from 4 to 256, the end of its reach.
    QTest::newRow("1024 bytes of unassigned codes") << header + QString("06 ").repeated(1020) << 252 << 0;
    // 249 fillers cover offsets 4 to 252, and the host-port record 02 01 00 covers 253 to 255 and
    // is applied, making 250 steps. The 600 fillers after it are out of reach.
    QTest::newRow("record that ends at offset 255")
        << header + QString("06 ").repeated(249) + "02 01 00" + QString(" 06").repeated(600) << 250 << 0;
    // With 250 fillers the host-port record starts at 254 and would need offset 256, so it is
    // dropped and the walk stops at 250 steps.
    QTest::newRow("record that runs past offset 255")
        << header + QString("06 ").repeated(250) + "02 01 00 06 06" << 250 << 0;
    // Count FF asks for 510 sample bytes from offset 6, far past 255, so neither the record nor
    // any of its samples is applied and no step is made.
    QTest::newRow("255 samples") << header + "09 FF " + QString("01 00 ").repeated(255) << 0 << 0;
    // Name length FA = 250 makes the server record 258 bytes long from offset 4, ending well past
    // 255, so nothing is applied.
    QTest::newRow("long name") << header + "03 01 FA 00 00 " + QString("61 ").repeated(250) + "01 00 00" << 0 << 0;
    // Count 7D = 125 samples: 2 + 250 bytes from offset 4 end exactly at 256, so the record is
    // applied with all 125 samples.
    QTest::newRow("samples that just fit") << header + "09 7D " + QString("01 00 ").repeated(125) << 1 << 125;
  }
  void cursorWrap_endsTheWalk() {
    QFETCH(QString, reply);
    QFETCH(int, steps);
    QFETCH(int, samples);
    Receive(reply);
    Run();
    QCOMPARE(View.TimerEnableCalls, steps);
    QCOMPARE(int(View.Samples.size()), samples);
  }

  // The throw escapes ReplyHandler before the step's timer call, before the host-port record 02 AE
  // 08, and before the send report, which is why SentCount keeps 3.
  void errorInTemperatureRecord_endsTheRunBeforeTheReport() {
    struct TFailingSink : ITemperatureSink {
      void RecordTemperature(TRawSample, std::uint8_t) override { throw std::runtime_error("no N"); }
    } failing;
    Receive("AA 55 00 00 09 01 50 01 02 AE 08");
    Exchange().SentCount = 3;
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, ReplyHandler(Exchange(), View, failing));
    QCOMPARE(View.TimerEnableCalls, 0);
    QVERIFY(!View.Texts.count(TControl::mePort));
    QCOMPARE(Exchange().SentCount, 3);
  }
};

QTEST_APPLESS_MAIN(TReplyHandlerTest)
#include "tst_reply_handler.moc"
