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
  {
    std::lock_guard lock(mutex_);
    --filling_;
  }
  // Still suspended, so only operations finished from outside before they could start (they
  // found the batch filling) can have ended it: then the end is this thread's to see. Once the
  // queue runs, the end is always seen by a finish(), never here: the caller may be on a queue
  // that the completion itself enters.
  runCompletionBlockIfDone();
  if (!wasSuspended) resume();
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
