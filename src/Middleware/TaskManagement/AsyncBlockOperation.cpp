#include "Middleware/TaskManagement/AsyncBlockOperation.h"

#include <utility>

#include "Middleware/TaskManagement/BlockOperationQueue.h"

namespace velantrix {

AsyncBlockOperation::AsyncBlockOperation(std::shared_ptr<BlockOperationQueue> queue, ExecutionBlock block)
    : operationQueue_(std::move(queue)) {
  if (block) executionBlocks_.push_back(std::move(block));
}

void AsyncBlockOperation::start() {
  if (isFinished_.load() || started_.exchange(true)) return;
  // Held for the whole run: a block's work may finish it and drop every other reference.
  auto self = std::static_pointer_cast<AsyncBlockOperation>(shared_from_this());
  willChangeValueForKey(kIsExecuting);
  isExecuting_.store(true);
  didChangeValueForKey(kIsExecuting);
  for (const auto& block : executionBlocks_) block(self);
  main();
}

void AsyncBlockOperation::finish() {
  if (finishCalled_.exchange(true)) return;
  auto self = weak_from_this().lock();  // the queue's notice may drop the last other reference
  willChangeValueForKey(kIsExecuting);
  isExecuting_.store(false);
  didChangeValueForKey(kIsExecuting);
  // The queue drops the operation from its list inside this did-change notice, so the check
  // below sees it gone.
  willChangeValueForKey(kIsFinished);
  isFinished_.store(true);
  didChangeValueForKey(kIsFinished);

  std::shared_ptr<BlockOperationQueue> queue;
  {
    std::lock_guard lock(queueMutex_);
    queue = std::move(operationQueue_);
  }
  if (queue) queue->runCompletionBlockIfDone();
}

}  // namespace velantrix
