#pragma once
// An operation queue for one batch of AsyncBlockOperations, with one completion block for the
// whole batch. Thread-safe; the block runs on the thread whose finish() ended the batch (or on
// the thread of addBatch() when everything it added had finished by then).
//
//   auto queue = std::make_shared<BlockOperationQueue>();
//   queue->setMaxConcurrentOperationCount(5);
//   queue->setCompletionBlock([] { ... runs once, after every operation below has finished ... });
//   queue->addBatch({std::make_shared<AsyncBlockOperation>(queue, work), ...});
//
// A queue serves one batch. Its operations must be AsyncBlockOperations bound to it.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/OperationQueue.h"

namespace velantrix {

class AsyncBlockOperation;

class BlockOperationQueue : public platform::OperationQueue {
 public:
  BlockOperationQueue() = default;

  // The batch's completion block; absent at creation.
  void setCompletionBlock(std::function<void()> block);
  // Whether a block is set and has not run yet.
  bool hasCompletionBlock() const;

  // Adds the whole batch while the queue is suspended, so no operation of it can end the batch
  // before the last one is in, then resumes the queue (or leaves it suspended when the caller had
  // suspended it). Only when everything added had already finished before it could start (also
  // for an empty list) does the completion block run here, on the calling thread; otherwise it
  // runs inside the last finish().
  void addBatch(const std::vector<std::shared_ptr<AsyncBlockOperation>>& operations);

 private:
  friend class AsyncBlockOperation;

  // Runs the completion block when no operation is being added, every listed operation is
  // finished and the block has not run yet. The check and the taking of the block are one step
  // under mutex_, so two operations that finish at once cannot both run it.
  void runCompletionBlockIfDone();

  mutable std::mutex mutex_;
  std::function<void()> completionBlock_;  // taken out when it runs: it runs once per batch
  int filling_ = 0;                        // addBatch calls in progress
};

}  // namespace velantrix
