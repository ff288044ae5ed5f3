/*
 * Each block is wrapped in an asynchronous operation on a queue made for the batch. The finish
 * call it receives ends that operation, then lowers a counter shared by the batch. The call that
 * brings the counter to zero runs the completion.
 */
#include "VelantrixBatch.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch/OperationQueue.h"

namespace velantrix::internal {

namespace {

// Runs its block and stays executing until the block's work calls finish.
class BatchOperation : public platform::Operation {
 public:
  BatchOperation(BatchBlock block, std::function<void()> onFinished)
      : block_(std::move(block)), onFinished_(std::move(onFinished)) {}

  bool isAsynchronous() const override { return true; }

  void start() override {
    setExecuting(true);
    // The finish function holds this strong reference, so a late call still finds the operation
    // alive.
    auto self = std::static_pointer_cast<BatchOperation>(shared_from_this());
    block_([self] { self->finish(); });
  }

  void finish() {
    // The atomic exchange lets one caller through, so repeated or racing finishes cannot lower the
    // batch count twice.
    if (finished_.exchange(true)) return;
    setExecuting(false);
    setFinished(true);
    auto onFinished = std::move(onFinished_);
    if (onFinished) onFinished();
  }

 private:
  BatchBlock block_;
  std::function<void()> onFinished_;
  std::atomic<bool> finished_{false};
};

struct BatchEnd {
  std::mutex mutex;
  std::size_t unfinished = 0;
  std::function<void()> completion;
};

}  // namespace

void runBatch(int width, std::vector<BatchBlock> blocks, std::function<void()> completion) {
  if (blocks.empty()) return;
  auto queue = std::make_shared<platform::OperationQueue>();
  queue->setMaxConcurrentOperationCount(width);
  auto end = std::make_shared<BatchEnd>();
  // Holds the full count before any block can start, so an early finish cannot reach zero
  // prematurely.
  end->unfinished = blocks.size();
  end->completion = std::move(completion);

  queue->suspend();
  for (auto& block : blocks) {
    queue->addOperation(std::make_shared<BatchOperation>(std::move(block), [end] {
      std::function<void()> completion;
      {
        std::lock_guard lock(end->mutex);
        // With three blocks the count goes 2, 1, 0, and only the third finish continues.
        if (--end->unfinished > 0) return;
        completion = std::move(end->completion);
      }
      // Called after the lock is released, so the completion never runs under the batch's mutex.
      if (completion) completion();
    }));
  }
  // The queue keeps itself alive while it holds unfinished operations.
  queue->resume();
}

}  // namespace velantrix::internal
