/*
 * Races finish() calls against each other and against start() to check that a batch runs its
 * completion exactly once. Each round builds a fresh queue, sets the completion block before
 * addBatch, and joins its threads before the final count. The rounds repeat because a faulty
 * interleaving may show up in only a few of them. The locals captured by reference have to outlive
 * the threads and the completion that use them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"

namespace {

using namespace batchtest;

// 50 operations finish together from many threads: the completion runs exactly once, and only
// when every operation reports finished.
TEST(BlockOperationQueueConcurrency, FiftyOperationsFinishingTogetherRunTheCompletionOnce) {
  constexpr int kRounds = 200;
  constexpr int kOperations = 50;
  constexpr int kThreads = 10;
  for (int round = 0; round < kRounds; ++round) {
    auto queue = std::make_shared<BlockOperationQueue>();
    // As wide as the batch, because nothing finishes until the threads below run. With fewer slots
    // the wait for 50 starts could not succeed.
    queue->setMaxConcurrentOperationCount(kOperations);
    CompletionCounter completion;
    std::atomic<bool> sawUnfinished{false};
    std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
    StartedOperations started;
    for (int i = 0; i < kOperations; ++i) operations.push_back(manualOperation(queue, "", started));
    queue->setCompletionBlock([&, block = completion.block()] {
      for (const auto& operation : operations) {
        // Looks at the operations from inside the completion, so one that was counted as ended
        // before its finished state was set would be caught.
        if (!operation->isFinished()) sawUnfinished = true;
      }
      block();
    });
    queue->addBatch(operations);
    ASSERT_TRUE(started.waitFor(kOperations));

    // Holds the threads until all ten have arrived, so their finish() calls overlap instead of
    // following thread creation.
    std::latch go(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        go.arrive_and_wait();
        // Thread 3 ends operations 3, 13, 23, 33 and 43, and also 4, 14 and so on, which belong to
        // thread 4. For thread 9 the neighbour of 49 wraps round to 0.
        for (int i = t; i < kOperations; i += kThreads) {
          operations[static_cast<std::size_t>(i)]->finish();
          // Every end signalled twice, the second racing the others too.
          operations[static_cast<std::size_t>((i + 1) % kOperations)]->finish();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(completion.runs(), 1) << "round " << round;
    ASSERT_FALSE(sawUnfinished) << "round " << round;
  }
}

// Work that ends on another thread while start() still runs its blocks.
TEST(BlockOperationQueueConcurrency, FinishRacingStartEndsTheBatchOnce) {
  for (int round = 0; round < 100; ++round) {
    auto queue = std::make_shared<BlockOperationQueue>();
    queue->setMaxConcurrentOperationCount(5);
    CompletionCounter completion;
    queue->setCompletionBlock(completion.block());
    std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
    // One empty slot per operation, sized up front so the blocks only assign into it and the
    // vector never grows.
    std::vector<std::thread> threads(8);
    std::mutex threadsMutex;
    std::atomic<int> next{0};
    for (int i = 0; i < 8; ++i) {
      operations.push_back(std::make_shared<AsyncBlockOperation>(
          queue, [&](const std::shared_ptr<AsyncBlockOperation>& operation) {
            std::lock_guard lock(threadsMutex);
            threads[static_cast<std::size_t>(next++)] = std::thread([operation] { operation->finish(); });
          }));
    }
    queue->addBatch(operations);
    ASSERT_TRUE(completion.waitForRun());
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(std::chrono::seconds(5)));
    // The last finish() can complete the batch while the block that created its thread is still
    // storing it in the vector. Each block takes this mutex before it makes its thread, so holding
    // it here means all eight are stored and can be joined.
    std::lock_guard lock(threadsMutex);
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(completion.runs(), 1) << "round " << round;
  }
}

}  // namespace
