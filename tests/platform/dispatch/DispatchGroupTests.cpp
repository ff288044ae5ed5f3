// Dispatch groups: notify after the last leave (at once when empty), wait with a timeout.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchGroup.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchGroupTest, NotifyOnAnEmptyGroupIsPostedAtOnce) {
  DispatchGroup group;
  bool ran = false;
  group.notify(DispatchQueue::main(), [&] { ran = true; });
  // The test thread is the main thread, so the block cannot run until the loop is pumped below;
  // the check does not depend on timing.
  EXPECT_FALSE(ran) << "posted, not run inside notify";
  MainLoop::runUntilIdle();
  EXPECT_TRUE(ran);
}

TEST(DispatchGroupTest, NotifyRunsOnceAfterTheLastLeave) {
  DispatchGroup group;
  int runs = 0;
  bool onMain = false;
  group.enter();
  group.enter();
  group.notify(DispatchQueue::main(), [&] {
    ++runs;
    onMain = DispatchQueue::main()->isCurrent();
  });
  // One of the two enters is still open, so draining the loop here must leave runs at 0.
  group.leave();
  MainLoop::runUntilIdle();
  EXPECT_EQ(runs, 0);
  group.leave();
  MainLoop::runUntilIdle();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(onMain);
  // The group can be used again.
  group.enter();
  group.notify(DispatchQueue::main(), [&] { ++runs; });
  group.leave();
  MainLoop::runUntilIdle();
  EXPECT_EQ(runs, 2);
}

TEST(DispatchGroupTest, AsyncWorkOnManyQueuesThenNotifyAndWait) {
  DispatchGroup group;
  std::atomic<int> done{0};
  auto concurrent = DispatchQueue::makeConcurrent("work");
  auto serial = DispatchQueue::makeSerial("work-serial");
  for (int i = 0; i < 50; ++i) {
    // Odd i goes to the concurrent queue and even i to the serial one, 25 items each, so done is
    // raised from several threads and has to be atomic.
    group.async(i % 2 ? concurrent : serial, [&] { ++done; });
  }
  std::atomic<int> seenAtNotify{-1};
  group.notify(serial, [&] { seenAtNotify = done.load(); });
  EXPECT_TRUE(group.wait(5s));
  EXPECT_EQ(done.load(), 50);
  // wait() may return before the notify block has run. This empty sync takes its turn behind that
  // block on the same serial queue, so seenAtNotify is settled when read; it relies on the block
  // being posted by the time wait() returns.
  serial->sync([] {});
  EXPECT_EQ(seenAtNotify.load(), 50);
}

TEST(DispatchGroupTest, WaitTimesOutWhileEntered) {
  DispatchGroup group;
  EXPECT_TRUE(group.wait(0s));
  group.enter();
  EXPECT_FALSE(group.wait(20ms));
  std::thread leaver([&] {
    std::this_thread::sleep_for(10ms);
    group.leave();
  });
  EXPECT_TRUE(group.wait(5s));
  leaver.join();
}

TEST(DispatchGroupTest, WorkOutlivesTheGroupObject) {
  std::atomic<bool> ran{false};
  auto queue = DispatchQueue::makeSerial("outlive");
  {
    DispatchGroup group;
    // Keeps the serial queue busy for 5 ms, so the group's block is normally still queued when the
    // group is destroyed.
    queue->async([] { std::this_thread::sleep_for(5ms); });
    group.async(queue, [&] { ran = true; });
  }
  queue->sync([] {});
  EXPECT_TRUE(ran.load());
}

TEST(DispatchGroupDeathTest, LeaveWithoutEnterAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        DispatchGroup group;
        group.leave();
      },
      "leave without a matching enter");
}

}  // namespace
}  // namespace platform
