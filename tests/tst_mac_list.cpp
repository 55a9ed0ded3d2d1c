// SPDX-License-Identifier: GPL-3.0-or-later
// The list of MACs that hold one address: kept in place for one, a list of its own for more,
// in the order they came, back in place when one is left.
#include "fleet/MacList.h"

#include <QtTest>

namespace {

TMacBytes Mac(int n) { return {0x02, 0x77, 0x00, 0x00, 0x00, std::uint8_t(n)}; }

std::vector<int> Numbers(const TMacList& list) {
  std::vector<int> numbers;
  for (const TMacBytes& mac : list) numbers.push_back(mac[5]);
  return numbers;
}

}  // namespace

Q_DECLARE_METATYPE(std::vector<int>)

class TMacListTest : public QObject {
  Q_OBJECT

 private slots:
  void addAndRemove_data() {
    QTest::addColumn<std::vector<int>>("added");
    QTest::addColumn<std::vector<int>>("removed");
    QTest::addColumn<std::vector<int>>("left");
    QTest::newRow("empty") << std::vector<int>{} << std::vector<int>{} << std::vector<int>{};
    QTest::newRow("one") << std::vector<int>{1} << std::vector<int>{} << std::vector<int>{1};
    QTest::newRow("one removed") << std::vector<int>{1} << std::vector<int>{1} << std::vector<int>{};
    QTest::newRow("a stranger removed") << std::vector<int>{1} << std::vector<int>{9} << std::vector<int>{1};
    QTest::newRow("three in order") << std::vector<int>{1, 2, 3} << std::vector<int>{} << std::vector<int>{1, 2, 3};
    QTest::newRow("the first of two removed") << std::vector<int>{1, 2} << std::vector<int>{1} << std::vector<int>{2};
    QTest::newRow("the middle of three removed")
        << std::vector<int>{1, 2, 3} << std::vector<int>{2} << std::vector<int>{1, 3};
    QTest::newRow("all of two removed") << std::vector<int>{1, 2} << std::vector<int>{2, 1} << std::vector<int>{};
    QTest::newRow("back to one, then more") << std::vector<int>{1, 2} << std::vector<int>{1} << std::vector<int>{2};
  }
  void addAndRemove() {
    QFETCH(std::vector<int>, added);
    QFETCH(std::vector<int>, removed);
    QFETCH(std::vector<int>, left);
    TMacList list;
    for (const int n : added) list.push_back(Mac(n));
    for (const int n : removed) list.remove(Mac(n));
    QCOMPARE(Numbers(list), left);
    QCOMPARE(list.size(), left.size());
    QCOMPARE(list.empty(), left.empty());
    if (!left.empty()) QCOMPARE(list.front(), Mac(left.front()));
    QCOMPARE(list.ToVector().size(), left.size());
    // Whatever it went through, it takes more in order after what is left.
    list.push_back(Mac(7));
    list.push_back(Mac(8));
    left.insert(left.end(), {7, 8});
    QCOMPARE(Numbers(list), left);
  }
};

QTEST_GUILESS_MAIN(TMacListTest)
#include "tst_mac_list.moc"
