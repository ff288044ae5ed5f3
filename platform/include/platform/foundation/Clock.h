#pragma once
// One clock for timers, countdowns, the player and dates. Production uses the steady clock
// (and the system clock for dates); tests install a manual clock and advance it. Thread-safe.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

class Clock {
 public:
  // Seconds on the monotonic time line (arbitrary origin).
  static double now();
  // Wall-clock date: seconds since 1970-01-01 UTC.
  static double wallNow();

  // Tests: switch to a manual clock at the given times (the wall clock moves with it). Timers
  // armed before are kept with the time they had left; so are they on the way back.
  static void useManualClock(double startMonotonic = 1000.0, double startWall = 1'800'000'000.0);
  // Back to the real clocks.
  static void useRealClock();
  static bool isManual();
  // Manual clock only: moves time forward, firing every due timer in time order (ties in
  // arming order). Each fire is posted to the timer's queue; for the main queue, advance() then
  // runs the main loop until idle when called on the main thread, so the fire has happened
  // when advance returns. A timer armed by a fire is fired too if it falls within the step.
  // A fire on another queue is waited for (up to 10 s, the main loop kept running meanwhile)
  // unless that queue is this thread's own. Every handler sees now() equal to its fire date.
  // A negative step counts as 0. Called under the real clock, it aborts with a message.
  static void advance(double seconds);
};

// A one-shot or repeating timer. The token owns the timer: destroying it invalidates it and
// releases the handler. Its handler runs on the queue given at arming (the main queue by
// default, also for a null queue). A repeating timer keeps to its grid (fire date + interval);
// under the real clock missed fires are skipped. Intervals under 0.1 ms count as 0.1 ms.
class Timer {
 public:
  static std::unique_ptr<Timer> scheduleOnce(double seconds, std::function<void()> handler,
                                             DispatchQueuePtr queue = DispatchQueue::main());
  static std::unique_ptr<Timer> scheduleRepeating(double interval, std::function<void()> handler,
                                                  DispatchQueuePtr queue = DispatchQueue::main());
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Stops future fires. Safe from any thread, also from inside the handler (which may also
  // destroy the token). Called on the timer's queue, no fire runs after it; from another
  // thread, a fire already under way may still finish.
  void invalidate();
  // False once invalidated or, for a one-shot timer, once fired.
  bool isValid() const;
  // The next (or, once fired, the last) fire date on the Clock::now() time line.
  double fireDate() const;

  struct State;

 private:
  explicit Timer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform
