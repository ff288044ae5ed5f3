#pragma once
// Fixtures for the batch tests: operations whose work the test finishes by hand.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Middleware/TaskManagement/AsyncBlockOperation.h"
#include "Middleware/TaskManagement/BlockOperationQueue.h"
#include "support/EventLog.h"

namespace batchtest {

using velantrix::AsyncBlockOperation;
using velantrix::BlockOperationQueue;

// Operations that have started, in start order, for the test to finish later.
class StartedOperations {
 public:
  void add(std::shared_ptr<AsyncBlockOperation> operation) {
    std::lock_guard lock(mutex_);
    started_.push_back(std::move(operation));
    changed_.notify_all();
  }
  // Waits (bounded) until at least count operations have started.
  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return started_.size() >= count; });
  }
  std::shared_ptr<AsyncBlockOperation> at(std::size_t index) {
    std::lock_guard lock(mutex_);
    return started_.at(index);
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return started_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<AsyncBlockOperation>> started_;
};

// Counts completion-block runs and lets a test wait for the first.
class CompletionCounter {
 public:
  std::function<void()> block() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++runs_;
      thread_ = std::this_thread::get_id();
      changed_.notify_all();
    };
  }
  bool waitForRun(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return runs_ > 0; });
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::thread::id thread() {
    std::lock_guard lock(mutex_);
    return thread_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int runs_ = 0;
  std::thread::id thread_;
};

// An operation whose work the test finishes: its block logs "start <name>" and hands it over.
inline std::shared_ptr<AsyncBlockOperation> manualOperation(const std::shared_ptr<BlockOperationQueue>& queue,
                                                            std::string name, StartedOperations& started,
                                                            testsupport::EventLog* log = nullptr) {
  return std::make_shared<AsyncBlockOperation>(
      queue, [name = std::move(name), &started, log](const std::shared_ptr<AsyncBlockOperation>& operation) {
        if (log) log->add("start " + name);
        started.add(operation);
      });
}

}  // namespace batchtest
