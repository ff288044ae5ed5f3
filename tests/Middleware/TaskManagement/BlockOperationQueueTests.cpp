/*
 * Checks how a queue runs a batch of operations that end only when finish() is called, and how a
 * single operation changes state. Most tests set a completion block, add the batch, wait for the
 * starts to be recorded and then end the operations by hand in a chosen order. That makes the
 * moment of the completion observable: not before the last finish(), and inside it. The last tests
 * look at operations without a queue, cancelled ones and the order of state notices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "BatchTestSupport.h"

namespace {

using namespace batchtest;
using testsupport::EventLog;

std::shared_ptr<BlockOperationQueue> makeQueue(int width) {
  auto queue = std::make_shared<BlockOperationQueue>();
  queue->setMaxConcurrentOperationCount(width);
  return queue;
}

TEST(BlockOperationQueue, WidthOneStartsEachOperationOnlyAfterThePreviousFinished) {
  auto queue = makeQueue(1);  // no completion block, as the auto-caching list
  StartedOperations started;
  EventLog log;
  queue->addBatch({manualOperation(queue, "1", started, &log), manualOperation(queue, "2", started, &log),
                   manualOperation(queue, "3", started, &log)});
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(started.waitFor(i + 1));
    // Logged before finish(), because finish() frees the only slot and the next operation may log
    // its start from another thread at once. The other way round, "start 2" could come before
    // "finish 1".
    log.add("finish " + std::to_string(i + 1));
    started.at(i)->finish();
  }
  ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(std::chrono::seconds(5)));
  // A queue that let a second operation in early would put two starts next to each other here.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"start 1", "finish 1", "start 2", "finish 2", "start 3",
                                                    "finish 3"}));
}

TEST(BlockOperationQueue, WorkThatEndsInsideStartFinishesTheOperationAndTheQueueMovesOn) {
  auto queue = makeQueue(1);
  CompletionCounter completion;
  queue->setCompletionBlock(completion.block());
  std::vector<std::shared_ptr<AsyncBlockOperation>> operations;
  for (int i = 0; i < 3; ++i) {
    operations.push_back(std::make_shared<AsyncBlockOperation>(
        queue, [](const std::shared_ptr<AsyncBlockOperation>& operation) { operation->finish(); }));
  }
  // start() by hand on one of them shows the state when it returns.
  auto direct = std::make_shared<AsyncBlockOperation>(
      nullptr, [](const std::shared_ptr<AsyncBlockOperation>& operation) { operation->finish(); });
  direct->start();
  EXPECT_TRUE(direct->isFinished());
  // The block called finish() while start() was still running, so start() must not mark the
  // operation as executing again after its blocks return.
  EXPECT_FALSE(direct->isExecuting());

  queue->addBatch(operations);
  ASSERT_TRUE(completion.waitForRun());
  ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(std::chrono::seconds(5)));
  for (const auto& operation : operations) EXPECT_TRUE(operation->isFinished());
  EXPECT_EQ(completion.runs(), 1);
}

TEST(BlockOperationQueue, CompletionRunsOnceAfterTheLastOperationWhateverOrderTheyFinish) {
  auto queue = makeQueue(5);
  CompletionCounter completion;
  queue->setCompletionBlock(completion.block());
  StartedOperations started;
  queue->addBatch({manualOperation(queue, "a", started), manualOperation(queue, "b", started),
                   manualOperation(queue, "c", started)});
  ASSERT_TRUE(started.waitFor(3));
  // Indexes follow the order in which operations started, which need not be a, b, c. The test
  // needs only three different operations, so it does not matter which letter each index means.
  started.at(2)->finish();
  started.at(0)->finish();
  // Two of the three have ended. If the repeated signal below were counted as a third end, the
  // completion would run too early.
  EXPECT_EQ(completion.runs(), 0);
  // A second end signal from a finished operation changes nothing.
  started.at(0)->finish();
  EXPECT_EQ(completion.runs(), 0);
  started.at(1)->finish();
  EXPECT_EQ(completion.runs(), 1);  // synchronously, inside the last finish()
  // Late signals after the batch has completed must not run the completion a second time.
  started.at(1)->finish();
  started.at(2)->finish();
  EXPECT_EQ(completion.runs(), 1);
}

// An operation that ends another one of the batch while addOperation asks about it, that is
// while the batch is still being added to the suspended queue.
class FinishesAnotherWhenAdded : public AsyncBlockOperation {
 public:
  FinishesAnotherWhenAdded(std::shared_ptr<BlockOperationQueue> queue, std::shared_ptr<AsyncBlockOperation> other)
      : AsyncBlockOperation(std::move(queue), [](const std::shared_ptr<AsyncBlockOperation>& self) { self->finish(); }),
        other_(std::move(other)) {}
  bool isFinished() const override {
    // The exchange lets only the first query end the other operation. Later queries, from
    // whichever thread, just report this operation's own state.
    if (!fired_.exchange(true)) other_->finish();
    return AsyncBlockOperation::isFinished();
  }

 private:
  std::shared_ptr<AsyncBlockOperation> other_;
  // Mutable because isFinished() is const, and atomic because the test thread and the queue's
  // threads may both ask.
  mutable std::atomic<bool> fired_{false};
};

TEST(BlockOperationQueue, AnOperationEndingWhileTheBatchIsStillBeingAddedDoesNotEndTheBatch) {
  // addBatch suspends the queue while it adds, so afterwards it must restore the state it found:
  // running in the first pass, still suspended in the second.
  for (bool callerSuspends : {false, true}) {
    SCOPED_TRACE(callerSuspends ? "caller suspended the queue" : "queue running");
    auto queue = makeQueue(5);
    if (callerSuspends) queue->suspend();
    CompletionCounter completion;
    queue->setCompletionBlock(completion.block());
    StartedOperations started;
    auto first = manualOperation(queue, "first", started);
    auto second = std::make_shared<FinishesAnotherWhenAdded>(queue, first);
    auto last = manualOperation(queue, "last", started);
    // Adding second ends first while last is not yet in the queue. A count that covered only the
    // operations added so far could reach zero at this point and complete the batch too soon.
    queue->addBatch({first, second, last});
    EXPECT_TRUE(first->isFinished());
    EXPECT_EQ(completion.runs(), 0);
    EXPECT_EQ(queue->isSuspended(), callerSuspends);
    if (callerSuspends) queue->resume();
    // One start is enough to wait for: first ended before it could run and second does not record
    // its start, so index 0 is last.
    ASSERT_TRUE(started.waitFor(1));
    EXPECT_EQ(completion.runs(), 0);
    started.at(0)->finish();
    // Waits instead of checking at once, because second ends itself from its own block and may do
    // so after last. Either of them can be the one that completes the batch.
    ASSERT_TRUE(completion.waitForRun());
    EXPECT_TRUE(second->isFinished());
    EXPECT_EQ(completion.runs(), 1);
  }
}

TEST(BlockOperationQueue, ABatchOfOneRunsItsCompletionInsideFinishOnTheFinishingThread) {
  auto queue = makeQueue(5);
  CompletionCounter completion;
  std::atomic<bool> insideFinish{false};
  std::atomic<bool> ranInsideFinish{false};
  queue->setCompletionBlock([&, block = completion.block()] {
    // Samples the flag at the moment the completion runs. A completion posted to run later could
    // find it false again, and one run elsewhere would fail the thread check below.
    ranInsideFinish = insideFinish.load();
    block();
  });
  StartedOperations started;
  queue->addBatch({manualOperation(queue, "only", started)});
  ASSERT_TRUE(started.waitFor(1));
  // A plain variable is enough: the thread writes it, and it is read only after join().
  std::thread::id finisher;
  std::thread thread([&] {
    finisher = std::this_thread::get_id();
    insideFinish = true;
    started.at(0)->finish();
    insideFinish = false;
  });
  thread.join();
  EXPECT_EQ(completion.runs(), 1);
  EXPECT_TRUE(ranInsideFinish);
  EXPECT_EQ(completion.thread(), finisher);
}

TEST(BlockOperationQueue, TheBatchKeepsItsQueueAliveUntilItsLastOperationFinished) {
  CompletionCounter completion;
  StartedOperations started;
  // Watches the queue without owning it. Once the inner scope ends, the test holds no shared
  // pointer to the queue itself.
  std::weak_ptr<BlockOperationQueue> weakQueue;
  {
    auto queue = makeQueue(50);
    weakQueue = queue;
    queue->setCompletionBlock(completion.block());
    queue->addBatch({manualOperation(queue, "a", started), manualOperation(queue, "b", started)});
  }
  ASSERT_TRUE(started.waitFor(2));
  started.at(0)->finish();
  // One operation is still running, so the queue must still exist to count its end and run the
  // completion.
  EXPECT_FALSE(weakQueue.expired());
  started.at(1)->finish();
  EXPECT_EQ(completion.runs(), 1);
}

TEST(BlockOperationQueue, AnEmptyBatchCompletesAtOnceOnTheCallingThread) {
  auto queue = makeQueue(5);
  CompletionCounter completion;
  queue->setCompletionBlock(completion.block());
  // Setting the block does not run it, although the queue has no operations at this point.
  EXPECT_EQ(completion.runs(), 0);
  // No operation will ever call finish() for this batch, so addBatch has to run the completion
  // itself before it returns.
  queue->addBatch({});
  EXPECT_EQ(completion.runs(), 1);
  EXPECT_EQ(completion.thread(), std::this_thread::get_id());
}

TEST(AsyncBlockOperation, WithoutAQueueFinishOnlyChangesItsState) {
  std::atomic<int> runs{0};
  auto operation = std::make_shared<AsyncBlockOperation>(
      nullptr, [&](const std::shared_ptr<AsyncBlockOperation>&) { ++runs; });
  EXPECT_TRUE(operation->isAsynchronous());
  EXPECT_FALSE(operation->isExecuting());
  operation->start();
  operation->start();  // a second start runs nothing
  // Still one run after two calls to start(), and the operation stays executing because its block
  // returned without calling finish().
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(operation->isExecuting());
  EXPECT_FALSE(operation->isFinished());
  operation->finish();
  // Repeating finish() without a queue is harmless as well: there is no batch to notify and the
  // state stays finished.
  operation->finish();
  EXPECT_FALSE(operation->isExecuting());
  EXPECT_TRUE(operation->isFinished());
}

TEST(AsyncBlockOperation, ACancelledOperationThatTheQueueStartsStillRunsItsBlocks) {
  auto queue = makeQueue(5);
  CompletionCounter completion;
  queue->setCompletionBlock(completion.block());
  StartedOperations started;
  auto operation = manualOperation(queue, "cancelled", started);
  // Cancelled before it is added. The queue must start it all the same, otherwise the wait below
  // would fail and the batch would never see its end.
  operation->cancel();
  queue->addBatch({operation});
  ASSERT_TRUE(started.waitFor(1));
  EXPECT_TRUE(operation->isExecuting());
  operation->finish();
  EXPECT_EQ(completion.runs(), 1);
}

TEST(AsyncBlockOperation, ItsNoticesReachObserversInOrder) {
  EventLog log;
  auto operation = std::make_shared<AsyncBlockOperation>(nullptr, [](const std::shared_ptr<AsyncBlockOperation>&) {});
  auto observe = [&](const char* key) {
    return operation->addObserver(key, [&log](platform::Operation& op, const std::string& k,
                                              platform::Operation::Change phase) {
      // Reads the live state during the notice, so "will" shows the old value and "did" the new
      // one, with booleans printed as 0 or 1.
      log.add(k + (phase == platform::Operation::Change::Will ? " will " : " did ") +
              (k == "isExecuting" ? std::to_string(op.isExecuting()) : std::to_string(op.isFinished())));
    });
  };
  auto executing = observe("isExecuting");
  auto finished = observe("isFinished");
  operation->start();
  operation->finish();
  // finish() first takes isExecuting from 1 to 0 and only then isFinished from 0 to 1, so an
  // observer is never told that the operation is finished while it still counts as executing.
  EXPECT_EQ(log.events(), (std::vector<std::string>{"isExecuting will 0", "isExecuting did 1", "isExecuting will 1",
                                                    "isExecuting did 0", "isFinished will 0", "isFinished did 1"}));
}

}  // namespace
