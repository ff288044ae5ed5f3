#pragma once
// The shared pool of worker threads behind serial, concurrent and operation queues.
// Thread-safe; lives for the whole process (never destroyed, so no thread outlives it).
#include <functional>

namespace platform::detail {

class WorkerPool {
 public:
  using Job = std::function<void()>;

  static WorkerPool& shared();

  // Runs job on a pool thread, never on the calling thread synchronously. Threads are added
  // up to a base size as soon as work waits; beyond it only when queued work has made no
  // progress for a while (the busy threads are blocked), up to a hard cap.
  void submit(Job job);

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

 private:
  WorkerPool();
  struct State;
  State* state_;
};

}  // namespace platform::detail
