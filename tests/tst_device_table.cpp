// SPDX-License-Identifier: GPL-3.0-or-later
// The device table's rules on traces of (time, reply) alone, with no socket: who becomes a
// device, when a claim moves one, whose reading a poll reply is, and how little one sender can
// make of the table by flooding it.
//
// A trace is steps "TIME VERB ARGUMENTS [-> WHAT THE TABLE DECIDED]", separated by ';'.
// Addresses: ".N" is 10.77.0.N (the devices' segment), "X" is 192.168.77.66 (an intruder);
// ".1-100" and "m1-100" are ranges, taken in pairs. MACs: "mN" is 02:77:00:00:NN:NN.
//   discover | discovered                 a discovery starts | ends
//   ask A | restart A                     a configuration request | Save&Reboot sent to A
//   conf A M [cut BYTES]                  a configuration reply from A naming M (cut short)
//   poll | polled                         a round starts (its sends) | ends (each device's result)
//   temp A                                a poll reply from A
//   settle | forget M
// The checks after the trace: "mN at A", "mN nowhere", "mN gone", "mN shared", "mN alone",
// "mN dupmac", "mN online", "mN offline", "mN reading", "mN noreading", "mN replies K",
// "mN firmware TEXT|none", "devices K", "questions K" (configuration requests the table asked
// for), and the counters unasked, unsolicited, crowded, refused, unattributed, unmatched, forgotten.
#include "fleet/DeviceTable.h"
#include "net/Ipv4Address.h"
#include "protocol/CurrentSettings.h"
#include "protocol/ReplyDecoder.h"

#include <QtTest>

#include <map>

namespace {

// Builds the MAC that a trace writes as "mN". Four fixed bytes come first, then n as two bytes,
// high byte first, so Mac(300) ends 0x01, 0x2C. MacName reads those two bytes back, so it turns
// that MAC into "m300".
TMacBytes Mac(int n) { return {0x02, 0x77, 0x00, 0x00, std::uint8_t(n >> 8), std::uint8_t(n)}; }
QString MacName(const TMacBytes& mac) { return QStringLiteral("m%1").arg(mac[4] << 8 | mac[5]); }

// Turns a trace's address name into a host-order address. "X" is the intruder. Any other name is
// appended to "10.77.0", so the name must bring its own leading dot: ".5" gives 10.77.0.5.
std::uint32_t Address(const QString& name) {
  if (name == "X") return ParseDottedAddress(QStringLiteral("192.168.77.66"))->HostOrder();
  return ParseDottedAddress(QStringLiteral("10.77.0") + name)->HostOrder();
}
QString AddressName(std::uint32_t address) {
  const QString text = TIpv4Address::FromHostOrder(address).Text();
  if (text == "192.168.77.66") return QStringLiteral("X");
  return text.startsWith("10.77.0.") ? text.mid(7) : text;
}

// "m3", "m1-20", ".4", ".1-100": the names a range stands for.
QStringList Expand(const QString& token) {
  const qsizetype dash = token.indexOf('-');
  if (dash < 0) return {token};
  // The first character is the prefix ("m" or "."), and the numbers lie between it and the dash.
  // "m1-3" gives m1, m2, m3. A range whose start is above its end gives no names.
  const QString prefix = token.left(1);
  QStringList names;
  for (int n = token.mid(1, dash - 1).toInt(); n <= token.mid(dash + 1).toInt(); ++n)
    names << prefix + QString::number(n);
  return names;
}

// A configuration reply as a device writes it: network record (claiming `address`), MAC, firmware.
std::vector<std::uint8_t> ConfigurationReply(std::uint32_t address, const TMacBytes& mac) {
  // The claimed address is written high byte first (shifts 24, 16, 8, 0), and the bytes around it
  // are fixed, so two replies differ only in address and MAC. The reply is 34 bytes long, and the
  // six MAC bytes end at byte 29. A cut at 31 therefore keeps the MAC whole but drops the five
  // trailing bytes, while a cut at 20 ends before the MAC.
  std::vector<std::uint8_t> bytes{0xAA, 0x55, 0x00, 0x00, 0x01};
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(std::uint8_t(address >> shift));
  for (const int b : {0x0A, 0x4D, 0x0F, 0xFE, 0xFF, 0xFF, 0xF0, 0x00, 0x0A, 0x4D, 0x0F, 0xFE, 0x00})
    bytes.push_back(std::uint8_t(b));
  bytes.push_back(0x04);
  bytes.insert(bytes.end(), mac.begin(), mac.end());
  for (const char b : {'\x07', '1', '0', '0', '5'}) bytes.push_back(std::uint8_t(b));
  return bytes;
}

// Maps each configuration verdict to the word a trace writes after "->". std::map::at throws for a
// verdict missing here, so a new verdict needs an entry before any trace can meet it.
QString VerdictName(TConfigurationVerdict verdict) {
  using V = TConfigurationVerdict;
  static const std::map<V, QString> names{{V::Added, "added"},
                                          {V::Confirmed, "confirmed"},
                                          {V::Moved, "moved"},
                                          {V::DuplicateMac, "duplicate"},
                                          {V::Checking, "checking"},
                                          {V::Unasked, "unasked"},
                                          {V::Contradicted, "contradicted"},
                                          {V::NotAdmitted, "refused"},
                                          {V::TableFull, "full"},
                                          {V::CrowdedAddress, "crowded"}};
  return names.at(verdict);
}

// Maps each poll-reply verdict to its trace word. As with VerdictName, at() throws for a verdict
// that has no entry.
QString ReadingName(TReadingVerdict verdict) {
  using V = TReadingVerdict;
  static const std::map<V, QString> names{
      {V::Credited, "credited"}, {V::Held, "held"}, {V::Unattributed, "unattributed"}, {V::Unmatched, "unmatched"}};
  return names.at(verdict);
}

// Runs a trace against a table, as the engine would drive it; the first step whose outcome
// differs from what the trace says is the failure.
class TTrace {
 public:
  // Each TTrace owns one table built from the limits of its test row, so rows share no state.
  explicit TTrace(TDeviceTable::TLimits limits) : Table(std::move(limits)) {}

  // Steps run in the order written. The text before "->" gives time, verb and arguments, and the
  // text after it is compared with every outcome the step produced. A conf over a range gives one
  // outcome per reply, and all of them must equal the same word, so "conf .1-64 m1-64 ->
  // confirmed" needs 64 confirmations. A step that produces no outcome, such as discover, passes
  // any expectation.
  QString Run(const QString& trace) {
    for (const QString& written : trace.split(';', Qt::SkipEmptyParts)) {
      const QStringList halves = written.split(QStringLiteral("->"));
      const QStringList words = halves[0].split(' ', Qt::SkipEmptyParts);
      const qint64 at = words.value(0).toLongLong();
      const QStringList outcomes = Step(at, words.value(1), words.mid(2));
      // A step without "->" is only driven and not compared. This lets a trace build up state
      // without spelling out every decision.
      if (halves.size() < 2) continue;
      const QString expected = halves[1].trimmed();
      for (const QString& outcome : outcomes)
        if (outcome != expected) return QStringLiteral("step '%1': got '%2'").arg(written.trimmed(), outcome);
    }
    return {};
  }

  // Reads the table's stats once into named counters, then checks each ';'-separated clause. A
  // clause whose first word is a counter name compares that counter. Any other clause is read as
  // "mN" followed by a property.
  QString Check(const QString& checks) {
    const TFleetStats stats = Table.Stats();
    const std::map<QString, std::uint64_t> counters{{"devices", stats.Devices},
                                                    {"unasked", stats.UnaskedReplies},
                                                    {"unsolicited", stats.UnsolicitedConfigurations},
                                                    {"crowded", stats.CrowdedReplies},
                                                    {"refused", stats.RefusedDevices},
                                                    {"unattributed", stats.UnattributedReplies},
                                                    {"unmatched", stats.UnmatchedReplies},
                                                    {"forgotten", stats.ForgottenDevices},
                                                    {"questions", std::uint64_t(Questions)}};
    for (const QString& written : checks.split(';', Qt::SkipEmptyParts)) {
      const QStringList words = written.split(' ', Qt::SkipEmptyParts);
      bool holds = false;
      if (counters.count(words[0])) {
        holds = counters.at(words[0]) == words.value(1).toULongLong();
        if (!holds) return QStringLiteral("'%1': %2").arg(written.trimmed()).arg(counters.at(words[0]));
        continue;
      }
      // The device is looked up by MAC. "gone" is the only property that holds when there is no
      // device. A property word not handled below leaves holds false, so a misspelt check fails
      // instead of passing.
      const TFleetDevice* device = Table.Find(Mac(words[0].mid(1).toInt()));
      const QString what = words.value(1);
      if (what == "gone")
        holds = !device;
      else if (!device)
        holds = false;
      else if (what == "at")
        holds = device->AddressValue == Address(words.value(2));
      else if (what == "nowhere")
        holds = !device->HoldsAddress();
      else if (what == "shared" || what == "alone")
        holds = device->DuplicateAddress == (what == "shared");
      else if (what == "dupmac")
        holds = device->DuplicateMac;
      else if (what == "online" || what == "offline")
        holds = device->Online == (what == "online");
      else if (what == "reading" || what == "noreading")
        holds = device->Celsius.empty() == (what == "noreading");
      else if (what == "replies")
        holds = device->Replies == words.value(2).toULongLong();
      else if (what == "firmware")
        holds = device->Firmware == (words.value(2) == "none" ? QString() : words.value(2));
      // The failure message adds where the device is, how many replies it has and its firmware, so
      // a failing row shows the table's actual view of that device.
      if (!holds)
        return QStringLiteral("'%1' does not hold%2")
            .arg(written.trimmed(), device ? QStringLiteral(" (at %1, replies %2, firmware '%3')")
                                                 .arg(AddressName(device->AddressValue))
                                                 .arg(device->Replies)
                                                 .arg(device->Firmware)
                                           : QString());
    }
    return {};
  }

 private:
  // Each verb gets its own test and its own call into the table. The verbs up to "forget" return
  // nothing to compare, and an unknown verb does nothing and returns nothing.
  QStringList Step(qint64 at, const QString& verb, const QStringList& arguments) {
    if (verb == "discover") Table.StartDiscovery(at);
    if (verb == "discovered") Table.FinishDiscovery(at);
    if (verb == "ask") Table.Asked(Address(arguments[0]), at);
    if (verb == "restart") Table.Restarting(Address(arguments[0]), at);
    if (verb == "forget") Table.Forget(Mac(arguments[0].mid(1).toInt()));
    if (verb == "conf") return Configurations(at, arguments);
    if (verb == "temp") {
      // Every poll reply carries the same single reading, 21.5. Only the verdict is reported here;
      // whether a device then holds a reading is left to the "reading" checks.
      const TReadingDecision decision = Table.TakeReading(Address(arguments[0]), {21.5f}, at);
      return {ReadingName(decision.Verdict)};
    }
    // Sends are collected through the callback in the order StartRound makes them and joined by
    // commas. So "-> .7+ask,.8" fixes both the order and which sends carry a configuration
    // request. Noting the request at once lets a reply within the same round count as its answer.
    if (verb == "poll") {
      QStringList sends;
      Table.StartRound(at, [&](const TRoundSend& send) {
        // As the engine does: the configuration request is noted as it is queued.
        if (send.AskConfiguration) Table.Asked(send.Address, at);
        sends << AddressName(send.Address) + (send.AskConfiguration ? "+ask" : "");
      });
      return {sends.join(',')};
    }
    // Each result becomes one word, with the flags tested in this order. A device that went
    // offline reads "offline" whatever else is set, and "missed" is what remains when no flag
    // holds.
    if (verb == "polled") {
      QStringList results;
      for (const TFleetPollResult& r : Table.FinishRound(at).Results)
        results << MacName(r.Mac) + ' ' +
                       (r.WentOffline    ? "offline"
                        : r.CameBack     ? "back"
                        : r.Unattributed ? "unattributed"
                        : r.Answered     ? "answered"
                                         : "missed");
      return {results.join(QStringLiteral(", "))};
    }
    // The outcome is "nothing" when Settle moves no device, otherwise the moved MACs in the order
    // Settle returns them.
    if (verb == "settle") {
      QStringList moved;
      for (const TMacBytes& mac : Table.Settle(at).Moved) moved << MacName(mac);
      return {moved.isEmpty() ? QStringLiteral("nothing") : "moved " + moved.join(',')};
    }
    return {};
  }

  // Pairs the i-th MAC with the i-th address. When the addresses run out the last one is reused,
  // so "conf X m1-20" sends twenty replies, all from X. Without "cut" the length is -1 and the
  // datagram stays whole.
  QStringList Configurations(qint64 at, const QStringList& arguments) {
    const QStringList addresses = Expand(arguments[0]);
    const QStringList macs = Expand(arguments[1]);
    const int cut = arguments.value(2) == "cut" ? arguments.value(3).toInt() : -1;
    QStringList outcomes;
    for (qsizetype i = 0; i < macs.size(); ++i) {
      const std::uint32_t from = Address(addresses[std::min(i, addresses.size() - 1)]);
      std::vector<std::uint8_t> datagram = ConfigurationReply(from, Mac(macs[i].mid(1).toInt()));
      // Resizing to a shorter length drops the tail of the reply. A cut longer than the reply
      // would pad it with zero bytes instead.
      if (cut >= 0) datagram.resize(std::size_t(cut));
      // As the engine does: only a reply whose MAC record is whole names a device.
      const std::vector<TReplyRecord> records = DecodeWholeReply(datagram).Records;
      const std::optional<TMacBytes> mac = ConfigurationMac(records);
      // A reply whose records yield no MAC never reaches the table. It is reported as "nomac" and
      // changes no counter.
      if (!mac) {
        outcomes << QStringLiteral("nomac");
        continue;
      }
      // The sender given to the table is the claimed address itself at port 3333. So in every
      // trace, a claim comes from the address it claims.
      const TConfigurationDecision decision =
          Table.TakeConfiguration({from, 3333, 0, QStringLiteral("192.168.77.2")}, *mac, records, datagram, at);
      QStringList asked;
      for (const TQuestion& question : decision.Ask) asked << AddressName(question.Address);
      // Counts every address the table asked about, across all steps; this is the number the
      // "questions K" check compares.
      Questions += int(decision.Ask.size());
      outcomes << VerdictName(decision.Verdict) + (asked.isEmpty() ? QString() : " ask " + asked.join(','));
    }
    return outcomes;
  }

  TDeviceTable Table;
  int Questions = 0;
};

// Shared opening: m1 is found at .1 during a discovery that closes at 800, so later steps run with
// no discovery open.
constexpr char kFound[] = "0 discover; 5 conf .1 m1 -> added; 800 discovered; ";

}  // namespace

class TDeviceTableTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row is a trace, the checks to run after it, and two limits. A limit replaces the table's
  // default only when it is above zero.
  void trace_data() {
    QTest::addColumn<QString>("trace");
    QTest::addColumn<QString>("checks");
    QTest::addColumn<int>("maxDevices");     // 0: the default
    QTest::addColumn<int>("forgetAfterMs");  // 0: the default

    // Who becomes a device.
    QTest::newRow("discovery answers make devices")
        << "0 discover; 5 conf .1 m1 -> added; 6 conf .2 m2 -> added; 800 discovered"
        << "devices 2; m1 at .1; m2 at .2; unasked 0" << 0 << 0;
    // With no discovery open and no question asked, the reply names nothing. It counts as both
    // unasked and unsolicited, and the table asks nothing back.
    QTest::newRow("unasked reply from a stranger makes nothing")
        << "0 conf X m9 -> unasked"
        << "devices 0; unsolicited 1; unasked 1; questions 0" << 0 << 0;
    // m9's answer uses up the question to .9, so m10 answering from the same address a moment
    // later is unasked.
    QTest::newRow("one answer per question") << "0 ask .9; 5 conf .9 m9 -> added; 6 conf .9 m10 -> unasked"
                                             << "devices 1; m9 at .9; unsolicited 1" << 0 << 0;
    // A question expires: an answer arriving 1001 ms after it is treated as if nothing had been
    // asked.
    QTest::newRow("an answer after its time-out is unasked") << "0 ask .9; 1001 conf .9 m9 -> unasked"
                                                             << "devices 0" << 0 << 0;
    // Both replies come from X during a discovery. The first, cut before its MAC ends, is never
    // handed to the table. The second keeps its MAC, so m2 is added, but it has no firmware text.
    QTest::newRow("a cut record names nobody")
        << "0 discover; 5 conf X m1 cut 20 -> nomac; 6 conf X m2 cut 31 -> added; 800 discovered"
        << "devices 1; m2 firmware none" << 0 << 0;
    // After discovery, even an answer from the device's known address is unasked at first and
    // makes the table ask that address. The answer 1 ms later meets that question and is
    // confirmed. The third answer finds no open question, so it is unasked and asks again.
    QTest::newRow("announcement at its own address is asked before it is taken")
        << QString(kFound) +
               "1000 conf .1 m1 -> unasked ask .1; 1001 conf .1 m1 -> confirmed; 1002 conf .1 m1 -> unasked ask .1"
        << "m1 at .1; unasked 2; questions 2" << 0 << 0;

    // Moves and claims.
    QTest::newRow("moved: believed once its old address stayed silent")
        << QString(kFound) +
               "2000 conf .9 m1 -> checking ask .9,.1; 2010 conf .9 m1 -> checking; 3000 settle -> nothing; "
               "3001 settle -> moved m1"
        << "m1 at .9; unasked 1; devices 1" << 0 << 0;
    // The claim from X asks both X and the old address .1. m1 answering at .1 contradicts it, so
    // settle moves nothing, and a repeat claim at 4000 is contradicted outright.
    QTest::newRow("a claim the old address contradicts changes nothing")
        << QString(kFound) +
               "2000 conf X m1 -> checking ask X,.1; 2010 conf X m1 -> checking; 2011 conf .1 m1 -> confirmed; "
               "3001 settle -> nothing; 4000 conf X m1 -> contradicted"
        << "m1 at .1; unasked 3; questions 2" << 0 << 0;
    // While m1 keeps answering at .1, repeated claims from X are rejected without asking anything.
    // By 32000 a claim is checked again with two questions, and .1's answer settles it once more,
    // which makes four questions in all.
    QTest::newRow("claims twice a second while the device answers where it is")
        << QString(kFound) +
               "1000 conf X m1 -> checking ask X,.1; 1005 conf X m1 -> checking; 1010 conf .1 m1 -> confirmed; "
               "1200 poll -> .1; 1205 temp .1 -> credited; 1300 polled -> m1 answered; "
               "1500 conf X m1 -> contradicted; 2000 conf X m1 -> contradicted; 2010 settle -> nothing; "
               "2200 poll -> .1; 2205 temp .1 -> credited; 2300 polled -> m1 answered; "
               "2500 conf X m1 -> contradicted; 3000 conf X m1 -> contradicted; "
               "32000 conf X m1 -> checking ask X,.1; 32005 conf .1 m1 -> confirmed; 33001 settle -> nothing"
        << "m1 at .1; m1 online; m1 reading; m1 replies 2; unasked 7; questions 4" << 0 << 0;
    // During a later discovery, the claim from X asks only the old address .1. m1's answer there
    // confirms m1, so the next claim is contradicted and m1 keeps its address and its readings.
    QTest::newRow("a claim in a later discovery is checked, not taken")
        << QString(kFound) +
               "1000 poll; 1005 temp .1 -> credited; 1100 polled; "
               "60000 discover; 60003 conf X m1 -> checking ask .1; 60005 conf .1 m1 -> confirmed; "
               "60010 conf X m1 -> contradicted; 60800 discovered; 61001 settle -> nothing; "
               "61100 poll; 61105 temp .1 -> credited; 61200 polled -> m1 answered"
        << "m1 at .1; m1 alone; m1 reading; m1 replies 2; unasked 2" << 0 << 0;
    // After Save&Reboot goes to .1, m1 answering at .9 is asked about once. Its answer there moves
    // it at once, with no settle.
    QTest::newRow("a device told to restart is believed where it answers")
        << QString(kFound) + "1000 restart .1; 1500 conf .9 m1 -> unasked ask .9; 1505 conf .9 m1 -> moved"
        << "m1 at .9; unasked 1" << 0 << 0;
    // m1 and m2 first share .5. When only m2 answers the second discovery, m2 keeps .5 alone, and
    // m1 moves to .9 on the first asked answer it gives there.
    QTest::newRow("a device without an address moves on its answer")
        << "0 discover; 5 conf .5 m1 -> added; 6 conf .5 m2 -> added; 800 discovered; "
           "2000 discover; 2005 conf .5 m2 -> confirmed; 2800 discovered; "
           "3000 conf .9 m1 -> unasked ask .9; 3005 conf .9 m1 -> moved"
        << "m1 at .9; m1 online; m2 at .5; m2 alone" << 0 << 0;
    // m8 claims .7 while m7 misses polls there, so a reading from .7 is held. Once m8 has moved
    // in, .7 is shared and its readings belong to nobody. The next discovery hears m7 at .77 and
    // m8 at .7, settle moves m7, and from then on each reading is credited to its own MAC.
    QTest::newRow("swapped addresses: each keeps its own readings")
        << "0 discover; 5 conf .7 m7 -> added; 6 conf .8 m8 -> added; 800 discovered; "
           "1000 poll -> .7,.8; 1005 temp .8 -> credited; 1300 polled -> m7 missed, m8 answered; "
           "2000 poll -> .7+ask,.8; 2005 conf .7 m8 -> checking ask .8; 2006 temp .7 -> held; "
           "2300 polled -> m7 missed, m8 missed; 3006 settle -> moved m8; "
           "3100 poll -> .7+ask; 3104 conf .7 m8 -> confirmed; 3105 temp .7 -> unattributed; "
           "3400 polled -> m7 unattributed, m8 unattributed; "
           "4000 discover; 4005 conf .77 m7 -> checking ask .7; 4006 conf .7 m8 -> confirmed; 4800 discovered; "
           "5006 settle -> moved m7; 5100 poll -> .7,.77; 5105 temp .77 -> credited; 5106 temp .7 -> credited; "
           "5400 polled -> m8 answered, m7 answered"
        << "m7 at .77; m8 at .7; m7 alone; m8 alone; m7 reading; m8 reading; m7 replies 1; m8 replies 2; "
           "unattributed 2; devices 2"
        << 0 << 0;

    // Shared addresses and MACs.
    QTest::newRow("a MAC from two addresses in the discovery that finds it")
        << "0 discover; 5 conf .5 m5 -> added; 6 conf X m5 -> duplicate; 800 discovered; "
           "1000 poll; 1005 temp .5 -> unattributed; 1100 polled -> m5 unattributed"
        << "m5 dupmac; m5 at .5; m5 noreading; unattributed 1" << 0 << 0;
    // A MAC heard from only one address in a later discovery loses its duplicate mark.
    QTest::newRow("a duplicate MAC heard from one address again is cleared")
        << "0 discover; 5 conf .5 m5 -> added; 6 conf X m5 -> duplicate; 800 discovered; "
           "2000 discover; 2005 conf .5 m5 -> confirmed; 2800 discovered"
        << "m5 at .5; m5 alone" << 0 << 0;
    // Two MACs at one address make that address shared, so neither device is credited with a
    // reading from it.
    QTest::newRow("two MACs at one address: the readings are nobody's")
        << "0 discover; 5 conf .5 m1 -> added; 6 conf .5 m2 -> added; 800 discovered; "
           "1000 poll -> .5; 1005 temp .5 -> unattributed; 1006 temp .5 -> unattributed; "
           "1300 polled -> m1 unattributed, m2 unattributed"
        << "m1 shared; m2 shared; unattributed 2; m1 noreading" << 0 << 0;
    // After m1 misses a round, the next poll to .1 also asks for its configuration. The reading is
    // held until the answer names m1 at that address, and then it is credited to m1.
    QTest::newRow("after a miss the reading waits for its address to name it")
        << QString(kFound) +
               "1000 poll; 1300 polled -> m1 missed; 2000 poll -> .1+ask; 2005 temp .1 -> held; "
               "2006 conf .1 m1 -> confirmed; 2300 polled -> m1 answered"
        << "m1 reading; m1 replies 1; unattributed 0" << 0 << 0;
    // Here the answer at .1 names m2, which is added at the now shared address. The held reading
    // is then counted as unattributed, not as m1's.
    QTest::newRow("after a miss the reading is nobody's when another MAC answers there")
        << QString(kFound) +
               "1000 poll; 1300 polled -> m1 missed; 2000 poll -> .1+ask; 2005 temp .1 -> held; "
               "2006 conf .1 m2 -> added; 2300 polled -> m1 missed"
        << "m1 shared; m1 noreading; m1 replies 0; unattributed 1" << 0 << 0;
    // These poll replies come with no round open, so they are unmatched wherever they come from.
    QTest::newRow("a poll reply from nobody polled")
        << QString(kFound) + "1000 temp .1 -> unmatched; 1001 temp .9 -> unmatched"
        << "unmatched 2" << 0 << 0;

    // Bounds.
    QTest::newRow("twenty MACs from one address: eight are kept")
        << "0 discover; 5 conf X m1-20; 800 discovered"
        << "devices 8; crowded 12; m8 at X; m9 gone" << 0 << 0;
    // X already holds eight devices. m9, told to restart, answers from X and is asked about, but
    // its answer there is refused as crowded and m9 stays at .9.
    QTest::newRow("a claim cannot move a device to a crowded address")
        << "0 discover; 5 conf X m1-8; 6 conf .9 m9; 800 discovered; 1000 restart .9; "
           "1500 conf X m9 -> unasked ask X; 1505 conf X m9 -> crowded"
        << "m9 at .9; crowded 1" << 0 << 0;
    // With MaxDevices 3, the fourth MAC is refused and never enters the table.
    QTest::newRow("the table stops at its bound") << "0 discover; 5 conf .1-4 m1-4; 800 discovered"
                                                  << "devices 3; refused 1; m4 gone" << 3 << 0;
    // The intruder's next claim comes right after the question to its address, so it counts as that
    // answer; every device answers at its own address, so none of them moves.
    QTest::newRow("claims about many devices at once ask a bounded number of questions")
        << "0 discover; 5 conf .1-100 m1-100; 800 discovered; 1000 conf X m1-100; "
           "1500 conf .1-64 m1-64 -> confirmed; 3000 settle -> nothing"
        << "questions 96; unasked 100; m1 at .1; m2 at .2; m64 at .64; m100 at .100" << 0 << 0;
    // No device answers the questions at X, so settle moves the even-numbered claims, but only the
    // first eight, m2 to m16, because X takes no more. m18 and the rest stay where they were.
    QTest::newRow("claims about silent devices fill the intruder's address and no more")
        << "0 discover; 5 conf .1-100 m1-100; 800 discovered; 1000 conf X m1-100; "
           "3000 settle -> moved m2,m4,m6,m8,m10,m12,m14,m16"
        << "m2 at X; m16 at X; m18 at .18; m1 at .1; crowded 24; devices 100" << 0 << 0;
    // With ForgetAfterMs 1000, m1 misses the rounds at 1300 and 2300, goes offline at 3300 and is
    // gone by the end. m2 answers every round and stays.
    QTest::newRow("a device down too long is forgotten")
        << "0 discover; 5 conf .1 m1; 6 conf .2 m2; 800 discovered; "
           "1000 poll; 1005 temp .2; 1300 polled -> m1 missed, m2 answered; "
           "2000 poll; 2005 temp .2; 2300 polled -> m1 missed, m2 answered; "
           "3000 poll; 3005 temp .2; 3300 polled -> m1 offline, m2 answered; "
           "4000 poll; 4005 temp .2; 4300 polled -> m1 missed, m2 answered; "
           "5000 poll; 5005 temp .2; 5300 polled -> m1 missed, m2 answered"
        << "m1 gone; forgotten 1; devices 1" << 0 << 1000;
    // Forgetting m1 while its claim is pending drops the claim too, so settle moves nothing and m1
    // stays gone.
    QTest::newRow("a forgotten device's claim is dropped")
        << QString(kFound) +
               "2000 conf .9 m1 -> checking ask .9,.1; 2005 conf .9 m1 -> checking; 2100 forget m1; "
               "3001 settle -> nothing"
        << "m1 gone; devices 0" << 0 << 0;
  }

  // The limits start at their defaults, and only a row's positive values replace them. QVERIFY2
  // returns on failure, so the checks run only if every step matched.
  void trace() {
    QFETCH(QString, trace);
    QFETCH(QString, checks);
    QFETCH(int, maxDevices);
    QFETCH(int, forgetAfterMs);
    TDeviceTable::TLimits limits;
    if (maxDevices > 0) limits.MaxDevices = std::size_t(maxDevices);
    if (forgetAfterMs > 0) limits.ForgetAfterMs = forgetAfterMs;
    TTrace run(std::move(limits));
    const QString failed = run.Run(trace);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const QString wrong = run.Check(checks);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
  }

  // The caller's admission check keeps a MAC out of the table and names it, with its address.
  void admissionCheck_refusedMacsAreNamedNotKept() {
    // The admission check refuses any MAC whose last byte is 2, so only m1 is kept. Refused maps
    // the refused MAC to the address it answered from.
    TDeviceTable table({.Admit = [](const TMacBytes& mac) { return mac[5] != 2; }});
    table.StartDiscovery(0);
    for (const int n : {1, 2}) {
      const std::uint32_t from = Address(QStringLiteral(".%1").arg(n));
      const std::vector<std::uint8_t> datagram = ConfigurationReply(from, Mac(n));
      table.TakeConfiguration({from, 3333, 0, {}}, Mac(n), DecodeWholeReply(datagram).Records, datagram, 5);
    }
    QCOMPARE(table.Size(), std::size_t(1));
    QCOMPARE(table.Refused().size(), std::size_t(1));
    QCOMPARE(table.Refused().at(Mac(2)), Address(".2"));
  }
};

// QTEST_APPLESS_MAIN runs the tests without creating any application object; these tests drive the
// table directly and need no event loop.
QTEST_APPLESS_MAIN(TDeviceTableTest)
#include "tst_device_table.moc"
