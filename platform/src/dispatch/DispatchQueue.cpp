#include "platform/dispatch/DispatchQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/DispatchInternal.h"
#include "dispatch/WorkerPool.h"

namespace platform {

namespace {

// Queues whose work this thread is running, innermost last. Entries stay alive while listed:
// whoever runs the work holds a strong reference to its queue.
thread_local std::vector<DispatchQueue*> tlsStack;
// Queues whose work is blocked in a sync that this thread runs on their behalf (main-queue
// sync from another queue); only used to catch deadlocks.
thread_local std::vector<DispatchQueue*> tlsInherited;

bool contains(const std::vector<DispatchQueue*>& v, const DispatchQueue* q) {
  return std::find(v.begin(), v.end(), q) != v.end();
}

class WorkScope {
 public:
  explicit WorkScope(DispatchQueue* q) { tlsStack.push_back(q); }
  ~WorkScope() { tlsStack.pop_back(); }
  WorkScope(const WorkScope&) = delete;
  WorkScope& operator=(const WorkScope&) = delete;
};

[[noreturn]] void dieSyncOntoSelf(const DispatchQueue& q) {
  std::fprintf(stderr,
               "FATAL: DispatchQueue::sync onto queue \"%s\" from its own work would deadlock\n",
               q.label().c_str());
  std::fflush(stderr);
  std::abort();
}

// A one-shot latch pair used by sync: "open" hands the queue to the waiting caller, "done"
// hands it back.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool opened = false;
  bool finished = false;
  void open() {
    std::lock_guard l(m);
    opened = true;
    cv.notify_all();
  }
  void waitOpen() {
    std::unique_lock l(m);
    cv.wait(l, [this] { return opened; });
  }
  void done() {
    std::lock_guard l(m);
    finished = true;
    cv.notify_all();
  }
  void waitDone() {
    std::unique_lock l(m);
    cv.wait(l, [this] { return finished; });
  }
};

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

// ---- main queue ---------------------------------------------------------------------------

// The main queue's items and who runs the loop. Guarded by its mutex; lives for the process.
struct MainState {
  struct Item {
    std::uint64_t seq;
    DispatchQueue::Work work;
  };

  MainState() : wakeupFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wakeupFd < 0) {
      std::fprintf(stderr, "FATAL: MainLoop cannot make its wake-up descriptor (eventfd, errno %d)\n", errno);
      std::fflush(stderr);
      std::abort();
    }
  }

  // The descriptor counts at most one pending wake-up: a post writes only when none is pending.
  void signalLocked() {
    if (wakeupPending) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeupFd, &one, sizeof one);
    wakeupPending = true;
  }
  void clearLocked() {
    if (!wakeupPending) return;
    std::uint64_t count = 0;
    [[maybe_unused]] auto got = ::read(wakeupFd, &count, sizeof count);  // EAGAIN if the host read it
    wakeupPending = false;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> items;
  std::uint64_t nextSeq = 0;
  std::thread::id loopThread;
  int depth = 0;
  bool stopRequested = false;
  const int wakeupFd;
  bool wakeupPending = false;
  std::atomic<std::thread::id> mainThread{std::this_thread::get_id()};
};

MainState& mainState() {
  static MainState* state = new MainState();  // never destroyed: other threads may post late
  return *state;
}

// Made during static initialisation, which runs on the process's main thread.
[[maybe_unused]] const bool kMainThreadRecorded = (mainState(), true);

// Work runs on whichever thread drives MainLoop. Thread-safe.
class MainQueue final : public DispatchQueue {
 public:
  MainQueue() : DispatchQueue("platform.main", Kind::Main) {}

  void async(Work work) override {
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    s.items.push_back({s.nextSeq++, std::move(work)});
    s.signalLocked();
    s.cv.notify_all();
  }

  void sync(Work work) override {
    if (detail::wouldDeadlock(*this)) dieSyncOntoSelf(*this);
    auto gate = std::make_shared<Gate>();
    std::vector<DispatchQueue*> chain = tlsStack;
    chain.insert(chain.end(), tlsInherited.begin(), tlsInherited.end());
    async([gate, &work, chain = std::move(chain)] {
      std::vector<DispatchQueue*> saved = std::move(tlsInherited);
      tlsInherited = chain;
      ScopeExit restore([&] {
        tlsInherited = std::move(saved);
        gate->done();
      });
      work();
    });
    gate->waitDone();
  }

  void asyncAfter(std::chrono::duration<double> delay, Work work) override {
    detail::armAfter(delay.count(), shared_from_this(), std::move(work));
  }

  bool isCurrent() const override {
    return contains(tlsStack, this) || std::this_thread::get_id() == mainState().mainThread.load();
  }
};

// ---- serial queue -------------------------------------------------------------------------

// One item at a time, in order, on a pool thread (or inline for sync). Thread-safe.
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label) : DispatchQueue(std::move(label), Kind::Serial) {}

  void async(Work work) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(work));
    if (!busy_) {
      busy_ = true;
      scheduleDrain();
    }
  }

  void sync(Work work) override {
    if (detail::wouldDeadlock(*this)) dieSyncOntoSelf(*this);
    std::unique_lock lock(mutex_);
    if (!busy_) {
      // Idle: take the queue and run on this thread, as the OS does.
      busy_ = true;
      lock.unlock();
      ScopeExit release([this] { releaseAfterInlineRun(); });
      WorkScope scope(this);
      work();
      return;
    }
    // Busy: wait for our turn in line, then run here while the drain waits.
    auto gate = std::make_shared<Gate>();
    items_.push_back([gate] {
      gate->open();
      gate->waitDone();
    });
    lock.unlock();
    gate->waitOpen();
    ScopeExit release([&] { gate->done(); });
    WorkScope scope(this);
    work();
  }

  void asyncAfter(std::chrono::duration<double> delay, Work work) override {
    detail::armAfter(delay.count(), shared_from_this(), std::move(work));
  }

  bool isCurrent() const override { return contains(tlsStack, this); }

 private:
  // Called with mutex_ held and busy_ set.
  void scheduleDrain() {
    auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
    detail::WorkerPool::shared().submit([self] { self->drain(); });
  }

  void drain() {
    WorkScope scope(this);
    for (;;) {
      Work work;
      {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
          busy_ = false;
          return;
        }
        work = std::move(items_.front());
        items_.pop_front();
      }
      work();
    }
  }

  void releaseAfterInlineRun() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      busy_ = false;
    } else {
      scheduleDrain();
    }
  }

  std::mutex mutex_;
  std::deque<Work> items_;
  bool busy_ = false;  // a drain is scheduled or running, or a sync runs inline
};

// ---- concurrent queue ---------------------------------------------------------------------

// Each item on its own pool job; sync runs inline. Thread-safe.
class ConcurrentQueue final : public DispatchQueue {
 public:
  explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label), Kind::Concurrent) {}

  void async(Work work) override {
    auto self = shared_from_this();
    detail::WorkerPool::shared().submit([self, work = std::move(work)] {
      WorkScope scope(self.get());
      work();
    });
  }

  void sync(Work work) override {
    if (detail::wouldDeadlock(*this)) dieSyncOntoSelf(*this);
    auto keep = shared_from_this();
    WorkScope scope(this);
    work();
  }

  void asyncAfter(std::chrono::duration<double> delay, Work work) override {
    detail::armAfter(delay.count(), shared_from_this(), std::move(work));
  }

  bool isCurrent() const override { return contains(tlsStack, this); }
};

}  // namespace

// ---- DispatchQueue ------------------------------------------------------------------------

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue = new std::shared_ptr<DispatchQueue>(std::make_shared<MainQueue>());
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeSerial(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::makeConcurrent(std::string label) {
  return std::make_shared<ConcurrentQueue>(std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
  static auto* queue =
      new std::shared_ptr<DispatchQueue>(std::make_shared<ConcurrentQueue>("platform.global"));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
  if (!tlsStack.empty()) return tlsStack.back()->shared_from_this();
  auto mainQueue = main();
  if (mainQueue->isCurrent()) return mainQueue;
  return nullptr;
}

namespace detail {

bool canRunMainLoopHere() {
  MainState& s = mainState();
  std::lock_guard lock(s.mutex);
  auto me = std::this_thread::get_id();
  return s.mainThread.load() == me && (s.depth == 0 || s.loopThread == me);
}

bool wouldDeadlock(const DispatchQueue& queue) {
  return queue.isCurrent() || contains(tlsInherited, &queue);
}

}  // namespace detail

// ---- MainLoop -----------------------------------------------------------------------------

namespace MainLoop {

namespace {

// Marks this thread as running the main loop for the scope's life.
class LoopScope {
 public:
  LoopScope() {
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    auto me = std::this_thread::get_id();
    if (s.depth > 0 && s.loopThread != me) {
      std::fprintf(stderr, "FATAL: MainLoop run on two threads at once\n");
      std::fflush(stderr);
      std::abort();
    }
    s.loopThread = me;
    s.mainThread.store(me);
    ++s.depth;
  }
  ~LoopScope() {
    MainState& s = mainState();
    std::lock_guard lock(s.mutex);
    --s.depth;
  }
  LoopScope(const LoopScope&) = delete;
  LoopScope& operator=(const LoopScope&) = delete;
};

// Runs one queued item if there is one. Called with lock held; returns with it held.
bool runOne(std::unique_lock<std::mutex>& lock) {
  MainState& s = mainState();
  if (s.items.empty()) return false;
  DispatchQueue::Work work = std::move(s.items.front().work);
  s.items.pop_front();
  lock.unlock();
  {
    ScopeExit relock([&] {
      work = nullptr;  // captures die before the next item
      lock.lock();
    });
    auto mainQueue = DispatchQueue::main();
    WorkScope scope(mainQueue.get());
    work();
  }
  return true;
}

// Runs the items queued before the call, in order; with stopAware, returns early once stop()
// was asked for. Then says when to come back (see pump()).
std::optional<std::chrono::duration<double>> pumpDue(bool stopAware) {
  LoopScope loop;
  MainState& s = mainState();
  const auto mainQueue = DispatchQueue::main();
  // A timer that is due runs in this pump, not after the timer thread gets round to it: a host
  // that slept exactly the time pump() asked for finds its fire here.
  detail::fireDueTimers(*mainQueue);
  std::unique_lock lock(s.mutex);
  s.clearLocked();
  const std::uint64_t limit = s.nextSeq;
  for (;;) {
    if (stopAware && s.stopRequested) break;
    // Work run by a nested runUntil may have taken items already; later ones wait.
    if (s.items.empty() || s.items.front().seq >= limit) break;
    runOne(lock);
  }
  if (!s.items.empty()) return std::chrono::duration<double>::zero();
  lock.unlock();
  const auto delay = detail::nextTimerDelay(*mainQueue);
  if (!delay) return std::nullopt;
  if (*delay <= 0 && detail::fireDueTimers(*mainQueue)) return std::chrono::duration<double>::zero();
  return std::chrono::duration<double>(*delay);
}

// Sleeps until the wake-up descriptor is readable. Timers need no time-out here: a timer of the
// main queue posts its fire, and the post wakes the descriptor.
void waitForWakeup(int fd) {
  pollfd entry{fd, POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

bool takeStop() {
  MainState& s = mainState();
  std::lock_guard lock(s.mutex);
  if (!s.stopRequested) return false;
  s.stopRequested = false;
  return true;
}

}  // namespace

void run() {
  LoopScope loop;
  const int fd = wakeupFd();
  for (;;) {
    if (takeStop()) return;
    const auto next = pumpDue(true);
    if (takeStop()) return;
    if (next && *next == std::chrono::duration<double>::zero()) continue;
    waitForWakeup(fd);
  }
}

std::optional<std::chrono::duration<double>> pump() { return pumpDue(false); }

int wakeupFd() { return mainState().wakeupFd; }

void stop() {
  MainState& s = mainState();
  std::lock_guard lock(s.mutex);
  s.stopRequested = true;
  s.signalLocked();
  s.cv.notify_all();
}

bool runUntil(const std::function<bool()>& pred, std::chrono::duration<double> timeout) {
  using SteadyClock = std::chrono::steady_clock;
  LoopScope loop;
  MainState& s = mainState();
  const auto deadline =
      SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(timeout);
  for (;;) {
    if (pred()) return true;
    std::unique_lock lock(s.mutex);
    if (runOne(lock)) continue;
    auto now = SteadyClock::now();
    if (now >= deadline) {
      lock.unlock();
      return pred();
    }
    // The predicate may turn true on another thread without posting here: look again soon.
    auto slice = std::min<SteadyClock::duration>(deadline - now, std::chrono::milliseconds(2));
    s.cv.wait_for(lock, slice);
  }
}

void runUntilIdle() {
  LoopScope loop;
  MainState& s = mainState();
  std::unique_lock lock(s.mutex);
  while (runOne(lock)) {
  }
}

bool isMainThread() { return std::this_thread::get_id() == mainState().mainThread.load(); }

}  // namespace MainLoop

}  // namespace platform
