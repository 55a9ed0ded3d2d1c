// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator's control file, which end-to-end tests drive while it runs: the lines it takes
// and refuses, what a changed device then reports (read by the tool's own decoder), and the file
// read again when it is replaced, with its acknowledgement.
#include "Control.h"
#include "DeviceModel.h"
#include "protocol/CurrentSettings.h"
#include "protocol/ReplyDecoder.h"
#include "protocol/TemperatureDecoding.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Lower-case hex of raw bytes, matching how Described prints firmware and server names.
QString Hex(const std::string& bytes) { return QString::fromLatin1(QByteArray::fromStdString(bytes).toHex()); }

// One line per device: MAC, then what is changed.
QString Described(const sim::Controls& controls) {
  QStringList lines;
  for (const auto& [mac, c] : controls) {
    // The six MAC bytes as twelve lower-case hex digits, whatever spelling the control line used.
    QStringList what{QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(mac.data()), 6).toHex())};
    // Each pinned reading is printed as sensor=celsius, with `*` standing for every sensor.
    for (const auto& [sensor, celsius] : c.Celsius)
      what << QStringLiteral("%1=%2")
                  .arg(sensor == sim::kEverySensor ? QStringLiteral("*") : QString::number(sensor))
                  .arg(celsius);
    // AsDrawn adds nothing; Never prints "silent" and any other choice prints "answer".
    if (c.Answers != sim::Answering::AsDrawn)
      what << (c.Answers == sim::Answering::Never ? QStringLiteral("silent") : QStringLiteral("answer"));
    if (c.FirmwareText) what << "firmware:" + Hex(std::string(c.FirmwareText->begin(), c.FirmwareText->end()));
    if (c.ServerName) what << "server:" + Hex(*c.ServerName);
    lines << what.join(' ');
  }
  return lines.join("; ");
}

sim::Bytes Frame(std::initializer_list<std::uint8_t> bytes) { return sim::Bytes(bytes); }

TCurrentSettings Reported(const sim::Bytes& reply) { return CurrentSettings(DecodeWholeReply(reply).Records); }

std::vector<double> Readings(sim::Device& device) {
  // Sends the EE BB 09 frame and reads every temperature sample in the reply. The reply is
  // dereferenced without a check, so the device must answer it.
  const auto reaction = device.Handle(Frame({0xEE, 0xBB, 0x09}));
  std::vector<double> celsius;
  for (const TReplyRecord& record : DecodeWholeReply(*reaction.Reply).Records)
    if (const auto* t = std::get_if<TTemperatureRecord>(&record))
      for (const TRawSample& raw : t->Samples) celsius.push_back(DecodeTemperature(raw[0], raw[1]));
  return celsius;
}

// Written whole by a rename, as a test should.
void Write(const QString& path, const QByteArray& text) {
  // QSaveFile writes to a temporary file and renames it on commit, so the polling reader never
  // sees a half-written control file.
  QSaveFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text);
  QVERIFY(file.commit());
}

QByteArray Read(const QString& path) {
  QFile file(path);
  // An absent file reads as empty, so a missing acknowledgement compares unequal instead of
  // failing to open.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TSimControlTest : public QObject {
  Q_OBJECT

 private slots:
  void controlText_isTakenWhole_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("one sensor pinned") << QByteArray("027700000001 celsius 1 9.5\n") << "027700000001 1=9.5";
    // The second argument to ParseControl is the sensor count. With 2, valid sensors are 0 and 1
    // or `*`, as the refusal rows show.
    QTest::newRow("every sensor, a MAC with colons in lower case, no final line feed")
        << QByteArray("02:77:00:00:00:0a celsius * -30.25") << "02770000000a *=-30.25";
    // Later lines replace earlier ones about the same thing: "answer" overrides "silent" and
    // sensor 0 ends at 2.
    QTest::newRow("a later line about the same thing wins")
        << QByteArray("027700000001 silent\n027700000001 celsius 0 1\n027700000001 answer\n027700000001 celsius 0 2\n")
        << "027700000001 0=2 answer";
    QTest::newRow("comments, blank lines, CRLF")
        << QByteArray("# the cold room\r\n\r\n   \n027700000002 silent\r\n") << "027700000002 silent";
    // `\x00` and `\\` are escapes, so the firmware is `<`, NUL, and `\`, padded with NUL to four
    // bytes as 3c005c00.
    QTest::newRow("firmware of any bytes, NUL-padded")
        << QByteArray("027700000001 firmware <\\x00\\\\\n") << "027700000001 firmware:3c005c00";
    // Only the single space after "server-name" separates the words. The name keeps the second
    // space and every character after it.
    QTest::newRow("a server name keeps its spaces and markup")
        << QByteArray("027700000001 server-name  <img src=x onerror=alert(1)>\n")
        << "027700000001 server:" + Hex(" <img src=x onerror=alert(1)>");
    // An empty firmware text becomes four NUL bytes.
    QTest::newRow("an empty firmware") << QByteArray("027700000001 firmware \n") << "027700000001 firmware:00000000";
    QTest::newRow("nothing changed") << QByteArray("# nothing\n") << "";
  }
  void controlText_isTakenWhole() {
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    sim::Controls controls;
    // An empty result means the text was taken; controls then holds what it changed.
    const std::string why = sim::ParseControl(text.toStdString(), 2, controls);
    QVERIFY2(why.empty(), why.c_str());
    QCOMPARE(Described(controls), expected);
  }

  void badLine_refusesTheFileNamingIt_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    const QByteArray good = "027700000001 silent\n";
    QTest::newRow("a short MAC") << good + "0277000001 silent\n"
                                 << "line 2: '0277000001' is not a MAC";
    QTest::newRow("nothing after the MAC") << good + "027700000001\n"
                                           << "line 2: a MAC needs what to change";
    QTest::newRow("an unknown change") << good + "027700000001 hot\n"
                                       << "line 2: 'hot' is none of";
    QTest::newRow("a sensor the devices lack")
        << QByteArray("027700000001 celsius 2 5\n") << "line 1: '2' is not a sensor of these devices (0 to 1, or *)";
    QTest::newRow("a negative sensor") << QByteArray("027700000001 celsius -1 5\n") << "'-1' is not a sensor";
    // The range is what 16 bits in sixteenths of a degree hold, so the top value is 2048 minus
    // 1/16.
    QTest::newRow("a reading 16 bits cannot hold")
        << QByteArray("027700000001 celsius 0 2048\n") << "'2048' is not a reading in °C from -2048 to 2047.9375";
    QTest::newRow("not a number") << QByteArray("027700000001 celsius 0 nan\n") << "'nan' is not a reading";
    QTest::newRow("a reading missing") << QByteArray("027700000001 celsius 0\n") << "takes a sensor and a value";
    QTest::newRow("a word too many") << QByteArray("027700000001 silent now\n") << "'silent' takes nothing after it";
    QTest::newRow("a firmware of five bytes")
        << QByteArray("027700000001 firmware 1.0.5\n") << "the text is longer than 4 bytes";
    // A name of 256 bytes exceeds what one length byte can count.
    QTest::newRow("a server name past its length byte") << "027700000001 server-name " + QByteArray(256, 'a') + "\n"
                                                        << "longer than 255 bytes";
    QTest::newRow("a lone backslash") << QByteArray("027700000001 firmware \\q\n")
                                      << "a backslash starts \\xNN or \\\\, nothing else";
    QTest::newRow("a cut escape") << QByteArray("027700000001 firmware \\x4\n") << "a backslash starts";
    // One byte over a megabyte is refused whole, before any line is looked at.
    QTest::newRow("larger than a megabyte") << QByteArray(1024 * 1024 + 1, '#') << "larger than 1048576 bytes";
  }
  void badLine_refusesTheFileNamingIt() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // Controls already in force before the bad text is parsed. A refusal must leave them exactly
    // as they were.
    sim::Controls controls{{sim::Mac{2, 0x77, 0, 0, 0, 9}, sim::Control{{}, sim::Answering::Never, {}, {}}}};
    const QString why = QString::fromStdString(sim::ParseControl(text.toStdString(), 2, controls));
    QVERIFY2(why.contains(message), qPrintable(why + " lacks " + message));
    QCOMPARE(Described(controls), QStringLiteral("027700000009 silent"));  // what was in force stays
  }

  void changedDevice_reportsWhatTheControlSays() {
    // A device with default settings reports two readings, one per sensor.
    sim::Device device(sim::Settings{}, sim::Options{});
    const std::vector<double> natural = Readings(device);
    QCOMPARE(natural.size(), std::size_t(2));

    sim::Control control;
    // The reading for sensor 1 takes precedence over the one for every sensor, giving -30.5 then
    // 9.5.
    control.Celsius = {{sim::kEverySensor, -30.5}, {1, 9.5}};
    control.FirmwareText = sim::FirmwareOf(std::string("<\"\n", 3));
    control.ServerName = "<img src=x onerror=alert(1)>";
    // EE BB 08 is answered with the configuration, which must now carry the changed firmware and
    // server name.
    device.Change(control);
    QCOMPARE(Readings(device), (std::vector<double>{-30.5, 9.5}));
    const TCurrentSettings changed = Reported(*device.Handle(Frame({0xEE, 0xBB, 0x08})).Reply);
    QCOMPARE(changed.Firmware, QStringLiteral("<\"\n"));
    QVERIFY(changed.Server);
    QCOMPARE(changed.Server->Name, QStringLiteral("<img src=x onerror=alert(1)>"));

    // Taken out of the file, the device is itself again.
    device.Change({});
    const TCurrentSettings back = Reported(device.ConfigurationReply());
    QCOMPARE(back.Firmware, QStringLiteral("1.05"));
    QCOMPARE(back.Server->Name, QStringLiteral("collector.lan"));
    QVERIFY(Readings(device) != (std::vector<double>{-30.5, 9.5}));
  }

  void controlFile_isReadAgainWhenReplaced() {
    QTemporaryDir dir;
    const QString path = dir.filePath("control");
    // The second argument is again the sensor count.
    sim::ControlFile control(path.toStdString(), 2);
    // No file yet: nothing is changed.
    std::optional<sim::Controls> read = control.Poll();
    QVERIFY(read && read->empty());
    QCOMPARE(Read(path + ".ack"), QByteArray("applied\n"));
    QVERIFY(!control.Poll());
    // Keeps what a look took: QTRY_VERIFY evaluates its condition once more after it holds.
    const auto taken = [&] {
      if (std::optional<sim::Controls> now = control.Poll()) read = now;
      return read.has_value();
    };

    const QByteArray first = "027700000001 celsius 0 9.5\n";
    Write(path, first);
    // Clearing first means taken() succeeds only on a poll that reads the new file.
    read.reset();
    QTRY_VERIFY(taken());
    QCOMPARE(Described(*read), QStringLiteral("027700000001 0=9.5"));
    // The acknowledgement is the verdict line followed by the text that was read.
    QCOMPARE(Read(path + ".ack"), "applied\n" + first);
    QTest::qWait(150);
    // Waiting first gives the poller time to notice any change; an unchanged file must still yield
    // nothing.
    QVERIFY(!control.Poll());  // unchanged: not read again

    const QByteArray bad = "027700000001 celsius 0 warm\n";
    Write(path, bad);
    // If the bad file were ever taken, this returns "taken" and the comparison fails. Otherwise it
    // returns the current acknowledgement, which must become "refused:", the reason, and the
    // file's text.
    const auto acknowledged = [&] {
      if (control.Poll()) return QByteArray("taken");
      return Read(path + ".ack");
    };
    QTRY_COMPARE(acknowledged(),
                 "refused: line 1: 'warm' is not a reading in °C from -2048 to 2047.9375 (what "
                 "a reading's 16 bits hold)\n" +
                     bad);

    const QByteArray second = "027700000002 silent\n";
    // After a refusal the file is still watched, and a good replacement is taken.
    Write(path, second);
    read.reset();
    QTRY_VERIFY(taken());
    QCOMPARE(Described(*read), QStringLiteral("027700000002 silent"));
  }
};

QTEST_GUILESS_MAIN(TSimControlTest)
#include "tst_sim_control.moc"
