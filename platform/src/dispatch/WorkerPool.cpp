#include "dispatch/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform::detail {

namespace {
using SteadyClock = std::chrono::steady_clock;
constexpr auto kIdleExit = std::chrono::seconds(2);
constexpr auto kStallBeforeGrowth = std::chrono::milliseconds(50);
constexpr auto kMonitorTick = std::chrono::milliseconds(20);
constexpr int kHardCap = 64;
}  // namespace

struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable workAvailable;
  std::condition_variable monitorWake;
  std::deque<Job> jobs;
  int threads = 0;
  int waiting = 0;
  int baseSize = 4;
  bool monitorRunning = false;
  SteadyClock::time_point lastProgress = SteadyClock::now();

  // Called with mutex held.
  void spawnWorker() {
    ++threads;
    std::thread([this] { workerLoop(); }).detach();
  }

  void workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!jobs.empty()) {
        Job job = std::move(jobs.front());
        jobs.pop_front();
        lastProgress = SteadyClock::now();
        lock.unlock();
        job();
        job = nullptr;  // captures die outside the lock
        lock.lock();
        lastProgress = SteadyClock::now();
        continue;
      }
      ++waiting;
      bool got = workAvailable.wait_for(lock, kIdleExit, [this] { return !jobs.empty(); });
      --waiting;
      if (!got) {
        --threads;
        return;
      }
    }
  }

  // Grows the pool past its base size while queued work is stuck behind blocked threads.
  void monitorLoop() {
    std::unique_lock lock(mutex);
    while (!jobs.empty()) {
      monitorWake.wait_for(lock, kMonitorTick);
      if (!jobs.empty() && threads < kHardCap && waiting == 0 &&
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
  std::lock_guard lock(s.mutex);
  s.jobs.push_back(std::move(job));
  if (static_cast<int>(s.jobs.size()) > s.waiting) {
    if (s.threads < s.baseSize) {
      s.spawnWorker();
    } else if (!s.monitorRunning) {
      s.monitorRunning = true;
      std::thread([&s] { s.monitorLoop(); }).detach();
    }
  }
  s.workAvailable.notify_one();
}

}  // namespace platform::detail
