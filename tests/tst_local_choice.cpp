// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's default local address: the window's 192.168.x.x rule first; without such an
// address, the one a broadcast leaves by, else the only one; and why, in words.
#include "common/LocalAddresses.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::vector<QString>)

class TLocalChoiceTest : public QObject {
  Q_OBJECT

 private slots:
  void choice_data() {
    QTest::addColumn<std::vector<QString>>("host");    // every address, loopback and down ones too
    QTest::addColumn<std::vector<QString>>("usable");  // up, not loopback
    QTest::addColumn<QString>("broadcastSource");      // empty: no route for a broadcast
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the window's rule, whatever the route")
        << std::vector<QString>{"127.0.0.1", "192.168.1.5", "10.0.0.2", "192.168.77.2"}
        << std::vector<QString>{"192.168.1.5", "10.0.0.2", "192.168.77.2"} << "10.0.0.2"
        << "192.168.77.2"
        << "";
    QTest::newRow("the address a broadcast leaves by") << std::vector<QString>{"127.0.0.1", "10.9.0.2", "10.8.0.2"}
                                                       << std::vector<QString>{"10.9.0.2", "10.8.0.2"} << "10.8.0.2"
                                                       << "10.8.0.2"
                                                       << "the address a broadcast leaves by";
    QTest::newRow("a broadcast source that is no usable address is not taken")
        << std::vector<QString>{"127.0.0.1", "10.9.0.2"} << std::vector<QString>{"10.9.0.2"} << "127.0.0.1"
        << "10.9.0.2"
        << "its only address";
    QTest::newRow("several addresses and no route")
        << std::vector<QString>{"10.9.0.2", "10.8.0.2"} << std::vector<QString>{"10.9.0.2", "10.8.0.2"} << ""
        << ""
        << "give --local with one of 10.9.0.2, 10.8.0.2";
    QTest::newRow("no address at all") << std::vector<QString>{"127.0.0.1"} << std::vector<QString>{} << ""
                                       << ""
                                       << "no IPv4 address on an interface that is up";
  }
  void choice() {
    QFETCH(std::vector<QString>, host);
    QFETCH(std::vector<QString>, usable);
    QFETCH(QString, broadcastSource);
    QFETCH(QString, chosen);
    QFETCH(QString, reason);
    const TLocalChoice choice = CommandLineLocalAddress(
        host, usable, broadcastSource.isEmpty() ? std::nullopt : std::optional<QString>(broadcastSource));
    QCOMPARE(choice.Address, chosen);
    if (reason.isEmpty())
      QCOMPARE(choice.Reason, QString());
    else
      QVERIFY2(choice.Reason.contains(reason), qPrintable(choice.Reason));
  }
};

QTEST_APPLESS_MAIN(TLocalChoiceTest)
#include "tst_local_choice.moc"
