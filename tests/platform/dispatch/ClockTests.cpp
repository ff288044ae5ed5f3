// The platform clock and its timers, driven by the manual clock (and briefly the real one).
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Not zero, so code that mixes up a delay with an absolute time gives a visibly wrong result.
constexpr double kStart = 1000.0;

// Each test starts on the manual clock at 1000 seconds, and time moves only when the test advances
// it. The log gathers what fired and when.
class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock::useManualClock(kStart); }
  void TearDown() override {
    Clock::useRealClock();
    // Runs what is still queued on the main loop while the fixture is alive: callbacks from
    // record() hold this and would otherwise touch a dead log in a later test.
    MainLoop::runUntilIdle();
  }

  // Records "<name>@<seconds since start>" in fire order.
  std::function<void()> record(std::string name) {
    // The time is read when the callback runs, so an entry shows where the clock stood at the
    // fire. to_string keeps six decimals, which hides rounding from sums such as 4.999 + 0.001;
    // at() must format the same way for the strings to match.
    return [this, name] { log.push_back(name + "@" + std::to_string(Clock::now() - kStart)); };
  }
  static std::string at(const std::string& name, double t) {
    return name + "@" + std::to_string(t);
  }

  std::vector<std::string> log;
};

TEST_F(ManualClockTest, OneShotFiresAtItsDeadlineAndNotBefore) {
  // The returned token has to be kept, since destroying it cancels the timer.
  auto timer = Timer::scheduleOnce(5, record("t"));
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 5);
  Clock::advance(4.999);
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(timer->isValid());
  Clock::advance(0.001);
  EXPECT_EQ(log, (std::vector<std::string>{at("t", 5)}));
  EXPECT_FALSE(timer->isValid());
  Clock::advance(100);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(ManualClockTest, FiresInTimeOrderWithTiesInArmingOrder) {
  auto a = Timer::scheduleOnce(3, record("a"));
  auto b = Timer::scheduleOnce(1, record("b"));
  auto c = Timer::scheduleOnce(3, record("c"));
  auto d = Timer::scheduleOnce(2, record("d"));
  Clock::advance(5);
  // One step of 5 seconds passes all four deadlines, yet each entry has its own time: the clock
  // stops at every deadline on the way. a and c tie at 3 and fire in the order they were armed.
  EXPECT_EQ(log, (std::vector<std::string>{at("b", 1), at("d", 2), at("a", 3), at("c", 3)}));
  EXPECT_DOUBLE_EQ(Clock::now(), kStart + 5);
}

TEST_F(ManualClockTest, TimerArmedByAFireFiresWithinTheSameStep) {
  // Declared outside the handler so the tokens outlive it; as locals they would cancel their
  // timers when the handler returned.
  std::unique_ptr<Timer> inner, late;
  auto outer = Timer::scheduleOnce(1, [&] {
    record("outer")();
    inner = Timer::scheduleOnce(2, record("inner"));
    late = Timer::scheduleOnce(10, record("late"));
  });
  Clock::advance(5);
  // The inner delay counts from the fire that armed it, 1 + 2 = 3, and falls within the same step.
  // The late one is due at 1 + 10 = 11, just past 5 + 5.999 = 10.999.
  EXPECT_EQ(log, (std::vector<std::string>{at("outer", 1), at("inner", 3)}));
  Clock::advance(5.999);
  EXPECT_EQ(log.size(), 2u);
  Clock::advance(0.001);
  EXPECT_EQ(log.back(), at("late", 11));
}

TEST_F(ManualClockTest, RepeatingTimerFiresEveryIntervalUntilInvalidatedFromItsHandler) {
  std::unique_ptr<Timer> timer;
  int fires = 0;
  timer = Timer::scheduleRepeating(1, [&] {
    record("r")();
    if (++fires == 3) timer->invalidate();
  });
  Clock::advance(2.5);
  EXPECT_EQ(log, (std::vector<std::string>{at("r", 1), at("r", 2)}));
  EXPECT_TRUE(timer->isValid());
  // Fires at 1 and 2 are done, and the next one is already scheduled for 3 although the clock
  // stands at 2.5.
  EXPECT_DOUBLE_EQ(timer->fireDate(), kStart + 3);
  // Passes ten more deadlines, but the third fire invalidates the timer from inside, so one entry
  // is added.
  Clock::advance(10);
  EXPECT_EQ(log, (std::vector<std::string>{at("r", 1), at("r", 2), at("r", 3)}));
  EXPECT_FALSE(timer->isValid());
}

TEST_F(ManualClockTest, DestroyingOrInvalidatingTheTokenCancelsTheFire) {
  auto destroyed = Timer::scheduleOnce(1, record("destroyed"));
  auto invalidated = Timer::scheduleOnce(1, record("invalidated"));
  auto kept = Timer::scheduleOnce(1, record("kept"));
  destroyed.reset();
  // Invalidating from another thread is allowed; the join makes sure it is finished before the
  // clock moves.
  std::thread([&] { invalidated->invalidate(); }).join();
  EXPECT_FALSE(invalidated->isValid());
  Clock::advance(2);
  EXPECT_EQ(log, (std::vector<std::string>{at("kept", 1)}));
}

// A handler may destroy its own token (an owner dropping its timer member in the callback).
TEST_F(ManualClockTest, HandlerMayDestroyItsOwnTimer) {
  auto owned = std::make_shared<int>(0);
  std::unique_ptr<Timer> timer;
  std::weak_ptr<int> watch = owned;
  // The handler holds its own copy of the shared pointer. Once the local one is dropped below,
  // that copy is the last owner, so the weak pointer expires only if the handler itself is
  // released.
  timer = Timer::scheduleRepeating(1, [&, owned] {
    ++*owned;
    timer.reset();
  });
  owned.reset();
  Clock::advance(3);
  EXPECT_EQ(timer, nullptr);
  EXPECT_TRUE(watch.expired()) << "the handler's captures are released with the timer";
}

TEST_F(ManualClockTest, FireOnAnotherQueueHasRunWhenAdvanceReturns) {
  auto queue = DispatchQueue::makeSerial("timers");
  // Atomic because the handler writes them on the queue while the test reads them from its own
  // thread.
  std::atomic<bool> onQueue{false};
  std::atomic<double> firedAt{0};
  auto timer = Timer::scheduleOnce(
      2,
      [&] {
        onQueue = queue->isCurrent();
        firedAt = Clock::now();
      },
      queue);
  Clock::advance(1.999);
  EXPECT_EQ(firedAt.load(), 0);
  Clock::advance(0.001);
  // Checked with no wait: advance() returns only after the handler has run on the other queue.
  EXPECT_TRUE(onQueue.load());
  EXPECT_DOUBLE_EQ(firedAt.load(), kStart + 2);
}

TEST_F(ManualClockTest, AsyncAfterUsesTheClock) {
  auto serial = DispatchQueue::makeSerial("after");
  std::atomic<int> serialRuns{0};
  DispatchQueue::main()->asyncAfter(2s, record("main"));
  serial->asyncAfter(3s, [&] { ++serialRuns; });
  Clock::advance(1.999);
  EXPECT_TRUE(log.empty());
  Clock::advance(0.001);
  EXPECT_EQ(log, (std::vector<std::string>{at("main", 2)}));
  EXPECT_EQ(serialRuns.load(), 0);
  Clock::advance(1);
  EXPECT_EQ(serialRuns.load(), 1);
}

TEST_F(ManualClockTest, WallClockMovesWithTheManualClock) {
  // The second argument sets the wall clock separately from the monotonic time; both then move by
  // the same 10 seconds.
  Clock::useManualClock(50, 1'800'000'000.0);
  EXPECT_DOUBLE_EQ(Clock::now(), 50);
  EXPECT_DOUBLE_EQ(Clock::wallNow(), 1'800'000'000.0);
  Clock::advance(10);
  EXPECT_DOUBLE_EQ(Clock::wallNow(), 1'800'000'010.0);
  EXPECT_TRUE(Clock::isManual());
}

TEST_F(ManualClockTest, NegativeStepsDoNotMoveTimeBack) {
  Clock::advance(-5);
  EXPECT_DOUBLE_EQ(Clock::now(), kStart);
}

TEST(ClockSwitchTest, TimersArmedUnderTheRealClockKeepTheirTimeLeft) {
  Clock::useRealClock();
  bool fired = false;
  auto timer = Timer::scheduleOnce(50, [&] { fired = true; });
  Clock::useManualClock(kStart);
  // The 50 seconds left are carried over to the new clock. The tolerance of 1 allows for real time
  // spent between arming and switching, and 49 + 1.5 = 50.5 then passes the deadline either way.
  EXPECT_NEAR(timer->fireDate(), kStart + 50, 1);
  Clock::advance(49);
  EXPECT_FALSE(fired);
  Clock::advance(1.5);
  EXPECT_TRUE(fired);
  Clock::useRealClock();
}

TEST(RealClockTest, TimersFireInRealTime) {
  Clock::useRealClock();
  EXPECT_FALSE(Clock::isManual());
  double before = Clock::now();
  std::atomic<int> repeats{0};
  bool once = false;
  auto single = Timer::scheduleOnce(0.02, [&] { once = true; });
  auto repeating = Timer::scheduleRepeating(0.005, [&] { ++repeats; });
  // Running the main loop is what lets these timers fire; the 5 seconds are a limit for slow
  // machines, not the expected time.
  EXPECT_TRUE(MainLoop::runUntil([&] { return once && repeats >= 3; }, 5s));
  EXPECT_GE(Clock::now() - before, 0.02);
  repeating->invalidate();
  // A fire may already be queued when the timer is invalidated, so the loop is drained before the
  // count is taken. The 30 ms after that span six intervals, in which the count must not change.
  MainLoop::runUntilIdle();
  int seen = repeats.load();
  MainLoop::runUntil([] { return false; }, 30ms);
  EXPECT_EQ(repeats.load(), seen);
  EXPECT_NEAR(Clock::wallNow(),
              std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
              1.0);
}

TEST(ClockDeathTest, AdvanceNeedsTheManualClock) {
  // This style runs the test binary again for the death check instead of only forking, which
  // matters when other threads, such as those behind queues and timers, may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Clock::useRealClock();
  EXPECT_DEATH(Clock::advance(1), "manual clock");
}

}  // namespace
}  // namespace platform
