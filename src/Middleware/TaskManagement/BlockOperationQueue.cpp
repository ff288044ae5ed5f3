#include "Middleware/TaskManagement/BlockOperationQueue.h"

#include <utility>

#include "Middleware/TaskManagement/AsyncBlockOperation.h"

namespace velantrix {

void BlockOperationQueue::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completionBlock_ = std::move(block);
}

bool BlockOperationQueue::hasCompletionBlock() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(completionBlock_);
}

void BlockOperationQueue::addBatch(const std::vector<std::shared_ptr<AsyncBlockOperation>>& operations) {
  {
    std::lock_guard lock(mutex_);
    ++filling_;
  }
  const bool wasSuspended = isSuspended();
  suspend();
  for (const auto& operation : operations) addOperation(operation);
  if (!wasSuspended) resume();
  {
    std::lock_guard lock(mutex_);
    --filling_;
  }
  // An operation finished meanwhile (by a call from outside, before it could start) found the
  // batch still filling; the end is then this thread's to see.
  runCompletionBlockIfDone();
}

void BlockOperationQueue::runCompletionBlockIfDone() {
  std::function<void()> block;
  {
    std::lock_guard lock(mutex_);
    if (filling_ > 0 || !completionBlock_) return;
    for (const auto& operation : operations()) {
      if (!operation->isFinished()) return;
    }
    block = std::exchange(completionBlock_, nullptr);
  }
  block();
}

}  // namespace velantrix
