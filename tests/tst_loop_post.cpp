// SPDX-License-Identifier: GPL-3.0-or-later
// Work handed to the event loop from other threads: all of it runs, on the loop's thread, in the
// order each thread posted it, and what a thread wrote before posting is seen by the work (run
// under ThreadSanitizer, which would report a hand-over it cannot see).
#include "common/LoopPost.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

class TLoopPostTest : public QObject {
  Q_OBJECT

 private slots:
  void postsFromThreads_runOnTheLoopInOrder() {
    constexpr int kThreads = 4, kEach = 2000;
    TLoopPost post;
    int wakeUps = 0;
    connect(&post, &TLoopPost::Waiting, this, [&wakeUps] { ++wakeUps; });
    const std::thread::id loop = std::this_thread::get_id();
    std::vector<std::vector<int>> seen(kThreads);
    int ran = 0;
    bool offTheLoop = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto written = std::make_shared<std::vector<int>>(8, i);  // filled here, read there
          post.Post([&, t, written] {
            offTheLoop |= std::this_thread::get_id() != loop;
            seen[t].push_back(written->back());
            ++ran;
          });
        }
      });
    for (std::thread& thread : threads) thread.join();
    QTRY_COMPARE_WITH_TIMEOUT(ran, kThreads * kEach, 10000);
    QVERIFY(!offTheLoop);
    for (const std::vector<int>& one : seen) {
      QCOMPARE(int(one.size()), kEach);
      QVERIFY(std::is_sorted(one.begin(), one.end()));
    }
    // A burst wakes the loop once, not once a piece of work.
    QVERIFY2(wakeUps < kThreads * kEach / 10, qPrintable(QString::number(wakeUps)));
  }

  void postedAfterARun_runsToo() {
    TLoopPost post;
    int ran = 0;
    post.Post([&] { ++ran; });
    QTRY_COMPARE(ran, 1);
    // The queue is empty again: the next post must wake the loop once more.
    std::thread([&] { post.Post([&] { ++ran; }); }).join();
    QTRY_COMPARE(ran, 2);
  }
};

QTEST_GUILESS_MAIN(TLoopPostTest)
#include "tst_loop_post.moc"
