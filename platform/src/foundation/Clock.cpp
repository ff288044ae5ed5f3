#include "platform/foundation/Clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "dispatch/DispatchInternal.h"

namespace platform {

struct Timer::State {
  DispatchQueuePtr queue;
  double interval = 0;  // 0 for a one-shot timer
  std::atomic<bool> valid{true};
  std::atomic<double> fireDate{0};

  std::mutex handlerMutex;
  std::function<void()> handler;

  // Guarded by the timer service's mutex.
  std::pair<double, std::uint64_t> key{0, 0};
  bool armed = false;
};

namespace {

using SteadyClock = std::chrono::steady_clock;
using StatePtr = std::shared_ptr<Timer::State>;

constexpr double kMinimumInterval = 0.0001;  // the OS's floor for repeating timers
constexpr auto kManualFireWait = std::chrono::seconds(10);

double realMonotonic() {
  return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

double realWall() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs a fire on the timer's queue: a no-op once invalidated; a one-shot fires only once.
void fireNow(const StatePtr& state) {
  if (state->interval == 0) {
    if (!state->valid.exchange(false)) return;
  } else if (!state->valid.load()) {
    return;
  }
  std::function<void()> handler;
  {
    std::lock_guard lock(state->handlerMutex);
    handler = state->handler;  // a copy: the handler may invalidate (and clear) its timer
  }
  if (handler) handler();
  if (state->interval == 0) {
    std::lock_guard lock(state->handlerMutex);
    state->handler = nullptr;  // release captures of a spent timer
  }
}

// All armed timers, ordered by fire date and then arming order. One thread fires them under
// the real clock; under the manual clock only Clock::advance fires them.
class TimerService {
 public:
  static TimerService& shared() {
    static TimerService* service = new TimerService();  // never destroyed: its thread uses it
    return *service;
  }

  double now() const { return manual_.load() ? manualNow_.load() : realMonotonic(); }
  double wallNow() const {
    return manual_.load() ? manualNow_.load() + manualWallOffset_.load() : realWall();
  }
  bool isManual() const { return manual_.load(); }

  void arm(const StatePtr& state, double delay) {
    std::lock_guard lock(mutex_);
    armLocked(state, nowLocked() + std::max(0.0, delay));
    ensureThreadLocked();
    cv_.notify_all();
  }

  // Posts the fires of the queue's timers that are due now, without waiting for the timer
  // thread; true when there was one. Nothing under the manual clock (only advance fires there).
  bool fireDue(const DispatchQueue& queue) {
    std::vector<StatePtr> due;
    {
      std::lock_guard lock(mutex_);
      if (manual_.load()) return false;
      due = takeDueLocked(realMonotonic(), &queue);
      postLocked(due);
    }
    return !due.empty();
  }

  std::optional<double> nextDelay(const DispatchQueue& queue) {
    std::lock_guard lock(mutex_);
    for (const auto& [key, state] : timers_) {
      if (state->queue.get() == &queue) return std::max(0.0, key.first - nowLocked());
    }
    return std::nullopt;
  }

  void disarm(const StatePtr& state) {
    std::lock_guard lock(mutex_);
    if (state->armed) {
      timers_.erase(state->key);
      state->armed = false;
    }
  }

  void useManual(double startMonotonic, double startWall) {
    std::lock_guard lock(mutex_);
    rebaseLocked(startMonotonic);
    manualNow_.store(startMonotonic);
    manualWallOffset_.store(startWall - startMonotonic);
    manual_.store(true);
    cv_.notify_all();
  }

  void useReal() {
    std::lock_guard lock(mutex_);
    if (!manual_.load()) return;
    rebaseLocked(realMonotonic());
    manual_.store(false);
    cv_.notify_all();
  }

  void advance(double seconds) {
    if (!manual_.load()) {
      std::fprintf(stderr, "FATAL: Clock::advance needs the manual clock (Clock::useManualClock)\n");
      std::fflush(stderr);
      std::abort();
    }
    double target;
    {
      std::lock_guard lock(mutex_);
      target = manualNow_.load() + std::max(0.0, seconds);
    }
    for (;;) {
      StatePtr due;
      {
        std::lock_guard lock(mutex_);
        if (!manual_.load() || timers_.empty() || timers_.begin()->first.first > target) break;
        due = popFirstLocked();
        manualNow_.store(std::max(manualNow_.load(), due->key.first));
        if (due->interval > 0 && due->valid.load()) armLocked(due, due->key.first + due->interval);
      }
      deliverManual(due);
    }
    {
      std::lock_guard lock(mutex_);
      if (manual_.load()) manualNow_.store(std::max(manualNow_.load(), target));
    }
    if (detail::canRunMainLoopHere()) MainLoop::runUntilIdle();
  }

 private:
  TimerService() = default;

  double nowLocked() const { return manual_.load() ? manualNow_.load() : realMonotonic(); }

  void armLocked(const StatePtr& state, double fireDate) {
    state->key = {fireDate, nextSeq_++};
    state->fireDate.store(fireDate);
    state->armed = true;
    timers_.emplace(state->key, state);
  }

  StatePtr popFirstLocked() {
    auto it = timers_.begin();
    StatePtr state = it->second;
    timers_.erase(it);
    state->armed = false;
    return state;
  }

  // Moves every armed timer onto a new time line, keeping its time left and its order.
  void rebaseLocked(double newNow) {
    double oldNow = nowLocked();
    std::map<std::pair<double, std::uint64_t>, StatePtr> moved;
    for (auto& [key, state] : timers_) {
      double fireDate = newNow + (key.first - oldNow);
      state->key = {fireDate, key.second};
      state->fireDate.store(fireDate);
      moved.emplace(state->key, state);
    }
    timers_.swap(moved);
  }

  // Under the manual clock a fire has happened when advance moves on, wherever that is
  // possible without waiting on ourselves.
  static void deliverManual(const StatePtr& state) {
    const DispatchQueuePtr& queue = state->queue;
    if (queue->kind() == DispatchQueue::Kind::Main) {
      queue->async([state] { fireNow(state); });
      if (detail::canRunMainLoopHere()) MainLoop::runUntilIdle();
      return;
    }
    if (detail::wouldDeadlock(*queue)) {
      queue->async([state] { fireNow(state); });
      return;
    }
    struct Latch {
      std::mutex m;
      std::condition_variable cv;
      bool set = false;
    };
    auto latch = std::make_shared<Latch>();
    queue->async([state, latch] {
      fireNow(state);
      std::lock_guard lock(latch->m);
      latch->set = true;
      latch->cv.notify_all();
    });
    auto isSet = [&latch] {
      std::lock_guard lock(latch->m);
      return latch->set;
    };
    if (detail::canRunMainLoopHere()) {
      // Keep the main queue moving: the fire may be waiting on it.
      MainLoop::runUntil(isSet, kManualFireWait);
    } else {
      std::unique_lock lock(latch->m);
      latch->cv.wait_for(lock, kManualFireWait, [&latch] { return latch->set; });
    }
  }

  void ensureThreadLocked() {
    if (threadStarted_) return;
    threadStarted_ = true;
    std::thread([this] { realTimeLoop(); }).detach();
  }

  // Under the real clock: the timers (of one queue, or all) that are due at `now`, in fire order,
  // each repeating one armed again on its grid. Missed fires are skipped, as the OS does.
  std::vector<StatePtr> takeDueLocked(double now, const DispatchQueue* only) {
    std::vector<StatePtr> due;
    for (auto it = timers_.begin(); it != timers_.end() && it->first.first <= now;) {
      if (only && it->second->queue.get() != only) {
        ++it;
        continue;
      }
      StatePtr state = it->second;
      it = timers_.erase(it);
      state->armed = false;
      if (state->interval > 0 && state->valid.load()) {
        double missed = std::floor((now - state->key.first) / state->interval) + 1;
        armLocked(state, state->key.first + missed * state->interval);  // after `now`: not met again
      }
      due.push_back(std::move(state));
    }
    return due;
  }

  // Posted while the timers are locked, so that two takers (the timer thread and a main-loop
  // pump) hand a queue its fires in fire order. The states die later, outside the lock: a
  // handler's captures may disarm timers of their own.
  static void postLocked(const std::vector<StatePtr>& due) {
    for (const auto& state : due) state->queue->async([state] { fireNow(state); });
  }

  void realTimeLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (manual_.load() || timers_.empty()) {
        cv_.wait(lock);
        continue;
      }
      double now = realMonotonic();
      double first = timers_.begin()->first.first;
      if (first > now) {
        cv_.wait_for(lock, std::chrono::duration<double>(first - now));
        continue;
      }
      std::vector<StatePtr> due = takeDueLocked(now, nullptr);
      postLocked(due);
      lock.unlock();
      due.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<std::pair<double, std::uint64_t>, StatePtr> timers_;
  std::uint64_t nextSeq_ = 0;
  bool threadStarted_ = false;
  std::atomic<bool> manual_{false};
  std::atomic<double> manualNow_{0};
  std::atomic<double> manualWallOffset_{0};
};

StatePtr makeState(double interval, std::function<void()> handler, DispatchQueuePtr queue) {
  auto state = std::make_shared<Timer::State>();
  state->queue = queue ? std::move(queue) : DispatchQueue::main();
  state->interval = interval;
  state->handler = std::move(handler);
  return state;
}

}  // namespace

// ---- Clock --------------------------------------------------------------------------------

double Clock::now() { return TimerService::shared().now(); }
double Clock::wallNow() { return TimerService::shared().wallNow(); }
void Clock::useManualClock(double startMonotonic, double startWall) {
  TimerService::shared().useManual(startMonotonic, startWall);
}
void Clock::useRealClock() { TimerService::shared().useReal(); }
bool Clock::isManual() { return TimerService::shared().isManual(); }
void Clock::advance(double seconds) { TimerService::shared().advance(seconds); }

// ---- Timer --------------------------------------------------------------------------------

std::unique_ptr<Timer> Timer::scheduleOnce(double seconds, std::function<void()> handler,
                                           DispatchQueuePtr queue) {
  auto state = makeState(0, std::move(handler), std::move(queue));
  TimerService::shared().arm(state, seconds);
  return std::unique_ptr<Timer>(new Timer(std::move(state)));
}

std::unique_ptr<Timer> Timer::scheduleRepeating(double interval, std::function<void()> handler,
                                                DispatchQueuePtr queue) {
  auto state = makeState(std::max(interval, kMinimumInterval), std::move(handler), std::move(queue));
  TimerService::shared().arm(state, state->interval);
  return std::unique_ptr<Timer>(new Timer(std::move(state)));
}

Timer::Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Timer::~Timer() { invalidate(); }

void Timer::invalidate() {
  state_->valid.store(false);
  TimerService::shared().disarm(state_);
  std::function<void()> dropped;
  {
    std::lock_guard lock(state_->handlerMutex);
    dropped.swap(state_->handler);
  }
  // dropped (and what it captured) dies here, outside every lock.
}

bool Timer::isValid() const { return state_->valid.load(); }

double Timer::fireDate() const { return state_->fireDate.load(); }

namespace detail {

void armAfter(double delaySeconds, DispatchQueuePtr queue, std::function<void()> work) {
  auto state = makeState(0, std::move(work), std::move(queue));
  TimerService::shared().arm(state, delaySeconds);
}

std::optional<double> nextTimerDelay(const DispatchQueue& queue) { return TimerService::shared().nextDelay(queue); }

bool fireDueTimers(const DispatchQueue& queue) { return TimerService::shared().fireDue(queue); }

}  // namespace detail

}  // namespace platform
