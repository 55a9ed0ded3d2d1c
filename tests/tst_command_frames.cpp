// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/CommandFrames.h"
#include "protocol/Conversions.h"
#include "support/Hex.h"
#include "support/RecordingView.h"

#include <QtTest>

#include <functional>

namespace {

using TBuilder = std::function<void(TLinkExchange&, IMainView&)>;

// Maps each short builder name used in the data tables to a builder with one shared signature; the
// "poll" entry wraps BuildReadTemperatures, which takes only the exchange, so it fits the same
// call shape. The map is a function-local static, so it is built once on first use.
const std::map<QString, TBuilder>& Builders() {
  static const std::map<QString, TBuilder> builders{
      {"params", BuildSetParams},     {"hostPort", BuildSetHostPort},
      {"server", BuildSetServer},     {"mac", BuildSetMac},
      {"interval", BuildSetInterval}, {"apply", BuildApplyRestart},
      {"find", BuildFindDevice},      {"poll", [](TLinkExchange& e, IMainView&) { BuildReadTemperatures(e); }},
  };
  return builders;
}

// The window's fields as "Enable Fields" and the layout leave them.
void FillDefaults(TRecordingView& view) {
  const std::pair<TOctetRow, std::array<const char*, 4>> rows[] = {
      {kDeviceIpRow, {"192", "168", "0", "100"}},
      {kGatewayRow, {"192", "168", "0", "1"}},
      {kMaskRow, {"255", "255", "255", "0"}},
      {kServerIpRow, {"10", "0", "0", "5"}},
  };
  for (const auto& [row, texts] : rows)
    for (int i = 0; i < 4; ++i) view.Texts[row[i]] = QLatin1String(texts[i]);
  // 2222 is 0x08AE, which the host-port frame carries low byte first as AE 08.
  view.Texts[TControl::mePort] = "2222";
  // 8283 is 0x205B, which closes every server frame as 5B 20.
  view.Texts[TControl::meServerPort] = "8283";
  view.Texts[TControl::meServerName] = "abc";
  view.Texts[TControl::meMAC] = "02A1B2C3D4E5";
  view.Texts[TControl::cbTime] = "1";
  // Name mode is the default, so rows that test the address octets must first clear this check
  // with rbServerName=0.
  view.Checks[TControl::rbServerName] = true;
}

// Tries every TControl value from 0 through meServerIP4 against ControlName. An unknown or
// misspelt name ends the whole run through qFatal rather than failing one row.
TControl ControlNamed(const QString& name) {
  for (int i = 0; i <= static_cast<int>(TControl::meServerIP4); ++i)
    if (ControlName(static_cast<TControl>(i)) == name) return static_cast<TControl>(i);
  qFatal("no control %s", qPrintable(name));
}

// "meGw2=;rbServerName=0" sets texts and checks.
void Apply(TRecordingView& view, const QString& changes) {
  // Skipping empty parts makes an empty changes string do nothing. The name is the text before the
  // first '='. The value is everything after that '=', so "meServerName=" gives an empty value.
  for (const QString& change : changes.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    const QString name = change.section(QLatin1Char('='), 0, 0);
    const QString value = change.section(QLatin1Char('='), 1);
    const TControl control = ControlNamed(name);
    // Names starting with "rb" are radio checks: only the value "1" checks them, and any other
    // value clears them. All other names set text.
    if (name.startsWith(QLatin1String("rb")))
      view.Checks[control] = value == QLatin1String("1");
    else
      view.Texts[control] = value;
  }
}

}  // namespace

// QtTest calls init before each test function, so every test starts with an empty queue, a new
// wake event and the default field texts.
class TCommandFramesTest : public QObject {
  Q_OBJECT

  TLinkExchange Exchange;
  // Records the texts, checks and log lines that the builders read and write, keyed by control.
  TRecordingView View;

  // Pops until the queue gives nothing back and returns each frame as spaced hex, so a second call
  // returns an empty list. It dereferences WakeEvent, so the event must exist.
  QStringList SentFrames() {
    QStringList frames;
    while (const auto frame = Exchange.PendingFrames.Pop(*Exchange.WakeEvent)) frames << ToHex(*frame);
    return frames;
  }

 private slots:
  // Drains what the last test left queued while the old event is still there. The WakeEvent check
  // covers withoutWakeEvent_nothingIsQueued, which leaves the pointer empty. Only after draining
  // is the event replaced.
  void init() {
    while (Exchange.WakeEvent && Exchange.PendingFrames.Pop(*Exchange.WakeEvent)) {
    }
    Exchange.WakeEvent = std::make_unique<TWakeEvent>();
    View = TRecordingView();
    FillDefaults(View);
  }

  // Columns are the builder key, changes applied over the defaults, the one frame expected, and
  // the log line expected (empty means none). Every frame starts EE BB, followed by a command
  // byte.
  void builder_writesItsExactFrameAndLogLine_data() {
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("logLine");
    // Three octet rows in order: device IP, gateway and mask. That is fifteen bytes in all, with
    // the three header bytes.
    QTest::newRow("set params with the default plan") << "params"
                                                      << ""
                                                      << "EE BB 01 C0 A8 00 64 C0 A8 00 01 FF FF FF 00"
                                                      << "Setting Params...";
    QTest::newRow("set port pc") << "hostPort"
                                 << ""
                                 << "EE BB 02 AE 08"
                                 << "Setting Port...";
    QTest::newRow("five-digit port") << "hostPort"
                                     << "mePort=65535"
                                     << "EE BB 02 FF FF"
                                     << "Setting Port...";
    // 02 selects address mode, then come the four server octets and the port low byte first.
    QTest::newRow("server by address") << "server"
                                       << "rbServerName=0"
                                       << "EE BB 03 02 0A 00 00 05 5B 20"
                                       << "Setting Server...";
    // 01 selects name mode, then a length byte (03) and the ASCII bytes of "abc" (61 62 63) before
    // the port.
    QTest::newRow("server by name") << "server"
                                    << ""
                                    << "EE BB 03 01 03 61 62 63 5B 20"
                                    << "Setting Server...";
    QTest::newRow("server with an empty name") << "server"
                                               << "meServerName="
                                               << "EE BB 03 01 00 5B 20"
                                               << "Setting Server...";
    // In name mode the address octets are never parsed; otherwise the empty octet would raise the
    // error shown in the "server octet empty" row below.
    QTest::newRow("server by name ignores the address octets") << "server"
                                                               << "meServerIP1="
                                                               << "EE BB 03 01 03 61 62 63 5B 20"
                                                               << "Setting Server...";
    QTest::newRow("mac upper case") << "mac"
                                    << ""
                                    << "EE BB 04 02 A1 B2 C3 D4 E5"
                                    << "Setting MAC...";
    QTest::newRow("mac lower case") << "mac"
                                    << "meMAC=02a1b2c3d4e5"
                                    << "EE BB 04 02 A1 B2 C3 D4 E5"
                                    << "Setting MAC...";
    QTest::newRow("interval 1") << "interval"
                                << ""
                                << "EE BB 05 01"
                                << "Setting Timeout...";
    QTest::newRow("interval 60") << "interval"
                                 << "cbTime=60"
                                 << "EE BB 05 3C"
                                 << "Setting Timeout...";
    // "$10" is read as hex 16, so the byte is 10.
    QTest::newRow("interval in hex") << "interval"
                                     << "cbTime=$10"
                                     << "EE BB 05 10"
                                     << "Setting Timeout...";
    QTest::newRow("save and reboot") << "apply"
                                     << ""
                                     << "EE BB 06"
                                     << "Apply and Restart";
    QTest::newRow("found device") << "find"
                                  << ""
                                  << "EE BB 08"
                                  << "Found device";
    QTest::newRow("temperature poll logs nothing") << "poll"
                                                   << ""
                                                   << "EE BB 09"
                                                   << "";
  }
  // Applies the row's changes, runs the builder and expects exactly one queued frame and at most
  // one log line.
  void builder_writesItsExactFrameAndLogLine() {
    QFETCH(QString, builder);
    QFETCH(QString, changes);
    QFETCH(QString, frame);
    QFETCH(QString, logLine);
    Apply(View, changes);
    Builders().at(builder)(Exchange, View);
    QCOMPARE(SentFrames(), QStringList{frame});
    QCOMPARE(View.Lines[TControl::mLog], logLine.isEmpty() ? QStringList{} : QStringList{logLine});
    // CommandLength must equal the frame's byte count, e.g. 15 for the params frame (EE BB 01 plus
    // twelve octets).
    QCOMPARE(int(Exchange.CommandLength), FromHex(frame).size());
  }

  // Each row breaks one field; the error column is the exact message of the EVelmoraError the
  // builder throws.
  void badField_logsTheLineShowsTheErrorAndSendsNothing_data() {
    QTest::addColumn<QString>("builder");
    QTest::addColumn<QString>("changes");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty gateway octet") << "params"
                                         << "meGw2="
                                         << "'' is not a valid integer value";
    QTest::newRow("full stop in an octet") << "params"
                                           << "meMask4=19."
                                           << "'19.' is not a valid integer value";
    // "-1" passes integer conversion but fails the byte range, which gives a different message
    // from the empty octet above.
    QTest::newRow("negative octet") << "params"
                                    << "meDevIP1=-1"
                                    << "'-1' is not a valid one-byte value: it must lie between 0 and 255";
    QTest::newRow("empty port") << "hostPort"
                                << "mePort="
                                << "'' is not a valid integer value";
    QTest::newRow("port above 65535") << "hostPort"
                                      << "mePort=70000"
                                      << "'70000' is not a valid port: it must lie between 0 and 65535";
    QTest::newRow("server port above 65535") << "server"
                                             << "meServerPort=99999"
                                             << "'99999' is not a valid port: it must lie between 0 and 65535";
    QTest::newRow("server octet empty") << "server"
                                        << "rbServerName=0;meServerIP3="
                                        << "'' is not a valid integer value";
    QTest::newRow("interval 300") << "interval"
                                  << "cbTime=300"
                                  << "'300' is not a valid one-byte value: it must lie between 0 and 255";
    QTest::newRow("interval empty") << "interval"
                                    << "cbTime="
                                    << "'' is not a valid integer value";
    QTest::newRow("mac too short") << "mac"
                                   << "meMAC=02A1B2"
                                   << "'02A1B2' is not a valid MAC address: it needs exactly twelve hexadecimal digits";
    QTest::newRow("mac not hex")
        << "mac"
        << "meMAC=02A1B2C3D4EZ"
        << "'02A1B2C3D4EZ' is not a valid MAC address: it needs exactly twelve hexadecimal digits";
    // The field keeps 89 characters; the 90th is one too many.
    QTest::newRow("name of 90 characters")
        << "server"
        << "meServerName=" + QString(90, 'n') << "The server name has 90 characters; at most 89 fit in a frame";
    // The euro sign lies above U+00FF, so it has no single-byte form even though the name is
    // short.
    QTest::newRow("name beyond one byte a character")
        << "server" << QStringLiteral("meServerName=caf\u20AC")
        << QStringLiteral("The server name 'caf\u20AC' holds a character that cannot be sent as one byte");
  }
  // The builder must throw. The log line is still written (one line), while the wake event stays
  // unset and nothing is queued.
  void badField_logsTheLineShowsTheErrorAndSendsNothing() {
    QFETCH(QString, builder);
    QFETCH(QString, changes);
    QFETCH(QString, error);
    Apply(View, changes);
    try {
      Builders().at(builder)(Exchange, View);
      QFAIL("no error raised");
    } catch (const EVelmoraError& e) {
      QCOMPARE(e.Message(), error);
    }
    QCOMPARE(View.Lines[TControl::mLog].size(), 1);
    QVERIFY(!Exchange.WakeEvent->IsSet());
    QCOMPARE(SentFrames(), QStringList{});
  }

  // A name-mode frame puts seven bytes around the name (EE BB 03 01, the length byte and two port
  // bytes). So a name of kMaxServerNameLength characters must make the frame exactly
  // kCommandBufferSize bytes.
  void longestName_fillsTheBufferExactly() {
    View.Texts[TControl::meServerName] = QString(kMaxServerNameLength, 'z');
    BuildSetServer(Exchange, View);
    const QStringList frames = SentFrames();
    QCOMPARE(frames.size(), 1);
    QCOMPARE(FromHex(frames[0]).size(), qsizetype(kCommandBufferSize));
  }

  // The 3-byte apply frame must not carry the tail of the 15-byte params frame queued before it.
  void shortFrameAfterLongOne_sendsOnlyItsOwnBytes() {
    BuildSetParams(Exchange, View);
    BuildApplyRestart(Exchange, View);
    QCOMPARE(SentFrames(), (QStringList{"EE BB 01 C0 A8 00 64 C0 A8 00 01 FF FF FF 00", "EE BB 06"}));
  }

  // Queues 200 frames without draining, then expects them back in the order given. Once SentFrames
  // has popped them all, the event reads unset.
  void commandsGivenWhileBusy_allWaitTheirTurnInOrder() {
    for (int i = 1; i <= 200; ++i) {
      View.Texts[TControl::cbTime] = QString::number(i);
      BuildSetInterval(Exchange, View);
    }
    const QStringList frames = SentFrames();
    QCOMPARE(frames.size(), 200);
    for (int i = 1; i <= 200; ++i)
      QCOMPARE(frames[i - 1], ToHex(FromHex(QStringLiteral("EEBB05%1").arg(i, 2, 16, QLatin1Char('0')))));
    QVERIFY(!Exchange.WakeEvent->IsSet());
  }

  // Fills the queue to kCapacity. The next command must throw and leave the count at kCapacity,
  // with no frame dropped or replaced.
  void fullQueue_refusesTheCommandWithAMessage() {
    for (std::size_t i = 0; i < TCommandQueue::kCapacity; ++i) BuildApplyRestart(Exchange, View);
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, BuildApplyRestart(Exchange, View));
    QCOMPARE(Exchange.PendingFrames.Size(), TCommandQueue::kCapacity);
  }

  // With no wake event the builder must throw before queueing. Size() is used because SentFrames
  // would dereference the null event.
  void withoutWakeEvent_nothingIsQueued() {
    Exchange.WakeEvent.reset();
    QVERIFY_THROWS_EXCEPTION(EVelmoraError, BuildFindDevice(Exchange, View));
    QCOMPARE(Exchange.PendingFrames.Size(), std::size_t{0});
  }
};

// Appless: no application object is created, which these tests do not need.
QTEST_APPLESS_MAIN(TCommandFramesTest)
#include "tst_command_frames.moc"
