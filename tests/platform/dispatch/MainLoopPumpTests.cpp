// The main loop driven from a host's own event loop: pump() and the wake-up descriptor, and
// run() on top of them.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

// Whether the descriptor turns readable within the time (0: right now).
bool readable(std::chrono::milliseconds within = 0ms) {
  pollfd entry{MainLoop::wakeupFd(), POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(within.count())) == 1 && (entry.revents & POLLIN);
}

TEST(MainLoopPumpTest, RunsWhatIsQueuedNowAndSaysWhenToComeBack) {
  auto main = DispatchQueue::main();
  EXPECT_EQ(MainLoop::pump(), std::nullopt) << "nothing queued, nothing armed";

  std::vector<std::string> order;
  main->async([&] {
    order.push_back("a");
    main->async([&] { order.push_back("c"); });  // posted meanwhile: the next pump's
  });
  main->async([&] { order.push_back("b"); });
  EXPECT_EQ(MainLoop::pump(), std::optional<Seconds>(Seconds::zero()));
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(MainLoop::pump(), std::nullopt);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

  // From inside main-queue work, a nested pump keeps the order too.
  main->async([&] {
    main->async([&] { order.push_back("e"); });
    MainLoop::pump();
    order.push_back("d");
  });
  main->async([&] { order.push_back("pumped"); });
  MainLoop::pump();
  MainLoop::runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "pumped", "e", "d"}));
}

TEST(MainLoopPumpTest, WakeupFdIsReadableWhileWorkWaits) {
  const int fd = MainLoop::wakeupFd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(MainLoop::wakeupFd(), fd) << "one descriptor for the process";
  MainLoop::pump();
  EXPECT_FALSE(readable());

  // A post from another thread wakes it; pump clears it.
  std::atomic<bool> ran{false};
  std::thread([&] { DispatchQueue::main()->async([&] { ran = true; }); }).join();
  EXPECT_TRUE(readable(5000ms));
  MainLoop::pump();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(readable());

  // Two posts, one wake-up; a host that reads the descriptor itself still hears the next post.
  DispatchQueue::main()->async([] {});
  DispatchQueue::main()->async([] {});
  std::uint64_t count = 0;
  ASSERT_EQ(::read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 1u);
  MainLoop::pump();
  EXPECT_FALSE(readable());
  DispatchQueue::main()->async([] {});
  EXPECT_TRUE(readable());
  MainLoop::pump();

  // A main-queue timer's fire wakes it when it comes due, not before.
  std::atomic<bool> fired{false};
  const auto armed = std::chrono::steady_clock::now();
  DispatchQueue::main()->asyncAfter(80ms, [&] { fired = true; });
  EXPECT_FALSE(readable(20ms));
  EXPECT_TRUE(readable(5000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - armed, 80ms);
  MainLoop::pump();
  EXPECT_TRUE(fired);

  // stop() wakes it too (a host's run() may be asleep on it); the pending stop ends the next run.
  MainLoop::stop();
  EXPECT_TRUE(readable());
  MainLoop::pump();
  EXPECT_FALSE(readable());
  MainLoop::run();
}

class MainLoopPumpClockTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::useManualClock(); }
  void TearDown() override {
    Clock::useRealClock();
    MainLoop::runUntilIdle();
  }
};

TEST_F(MainLoopPumpClockTest, GivesTheTimeUntilTheMainQueuesNextTimer) {
  std::vector<std::string> fired;
  auto later = Timer::scheduleOnce(5, [&] { fired.push_back("later"); });
  DispatchQueue::main()->asyncAfter(2s, [&] { fired.push_back("soon"); });
  auto elsewhere = Timer::scheduleOnce(1, [] {}, DispatchQueue::makeSerial("elsewhere"));

  auto next = MainLoop::pump();
  ASSERT_TRUE(next);
  EXPECT_DOUBLE_EQ(next->count(), 2.0) << "the other queue's timer is not the main queue's";
  Clock::advance(1.999);
  EXPECT_TRUE(fired.empty());
  EXPECT_NEAR(MainLoop::pump()->count(), 0.001, 1e-9);
  Clock::advance(0.001);
  EXPECT_EQ(fired, (std::vector<std::string>{"soon"}));
  EXPECT_DOUBLE_EQ(MainLoop::pump()->count(), 3.0);
  later->invalidate();
  EXPECT_EQ(MainLoop::pump(), std::nullopt);
}

// A host that sleeps just the time pump() asked for finds the timer's fire in the next pump,
// whether or not the clock's own thread has got round to posting it yet.
TEST(MainLoopPumpTest, AHostThatSleptTheTimeAskedForFindsTheTimerFired) {
  int late = 0;
  for (int round = 0; round < 30; ++round) {
    bool fired = false;
    DispatchQueue::main()->asyncAfter(5ms, [&] { fired = true; });
    // On a slow machine the time may have passed already: then this pump ran the fire.
    if (const auto next = MainLoop::pump()) {
      std::this_thread::sleep_for(*next);
      MainLoop::pump();
    }
    if (!fired) ++late;
    MainLoop::runUntil([&] { return fired; }, 5s);
  }
  EXPECT_EQ(late, 0) << "rounds whose fire had not run after the time pump() gave";
}

// A host with its own loop: sleeps in poll() on the descriptor for as long as pump() allows,
// while another thread posts work and a main-queue timer comes due.
TEST(MainLoopPumpTest, AHostPollLoopRunsPostsAndTimersWithoutSpinning) {
  std::atomic<int> posted{0};
  bool timerFired = false;
  auto timer = Timer::scheduleOnce(0.15, [&] { timerFired = true; });
  std::thread poster([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(20ms);
      DispatchQueue::main()->async([&] { ++posted; });
    }
  });

  int wakes = 0;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((posted < 5 || !timerFired) && std::chrono::steady_clock::now() < deadline) {
    const auto next = MainLoop::pump();
    if (posted == 5 && timerFired) break;
    int timeoutMs = -1;
    if (next) timeoutMs = static_cast<int>(std::ceil(next->count() * 1000));
    pollfd entry{MainLoop::wakeupFd(), POLLIN, 0};
    ::poll(&entry, 1, timeoutMs);
    ++wakes;
  }
  poster.join();
  EXPECT_EQ(posted, 5);
  EXPECT_TRUE(timerFired);
  EXPECT_LE(wakes, 20) << "the loop woke without work to do";
}

TEST(MainLoopPumpTest, RunSleepsUntilWorkArrivesFromAnotherThread) {
  std::vector<std::string> order;
  std::thread poster([&] {
    std::this_thread::sleep_for(30ms);
    DispatchQueue::main()->async([&] { order.push_back("posted"); });
    DispatchQueue::main()->asyncAfter(30ms, [&] {
      order.push_back("timer");
      MainLoop::stop();
    });
  });
  MainLoop::run();
  poster.join();
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "timer"}));
}

}  // namespace
}  // namespace platform
