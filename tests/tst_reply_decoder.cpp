// SPDX-License-Identifier: GPL-3.0-or-later
// The reply decoder alone: bytes in, record values out, with no window anywhere.
#include "protocol/Conversions.h"
#include "protocol/ReplyDecoder.h"
#include "support/Hex.h"

#include <QtTest>

namespace {

// One line per record, so that a table row shows every decoded field.
struct TDescribe {
  // Prints the four addresses in record order (address, gateway, mask, DNS), then the flag as dhcp
  // or static, so one table string checks all five fields.
  QString operator()(const TNetworkRecord& r) const {
    return QStringLiteral("network %1 %2 %3 %4 %5")
        .arg(DottedText(r.Address), DottedText(r.Gateway), DottedText(r.Mask), DottedText(r.Dns),
             r.Dhcp ? "dhcp" : "static");
  }
  QString operator()(const THostPortRecord& r) const { return QStringLiteral("host-port %1").arg(r.Port); }
  // Shows the name when ByName is set and the address otherwise, so each row also proves which of
  // the two the decoder chose. Port, interval and host port follow in that order.
  QString operator()(const TServerRecord& r) const {
    return QStringLiteral("server %1 %2 every %3 to %4")
        .arg(r.ByName ? "name '" + r.Name + "'" : "address " + DottedText(r.Address))
        .arg(r.Port)
        .arg(r.IntervalMinutes)
        .arg(r.HostPort);
  }
  QString operator()(const TMacRecord& r) const { return "mac " + MacBytesToText(r.Mac); }
  QString operator()(const TIntervalRecord& r) const { return QStringLiteral("interval %1").arg(r.Minutes); }
  QString operator()(const TFirmwareRecord& r) const { return "firmware '" + r.Version + "'"; }
  // Each sample is printed as its two bytes in received order, upper-case hex, with no byte swap:
  // bytes 50 01 give 5001, not 0150.
  QString operator()(const TTemperatureRecord& r) const {
    QStringList samples;
    for (const auto& s : r.Samples)
      samples << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(s.data()), 2).toHex().toUpper());
    return "temperatures " + samples.join(',');
  }
  QString operator()(const TUnassignedRecord& r) const { return QStringLiteral("unassigned %1").arg(r.Code); }
};

// Runs the whole datagram through DecodeReply and describes each record it yields. The list order
// is therefore the decoder's record order, and an empty list means no record was yielded.
QStringList Describe(const QByteArray& datagram) {
  QStringList lines;
  for (const auto& record :
       DecodeReply(std::span(reinterpret_cast<const std::uint8_t*>(datagram.data()), std::size_t(datagram.size()))))
    lines << std::visit(TDescribe{}, record);
  return lines;
}

}  // namespace

class TReplyDecoderTest : public QObject {
  Q_OBJECT

 private slots:
  void decode_givesEveryRecordInOrder_data() {
    QTest::addColumn<QString>("datagram");
    QTest::addColumn<QStringList>("records");
    QTest::newRow("network, interval, firmware")
        << "AA 55 00 00 01 C0 A8 01 0A C0 A8 01 01 FF FF FF 00 0A 00 00 01 AE 05 0A 07 31 2E 30 35"
        << QStringList{"network 192.168.1.10 192.168.1.1 255.255.255.0 10.0.0.1 dhcp", "interval 10",
                       "firmware '1.05'"};
    // Flag byte 01 after the four addresses gives static: only AE counts as DHCP.
    QTest::newRow("dhcp only for AE") << "AA 55 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"
                                      << QStringList{"network 0.0.0.0 0.0.0.0 0.0.0.0 0.0.0.0 static"};
    // Kind 01, length 03, port 5B 20 read little-endian as 0x205B = 8283, name 'abc', interval 05,
    // then host port AE 08 = 0x08AE = 2222.
    QTest::newRow("server by name") << "AA 55 00 00 03 01 03 5B 20 61 62 63 05 AE 08"
                                    << QStringList{"server name 'abc' 8283 every 5 to 2222"};
    QTest::newRow("server by address") << "AA 55 00 00 03 02 00 5B 20 0A 00 00 05 05 AE 08"
                                       << QStringList{"server address 10.0.0.5 8283 every 5 to 2222"};
    // The name bytes 61 00 62 63 show only 'a', yet the length 04 still moves the cursor past all
    // four. The interval 01, the host port and the MAC record after it therefore decode in place.
    QTest::newRow("name cut at its first zero")
        << "AA 55 00 00 03 01 04 50 00 61 00 62 63 01 AE 08 04 02 A1 B2 C3 D4 E5"
        << QStringList{"server name 'a' 80 every 1 to 2222", "mac 02A1B2C3D4E5"};
    QTest::newRow("host port and mac") << "AA 55 00 00 02 AE 08 04 0A 1B 2C 3D 4E 5F"
                                       << QStringList{"host-port 2222", "mac 0A1B2C3D4E5F"};
    QTest::newRow("two temperatures") << "AA 55 00 00 09 02 50 01 F0 FF" << QStringList{"temperatures 5001,F0FF"};
    QTest::newRow("no temperatures") << "AA 55 00 00 09 00 07 31 2E 30 35"
                                     << QStringList{"temperatures ", "firmware '1.05'"};
    // Codes without a record layout are reported as unassigned and move the cursor by one byte, so
    // the 05 after FF is still read as an interval record.
    QTest::newRow("unknown codes are one byte each")
        << "AA 55 00 00 00 06 FF 05 03" << QStringList{"unassigned 0", "unassigned 6", "unassigned 255", "interval 3"};
    // A record longer than the datagram is still yielded, with its missing bytes read as zero: 0A
    // 1B plus four zeros.
    QTest::newRow("a record cut short reads zeros") << "AA 55 00 00 04 0A 1B" << QStringList{"mac 0A1B00000000"};
    // The count 03 asks for three samples but only one is present, so the other two come back as
    // 0000.
    QTest::newRow("temperatures cut short") << "AA 55 00 00 09 03 50 01" << QStringList{"temperatures 5001,0000,0000"};
    QTest::newRow("header only") << "AA 55 00 00" << QStringList{};
    QTest::newRow("shorter than the header") << "AA 55" << QStringList{};
  }
  void decode_givesEveryRecordInOrder() {
    QFETCH(QString, datagram);
    QFETCH(QStringList, records);
    QCOMPARE(Describe(FromHex(datagram)), records);
  }

  // The cursor is one byte: offsets from 256 on are out of its reach.
  void cursorReach_data() {
    QTest::addColumn<int>("fillerRecords");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("lastRecord");
    // 4 header bytes + 251 one-byte records put the cursor at 255.
    QTest::newRow("one-byte record at 255 is read") << 251 << "0B"
                                                    << "unassigned 11";
    QTest::newRow("record ending at 256 is read") << 250 << "05 07"
                                                  << "interval 7";
    QTest::newRow("record past 256 ends the walk") << 251 << "05 07"
                                                   << "unassigned 6";
    QTest::newRow("nothing at 256 or later") << 252 << "05 07"
                                             << "unassigned 6";
  }
  void cursorReach() {
    QFETCH(int, fillerRecords);
    QFETCH(QString, tail);
    QFETCH(QString, lastRecord);
    const QByteArray datagram = FromHex("AA 55 00 00") + QByteArray(fillerRecords, char(6)) + FromHex(tail);
    const QStringList records = Describe(datagram);
    QCOMPARE(records.last(), lastRecord);
  }

  // Only the first two bytes AA 55 count; a second byte 56 fails, and so does a one-byte span.
  void magic() {
    QVERIFY(HasReplyMagic(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\xAA\x55"), 2)));
    QVERIFY(!HasReplyMagic(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\xAA\x56"), 2)));
    QVERIFY(!HasReplyMagic(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("\xAA"), 1)));
  }
};

QTEST_APPLESS_MAIN(TReplyDecoderTest)
#include "tst_reply_decoder.moc"
