// SPDX-License-Identifier: GPL-3.0-or-later
// The network module's values: one byte order inside, network order only at the socket calls.
#include "net/Ipv4Address.h"
#include "net/LocalInterfaces.h"

#include <QtTest>

#include <arpa/inet.h>

#include <type_traits>

// A raw number, in either order, does not become an address without saying which order it is in.
static_assert(!std::is_convertible_v<std::uint32_t, TIpv4Address>);
// Neither a host-order number nor an in_addr_t builds an address directly, so every conversion
// must go through a named factory that states its byte order.
static_assert(!std::is_constructible_v<TIpv4Address, std::uint32_t>);
static_assert(!std::is_constructible_v<TIpv4Address, in_addr_t>);

class TNetTest : public QObject {
  Q_OBJECT

 private slots:
  void address_keepsItsValueAcrossEveryForm_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hostOrder");
    QTest::newRow("private") << "192.168.1.10" << quint32(0xC0A8010A);
    QTest::newRow("zero") << "0.0.0.0" << quint32(0);
    QTest::newRow("broadcast") << "255.255.255.255" << quint32(0xFFFFFFFF);
    QTest::newRow("asymmetric bytes") << "1.2.3.4" << quint32(0x01020304);
  }
  void address_keepsItsValueAcrossEveryForm() {
    QFETCH(QString, text);
    QFETCH(quint32, hostOrder);
    const auto parsed = ParseDottedAddress(text);
    QVERIFY(parsed);
    // ParseDottedAddress returns an optional-like value, and HostOrder keeps the first octet in
    // the most significant byte.
    QCOMPARE(parsed->HostOrder(), hostOrder);
    QCOMPARE(parsed->Text(), text);
    // Only the network form differs: its s_addr equals htonl of the host value.
    QCOMPARE(parsed->Network().s_addr, htonl(hostOrder));
    QCOMPARE(TIpv4Address::FromNetwork(parsed->Network()), *parsed);
    QCOMPARE(Ipv4Text(parsed->Network()), text);
    // b picks the octet at a given shift, so 0xC0A8010A yields 192, 168, 1 and 10 from shifts 24,
    // 16, 8 and 0.
    const auto b = [&](int shift) { return std::uint8_t(hostOrder >> shift); };
    QCOMPARE(TIpv4Address::FromOctets({b(24), b(16), b(8), b(0)}), *parsed);
  }

  void endpoint_putsAddressAndPortInNetworkOrderOnlyInTheSocketAddress() {
    const TUdpEndpoint endpoint{TIpv4Address::FromHostOrder(0x01020304), 3333};
    const sockaddr_in address = endpoint.SocketAddress();
    QCOMPARE(address.sin_family, sa_family_t(AF_INET));
    QCOMPARE(address.sin_port, htons(3333));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.sin_addr.s_addr);
    QCOMPARE(int(bytes[0]), 1);
    QCOMPARE(int(bytes[3]), 4);
    // The round trip from the socket form must give back both the address and the port.
    const TUdpEndpoint back = TUdpEndpoint::FromSocketAddress(address);
    QCOMPARE(back.Address, endpoint.Address);
    QCOMPARE(back.Port, endpoint.Port);
  }

  void dottedParse_refusesWhatIsNotFourDecimalParts_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("three parts") << "192.168.1";
    QTest::newRow("octet too large") << "192.168.1.256";
    QTest::newRow("hexadecimal") << "0xC0.168.1.1";
    QTest::newRow("empty") << "";
    QTest::newRow("trailing text") << "192.168.1.1x";
  }
  void dottedParse_refusesWhatIsNotFourDecimalParts() {
    QFETCH(QString, text);
    // Each of these texts must make the parse fail outright.
    QVERIFY(!ParseDottedAddress(text));
  }

  // Every face reads an address the same way, and says which part is at fault.
  void dottedRead_namesThePartAtFault_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("part");
    using K = TDottedFault::TKind;
    QTest::newRow("three parts") << "10.1.5" << int(K::Parts) << "";
    QTest::newRow("five parts") << "10.1.5.1.1" << int(K::Parts) << "";
    // An empty part is a NotDecimal fault reported with empty text, while " 1" keeps its blank, so
    // parts are reported untrimmed.
    QTest::newRow("empty part") << "10..5.1" << int(K::NotDecimal) << "";
    QTest::newRow("sign") << "10.+1.5.1" << int(K::NotDecimal) << "+1";
    QTest::newRow("blank") << "10. 1.5.1" << int(K::NotDecimal) << " 1";
    QTest::newRow("hexadecimal") << "0xC0.168.1.1" << int(K::NotDecimal) << "0xC0";
    // A leading zero is refused rather than read as octal or decimal.
    QTest::newRow("octal-looking") << "192.168.010.1" << int(K::LeadingZero) << "010";
    QTest::newRow("too large") << "192.168.1.300" << int(K::TooLarge) << "300";
    // A long zero-padded part is refused for its leading zero, and eleven nines are refused as too
    // large instead of overflowing.
    QTest::newRow("very long") << "192.168.1.00000000000000000001" << int(K::LeadingZero) << "00000000000000000001";
    QTest::newRow("many digits") << "192.168.1.99999999999" << int(K::TooLarge) << "99999999999";
  }
  void dottedRead_namesThePartAtFault() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, part);
    const auto read = ReadDottedAddress(text);
    // Failure is a variant alternative, not an exception or empty optional, so the fault's kind
    // and part can be read.
    QVERIFY(std::holds_alternative<TDottedFault>(read));
    QCOMPARE(int(std::get<TDottedFault>(read).Kind), kind);
    QCOMPARE(std::get<TDottedFault>(read).Part, part);
  }

  void subnet_containsOnlyAddressesUnderItsMask() {
    TLocalAddress local;
    local.Address = *ParseDottedAddress("10.1.2.3");
    local.Mask = *ParseDottedAddress("255.255.255.0");
    QVERIFY(local.Contains(*ParseDottedAddress("10.1.2.200")));
    QVERIFY(!local.Contains(*ParseDottedAddress("10.1.3.3")));
    // Without a mask, the subnet shrinks to the address itself: only an exact match is contained.
    local.Mask.reset();
    QVERIFY(local.Contains(local.Address));
    QVERIFY(!local.Contains(*ParseDottedAddress("10.1.2.4")));
  }

  void localAddresses_areFilteredByTheCaller() {
    // Whatever addresses the test's namespace holds, the caller's filter decides which come back.
    const auto all = LocalIpv4Addresses({});
    // The filter receives each local address and keeps those it accepts, so a stricter filter can
    // never return more.
    const auto reachable = LocalIpv4Addresses(IsUpAndNotLoopback);
    QVERIFY(reachable.size() <= all.size());
    for (const TLocalAddress& address : reachable) QVERIFY(address.Up && !address.Loopback);
    // A filter that refuses everything must return an empty list.
    QVERIFY(LocalIpv4Addresses([](const TLocalAddress&) { return false; }).empty());
  }
};

// This test needs no application object, unlike the other suites, which use a GUI-less one.
QTEST_APPLESS_MAIN(TNetTest)
#include "tst_net.moc"
