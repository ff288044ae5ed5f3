// Dispatch queues: identity, ordering, sync rules and the main loop helpers.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Blocks the test thread (bounded) until a flag set on some other thread turns true.
class Waiter {
 public:
  // The flag changes under the lock, so a waiter cannot test it, miss the notify and sleep on. It
  // is never cleared: a wait() after the signal returns at once.
  void signal() {
    std::lock_guard l(m_);
    done_ = true;
    cv_.notify_all();
  }
  // The predicate covers spurious wake-ups and a signal that came first. Returns false when the
  // time runs out with the flag still unset, so a broken queue fails a test instead of hanging it.
  bool wait(std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, timeout, [this] { return done_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

struct QueueCase {
  const char* name;
  std::function<DispatchQueuePtr()> make;
};
// Test names show the case, not its bytes.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class QueueIdentityTest : public ::testing::TestWithParam<QueueCase> {};

// On every kind of queue: current() names the queue whose work runs, isCurrent() agrees, and
// nested async onto another queue reports that one.
TEST_P(QueueIdentityTest, CurrentAndIsCurrentFollowTheRunningWork) {
  auto queue = GetParam().make();
  auto other = DispatchQueue::makeSerial("other");
  std::atomic<bool> done{false};
  struct Seen {
    DispatchQueuePtr current, nestedCurrent;
    // Each flag starts at the opposite of what is expected, so work that never writes it fails the
    // checks below.
    bool isCurrent = false, otherIsCurrent = true, nestedIsCurrent = false, outerInNested = true;
  };
  auto seen = std::make_shared<Seen>();
  queue->async([&, seen] {
    seen->current = DispatchQueue::current();
    seen->isCurrent = queue->isCurrent();
    seen->otherIsCurrent = other->isCurrent();
    other->async([&, seen] {
      seen->nestedCurrent = DispatchQueue::current();
      seen->nestedIsCurrent = other->isCurrent();
      seen->outerInNested = queue->isCurrent();
      done = true;
    });
  });
  // The loop has to be pumped here rather than blocked on a Waiter: in the Main case the outer
  // block runs only while this thread runs the loop. The atomic done is set after the last write
  // to seen, so the plain fields can be read once it is true.
  ASSERT_TRUE(MainLoop::runUntil([&] { return done.load(); }, 5s));
  EXPECT_EQ(seen->current, queue);
  EXPECT_TRUE(seen->isCurrent);
  EXPECT_FALSE(seen->otherIsCurrent);
  EXPECT_EQ(seen->nestedCurrent, other);
  EXPECT_TRUE(seen->nestedIsCurrent);
  EXPECT_FALSE(seen->outerInNested);
}

// The cases hold factories, not queues, so each queue is made inside the running test and not
// while the tests are being registered.
INSTANTIATE_TEST_SUITE_P(
    Kinds, QueueIdentityTest,
    ::testing::Values(QueueCase{"Main", [] { return DispatchQueue::main(); }},
                      QueueCase{"Serial", [] { return DispatchQueue::makeSerial("s"); }},
                      QueueCase{"Concurrent", [] { return DispatchQueue::makeConcurrent("c"); }},
                      QueueCase{"Global", [] { return DispatchQueue::global(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DispatchQueueTest, TestThreadIsTheMainThreadAndOthersAreNot) {
  EXPECT_TRUE(MainLoop::isMainThread());
  EXPECT_TRUE(DispatchQueue::main()->isCurrent());
  EXPECT_EQ(DispatchQueue::current(), DispatchQueue::main());
  // Both start at the failing value. Plain bools are enough because the thread is joined before
  // they are read.
  bool onWorker = true, workerCurrentIsNull = false;
  std::thread([&] {
    onWorker = MainLoop::isMainThread() || DispatchQueue::main()->isCurrent();
    workerCurrentIsNull = DispatchQueue::current() == nullptr;
  }).join();
  EXPECT_FALSE(onWorker);
  EXPECT_TRUE(workerCurrentIsNull);
}

TEST(DispatchQueueTest, LabelsAndKinds) {
  EXPECT_EQ(DispatchQueue::makeSerial("com.example.serial")->label(), "com.example.serial");
  EXPECT_EQ(DispatchQueue::makeSerial("x")->kind(), DispatchQueue::Kind::Serial);
  EXPECT_EQ(DispatchQueue::makeConcurrent("x")->kind(), DispatchQueue::Kind::Concurrent);
  EXPECT_EQ(DispatchQueue::main()->kind(), DispatchQueue::Kind::Main);
  // These compare pointers: repeated calls must hand back the same queue object.
  EXPECT_EQ(DispatchQueue::main(), DispatchQueue::main());
  EXPECT_EQ(DispatchQueue::global(), DispatchQueue::global());
}

// Work posted from several threads at once runs one item at a time, each poster's items in
// its order, and never on the posting thread.
TEST(DispatchQueueTest, SerialQueueRunsOneAtATimeInOrder) {
  auto queue = DispatchQueue::makeSerial("serial");
  constexpr int kThreads = 4, kPerThread = 200;
  std::vector<std::pair<int, int>> log;  // touched only from the queue
  std::atomic<int> inside{0}, maxInside{0};
  std::vector<std::thread> posters;
  std::set<std::thread::id> posterIds;
  std::mutex idsMutex;
  std::atomic<bool> ranOnPoster{false};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      {
        std::lock_guard l(idsMutex);
        posterIds.insert(std::this_thread::get_id());
      }
      for (int i = 0; i < kPerThread; ++i) {
        // The init capture poster is evaluated on the posting thread, while get_id() in the body
        // gives the thread that runs the item; equal ids would mean the item ran on its poster.
        queue->async([&, t, i, poster = std::this_thread::get_id()] {
          if (std::this_thread::get_id() == poster) ranOnPoster = true;
          int now = ++inside;
          int seen = maxInside.load();
          // Raises maxInside to now unless it is already that high. A failed exchange reloads
          // seen, so the loop ends once another item has stored an equal or larger value. Two
          // overlapping items would make now 2 and fail the check for 1.
          while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
          }
          log.emplace_back(t, i);
          --inside;
        });
      }
    });
  }
  for (auto& p : posters) p.join();
  // The posters are joined, so all 800 items are queued by now. The empty sync runs behind them,
  // after which log can be read here without a lock.
  queue->sync([] {});
  ASSERT_EQ(log.size(), size_t{kThreads * kPerThread});
  EXPECT_EQ(maxInside.load(), 1);
  EXPECT_FALSE(ranOnPoster.load());
  // next[t] is the item number expected next from poster t. The log (0,0), (1,0), (0,1) passes,
  // since posters may interleave; (0,1) ahead of (0,0) would compare 1 with 0 and fail.
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : log) EXPECT_EQ(i, next[t]++) << "poster " << t;
}

// sync waits behind queued work, runs in its turn, and sees the effects of earlier work.
TEST(DispatchQueueTest, SerialSyncRunsInItsTurn) {
  auto queue = DispatchQueue::makeSerial("serial");
  std::vector<int> order;
  Waiter release;
  // Holds the queue until released, so items 1 and 2 are normally still unfinished when sync is
  // called.
  queue->async([&] {
    release.wait();
    order.push_back(1);
  });
  queue->async([&] { order.push_back(2); });
  // The release has to come from another thread, because the test thread is blocked in sync until
  // items 1 and 2 are done.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    release.signal();
  });
  bool wasCurrent = false;
  queue->sync([&] {
    wasCurrent = queue->isCurrent() && DispatchQueue::current() == queue;
    order.push_back(3);
  });
  releaser.join();
  EXPECT_TRUE(wasCurrent);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // Work posted after a sync still runs.
  Waiter after;
  queue->async([&] { after.signal(); });
  EXPECT_TRUE(after.wait());
}

TEST(DispatchQueueTest, ConcurrentQueueRunsWorkSideBySide) {
  auto queue = DispatchQueue::makeConcurrent("concurrent");
  // Two items that each wait for the other can only finish if they run at the same time.
  Waiter a, b, both;
  std::atomic<int> finished{0};
  // Each item signals before it waits. Run one after the other, the first would time out without
  // counting and the second would bring finished only to 1, so both would never be signalled.
  queue->async([&] {
    a.signal();
    if (b.wait() && ++finished == 2) both.signal();
  });
  queue->async([&] {
    b.signal();
    if (a.wait() && ++finished == 2) both.signal();
  });
  EXPECT_TRUE(both.wait());
}

TEST(DispatchQueueTest, SyncOntoMainFromAWorkerRunsOnTheLoopThread) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  std::thread worker([&] {
    // Blocks the worker until the main loop runs the block. The test thread must therefore pump
    // the loop before it joins; joining first would leave each waiting for the other.
    DispatchQueue::main()->sync([&] { ranOnMain = MainLoop::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(MainLoop::runUntil([&] { return done.load(); }, 5s));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueueTest, QueueLivesUntilItsWorkHasRun) {
  // Declared outside the block so that it outlives the local queue handle; the work still refers
  // to it after that handle is gone.
  Waiter ran;
  {
    auto queue = DispatchQueue::makeSerial("short-lived");
    queue->async([&] { ran.signal(); });
  }
  EXPECT_TRUE(ran.wait());
}

// ---- sync onto the running queue dies loudly ---------------------------------------------

using DispatchQueueDeathTest = ::testing::Test;

TEST(DispatchQueueDeathTest, SyncOntoTheCurrentQueueAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto queue = DispatchQueue::makeSerial("self");
        queue->sync([&] { queue->sync([] {}); });
      },
      "sync onto queue \"self\".*deadlock");
  // Here b is the innermost queue, but a is still blocked further out in the chain, so comparing
  // only with the current queue would miss this deadlock.
  EXPECT_DEATH(
      {
        auto a = DispatchQueue::makeSerial("a");
        auto b = DispatchQueue::makeSerial("b");
        a->sync([&] { b->sync([&] { a->sync([] {}); }); });
      },
      "sync onto queue \"a\"");
  // The test thread counts as being on the main queue even with no queued work running, so a plain
  // sync from it must abort too.
  EXPECT_DEATH(DispatchQueue::main()->sync([] {}), "sync onto queue \"platform.main\"");
  // Main-queue work that runs for a queue blocked in main()->sync must not sync back onto it.
  EXPECT_DEATH(
      {
        auto queue = DispatchQueue::makeSerial("blocked");
        std::thread worker([&] { queue->sync([&] { DispatchQueue::main()->sync([&] { queue->sync([] {}); }); }); });
        MainLoop::runUntil([] { return false; }, 5s);
        worker.join();
      },
      "sync onto queue \"blocked\"");
}

// ---- main loop helpers -------------------------------------------------------------------

TEST(MainLoopTest, RunUntilTimesOutWithoutWork) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 50ms));
  auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound catches an early return; the upper one is loose so that a slow machine still
  // passes.
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 2s);
}

TEST(MainLoopTest, RunUntilSeesAPredicateSetOnAnotherThread) {
  std::atomic<bool> flag{false};
  // The setter posts no work, so runUntil has to notice the new predicate value without a queued
  // item to prompt it.
  std::thread setter([&] {
    std::this_thread::sleep_for(10ms);
    flag = true;
  });
  EXPECT_TRUE(MainLoop::runUntil([&] { return flag.load(); }, 5s));
  setter.join();
}

TEST(MainLoopTest, RunUntilIdleRunsWorkPostedMeanwhileInOrder) {
  std::vector<int> order;
  auto main = DispatchQueue::main();
  main->async([&] {
    order.push_back(1);
    // Posted while item 1 runs, when item 2 is already queued, so it comes third; runUntilIdle
    // must go on until this late item has run as well.
    main->async([&] { order.push_back(3); });
  });
  main->async([&] { order.push_back(2); });
  MainLoop::runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoopTest, RunEndsAtStopFromWorkOrFromAnotherThread) {
  auto main = DispatchQueue::main();
  std::vector<int> order;
  main->async([&] { order.push_back(1); });
  // The stop takes effect before the next item, so 2 stays queued through run() and is picked up
  // by runUntilIdle below.
  main->async([] { MainLoop::stop(); });
  main->async([&] { order.push_back(2); });
  MainLoop::run();
  EXPECT_EQ(order, (std::vector<int>{1}));
  MainLoop::runUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  // A stop that arrives before run() starts still ends it.
  std::thread([] { MainLoop::stop(); }).join();
  // Returning at all is the check: if the earlier stop were forgotten, this call would wait with
  // nothing to end it.
  MainLoop::run();
}

}  // namespace
}  // namespace platform
