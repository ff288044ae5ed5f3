#pragma once
// An asynchronous operation: start() runs its execution blocks, and the operation stays executing
// until the work they started calls finish(), from any thread. The finish() that ends its
// BlockOperationQueue's batch runs the queue's completion block.
// Thread-safe. Always owned by std::shared_ptr (the queue and the running work hold it).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/OperationQueue.h"

namespace velantrix {

class BlockOperationQueue;

class AsyncBlockOperation : public platform::Operation {
 public:
  // Each block gets the operation itself; the work keeps it to call finish() later.
  using ExecutionBlock = std::function<void(const std::shared_ptr<AsyncBlockOperation>& operation)>;

  // Does not add the operation to the queue: the creator does that (BlockOperationQueue::addBatch).
  // The queue is held strongly until finish(), so a batch lives while any operation is unfinished.
  // A null queue gives an operation whose finish() only changes its state.
  AsyncBlockOperation(std::shared_ptr<BlockOperationQueue> queue, ExecutionBlock block);
  AsyncBlockOperation() = delete;

  // Marks the operation executing and runs the blocks in order on the calling thread. A
  // cancelled operation runs them too. A second call, or a call after finish(), does nothing.
  void start() override;
  // Marks the operation finished (not executing), runs the queue's completion block when this
  // ends the batch, and lets go of the queue. Only the first call does anything.
  virtual void finish();

  bool isExecuting() const override { return isExecuting_.load(); }
  bool isFinished() const override { return isFinished_.load(); }
  bool isAsynchronous() const override { return true; }

 private:
  std::atomic<bool> isExecuting_{false};
  std::atomic<bool> isFinished_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finishCalled_{false};
  std::mutex queueMutex_;
  std::shared_ptr<BlockOperationQueue> operationQueue_;  // guarded by queueMutex_
  std::vector<ExecutionBlock> executionBlocks_;          // read only by start()
};

}  // namespace velantrix
