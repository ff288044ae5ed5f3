#include "dispatch/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::detail {

namespace {
using SteadyClock = std::chrono::steady_clock;
constexpr auto kIdleExit = std::chrono::seconds(2);
constexpr auto kStallBeforeGrowth = std::chrono::milliseconds(50);
constexpr auto kMonitorTick = std::chrono::milliseconds(20);
constexpr int kHardCap = 64;
}  // namespace

// A job goes straight to one idle thread when there is one, and that thread alone is woken: with
// one condition variable for all, every submit woke some thread, often one that then found the
// job taken by a thread that had just finished its own, and all of them fought for the mutex.
// The idle thread woken is the one that went idle last (its cache is warm; the others may time
// out and end). Jobs wait in the queue only while no thread is idle, and a thread that finishes
// a job takes the next queued one without sleeping.
struct WorkerPool::State {
  // One waiting thread. Shared, so that a submit may still signal it after letting go of the
  // mutex, whatever the thread does meanwhile.
  struct Idle {
    std::condition_variable wake;
    Job job;              // handed over by submit(), under the mutex
    bool handed = false;  // under the mutex
  };

  std::mutex mutex;
  std::condition_variable monitorWake;
  std::deque<Job> jobs;                     // waiting for a thread
  std::vector<std::shared_ptr<Idle>> idle;  // waiting threads; the last one went idle last
  int threads = 0;
  int baseSize = 4;
  bool monitorRunning = false;
  SteadyClock::time_point lastProgress = SteadyClock::now();

  // Called with mutex held.
  void spawnWorker() {
    ++threads;
    std::thread([this] { workerLoop(); }).detach();
  }

  void workerLoop() {
    const auto self = std::make_shared<Idle>();
    std::unique_lock lock(mutex);
    Job job;
    for (;;) {
      if (!job && !jobs.empty()) {
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      if (job) {
        lastProgress = SteadyClock::now();
        lock.unlock();
        job();
        job = nullptr;  // captures die outside the lock
        lock.lock();
        lastProgress = SteadyClock::now();
        continue;
      }
      self->handed = false;
      idle.push_back(self);
      const bool woken = self->wake.wait_for(lock, kIdleExit, [&] { return self->handed; });
      if (!woken) {
        // Timed out, still listed (a hand-over would have set `handed`).
        std::erase(idle, self);
        --threads;
        return;
      }
      job = std::move(self->job);
    }
  }

  // Grows the pool past its base size while queued work is stuck behind blocked threads.
  void monitorLoop() {
    std::unique_lock lock(mutex);
    while (!jobs.empty()) {
      monitorWake.wait_for(lock, kMonitorTick);
      if (!jobs.empty() && threads < kHardCap && idle.empty() &&
          SteadyClock::now() - lastProgress > kStallBeforeGrowth) {
        spawnWorker();
        lastProgress = SteadyClock::now();
      }
    }
    monitorRunning = false;
  }
};

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool();  // never destroyed: detached threads use it
  return *pool;
}

WorkerPool::WorkerPool() : state_(new State) {
  state_->baseSize = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
}

void WorkerPool::submit(Job job) {
  State& s = *state_;
  std::shared_ptr<State::Idle> woken;
  {
    std::lock_guard lock(s.mutex);
    if (!s.idle.empty()) {
      woken = std::move(s.idle.back());
      s.idle.pop_back();
      woken->job = std::move(job);
      woken->handed = true;
    } else {
      s.jobs.push_back(std::move(job));
      if (s.threads < s.baseSize) {
        s.spawnWorker();
      } else if (!s.monitorRunning) {
        s.monitorRunning = true;
        std::thread([&s] { s.monitorLoop(); }).detach();
      }
    }
  }
  // Outside the lock, so that the woken thread does not wait for it at once.
  if (woken) woken->wake.notify_one();
}

}  // namespace platform::detail
