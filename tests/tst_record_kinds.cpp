// SPDX-License-Identifier: GPL-3.0-or-later
// Every record kind the tool decodes is one the simulated device writes and the dissector
// names, with the same length in all three; any other code is skipped as one byte.
#include "DeviceModel.h"
#include "protocol/ReplyDecoder.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Puts four fixed bytes in front of the record and decodes the result as a whole reply, so each
// test hands the decoder one record at the position right after them.
TWholeReply DecodeAfterHeader(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> datagram{0xAA, 0x55, 0x00, 0x00};
  datagram.insert(datagram.end(), record.begin(), record.end());
  return DecodeWholeReply(datagram);
}

// Returns an empty string when the dissector file cannot be opened; the caller then fails with the
// file's path as its message.
QString Dissector() {
  QFile file(QStringLiteral(VELMORA_DISSECTOR));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

// The text of the Lua function or table that starts with `opening`, up to its closing line.
QString LuaBlock(const QString& source, const QString& opening) {
  // Only the first occurrence of `opening` is used, so the opening text must be unique in the
  // source.
  const auto start = source.indexOf(opening);
  if (start < 0) return {};
  // The block ends at the first closing line written at the start of a line with nothing else on
  // it, so nested ones ("  end", "  }") are passed over; when none follows, the block runs to the
  // end of the source.
  const auto end = source.indexOf(QRegularExpression(QStringLiteral("\n(end|\\})\n")), start);
  return source.mid(start, end < 0 ? -1 : end - start);
}

}  // namespace

class TRecordKindsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a code with its index in kAssignedRecordCodes, which the test expects to be the
  // decoded variant's alternative, so that list must follow the order of the alternatives.
  void assignedCode_isWrittenBySimulatorAndDecodedInFull_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("alternative");
    for (std::size_t i = 0; i < kAssignedRecordCodes.size(); ++i)
      QTest::addRow("code %d", kAssignedRecordCodes[i]) << int(kAssignedRecordCodes[i]) << int(i);
  }
  void assignedCode_isWrittenBySimulatorAndDecodedInFull() {
    QFETCH(int, code);
    QFETCH(int, alternative);
    const auto record = sim::EncodedRecord(std::uint8_t(code), sim::Settings{}, sim::Options{});
    QVERIFY2(!record.empty(), "the simulated device has no encoder for this record code");
    QCOMPARE(int(record.front()), code);
    // One record and no cut means the decoder read exactly the bytes the simulator wrote: a
    // shorter length would leave a second record, a longer one would cut the reply short.
    const TWholeReply reply = DecodeAfterHeader(record);
    QVERIFY(!reply.CutShort);
    QCOMPARE(reply.Records.size(), std::size_t{1});
    QCOMPARE(int(reply.Records.front().index()), alternative);
  }

  // The same rows, so every assigned code is also looked for in the dissector.
  void assignedCode_hasDissectorNameAndLength_data() { assignedCode_isWrittenBySimulatorAndDecodedInFull_data(); }
  void assignedCode_hasDissectorNameAndLength() {
    QFETCH(int, code);
    const QString source = Dissector();
    QVERIFY2(!source.isEmpty(), VELMORA_DISSECTOR);
    const QString names = LuaBlock(source, QStringLiteral("local record_names = {"));
    QVERIFY2(names.contains(QRegularExpression(QStringLiteral("\\[%1\\] = \"").arg(code))),
             "the dissector has no name for this record code");
    const QString length = LuaBlock(source, QStringLiteral("local function record_length("));
    QVERIFY2(length.contains(QRegularExpression(QStringLiteral("if code == %1 then").arg(code))),
             "the dissector has no length for this record code");
    const QString body = LuaBlock(source, QStringLiteral("local function record_body("));
    QVERIFY2(body.contains(QRegularExpression(QStringLiteral("if code == %1 then").arg(code))),
             "the dissector does not show this record's fields");
  }

  // All 256 byte values are tried; assigned ones are skipped.
  void otherCode_isNeitherWrittenNorDecodedButSkippedAsOneByte() {
    for (int code = 0; code < 256; ++code) {
      if (std::find(kAssignedRecordCodes.begin(), kAssignedRecordCodes.end(), code) != kAssignedRecordCodes.end())
        continue;
      QVERIFY(sim::EncodedRecord(std::uint8_t(code), sim::Settings{}, sim::Options{}).empty());
      // The code followed by two more bytes; only the first decoded record is checked.
      const TWholeReply reply = DecodeAfterHeader({std::uint8_t(code), 0x05, 0x2A});
      QVERIFY(!reply.Records.empty());
      const auto* unassigned = std::get_if<TUnassignedRecord>(&reply.Records.front());
      QVERIFY(unassigned);
      QCOMPARE(int(unassigned->Code), code);
    }
  }
};

QTEST_APPLESS_MAIN(TRecordKindsTest)
#include "tst_record_kinds.moc"
