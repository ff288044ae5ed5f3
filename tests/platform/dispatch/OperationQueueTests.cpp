// Operation queues: width counted in unfinished operations, suspension, cancellation, change
// notices and the list of unfinished operations that batch completions rely on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) for a condition that other threads make true.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Lets a test see that nothing more happens: a short real-time pause. Only used to check that
// something does NOT start, so it can miss a fault but never fail a correct queue.
void settle() { std::this_thread::sleep_for(20ms); }

// Counts operations that have started and not finished, and the most seen at once.
struct Tracker {
  std::atomic<int> unfinished{0};
  std::atomic<int> maxUnfinished{0};
  std::atomic<int> started{0};
  std::mutex mutex;
  std::set<std::thread::id> startThreads;

  // `started` moves last: a test that has seen it may finish the operations and end, so
  // nothing of the tracker may be touched after it.
  void began() {
    int now = ++unfinished;
    int seen = maxUnfinished.load();
    while (now > seen && !maxUnfinished.compare_exchange_weak(seen, now)) {
    }
    {
      std::lock_guard l(mutex);
      startThreads.insert(std::this_thread::get_id());
    }
    ++started;
  }
  void ended() { --unfinished; }
  bool startedOn(std::thread::id id) {
    std::lock_guard l(mutex);
    return startThreads.count(id) > 0;
  }
};

// An asynchronous operation that stays executing until someone calls finish().
class ManualAsyncOperation : public Operation {
 public:
  explicit ManualAsyncOperation(Tracker& tracker) : tracker_(tracker) {}
  bool isAsynchronous() const override { return true; }
  // Touches the tracker before either sign of the start (tracker.started, startReturned), so
  // a test that saw one may finish the operation and end at once.
  void start() override {
    setExecuting(true);
    tracker_.began();
    startReturned_ = true;
  }
  void finish() {
    tracker_.ended();
    setExecuting(false);
    setFinished(true);
  }
  bool startReturned() const { return startReturned_.load(); }

 private:
  Tracker& tracker_;
  std::atomic<bool> startReturned_{false};
};

std::vector<std::shared_ptr<ManualAsyncOperation>> startedUnfinished(
    const std::vector<std::shared_ptr<ManualAsyncOperation>>& ops) {
  std::vector<std::shared_ptr<ManualAsyncOperation>> out;
  for (auto& op : ops) {
    if (op->startReturned() && !op->isFinished()) out.push_back(op);
  }
  return out;
}

class WidthTest : public ::testing::TestWithParam<int> {};

// Asynchronous operations hold their slot after start() returns: with width N, exactly N are
// started until one finishes, and each finish lets exactly one more in.
TEST_P(WidthTest, AsynchronousOperationsHoldTheirSlotUntilFinished) {
  const int width = GetParam();
  Tracker tracker;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(width);
  const int total = 3 * width + 1;
  std::vector<std::shared_ptr<ManualAsyncOperation>> ops;
  for (int i = 0; i < total; ++i) ops.push_back(std::make_shared<ManualAsyncOperation>(tracker));

  // Added from several threads at once.
  std::vector<std::thread> adders;
  std::vector<std::thread::id> adderIds;
  for (int t = 0; t < 4; ++t) {
    adders.emplace_back([&, t] {
      for (int i = t; i < total; i += 4) EXPECT_TRUE(queue.addOperation(ops[i]));
    });
    adderIds.push_back(adders.back().get_id());
  }
  for (auto& a : adders) a.join();

  int finished = 0;
  while (finished < total) {
    int expectStarted = std::min(total, finished + width);
    ASSERT_TRUE(eventually([&] { return tracker.started.load() == expectStarted; }))
        << "started " << tracker.started.load() << ", expected " << expectStarted;
    ASSERT_TRUE(eventually([&] { return !startedUnfinished(ops).empty(); }));
    settle();
    EXPECT_EQ(tracker.started.load(), expectStarted) << "a slot was given before a finish";
    EXPECT_EQ(queue.operationCount(), static_cast<size_t>(total - finished));
    startedUnfinished(ops).front()->finish();
    ++finished;
  }
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
  EXPECT_LE(tracker.maxUnfinished.load(), width);
  for (auto id : adderIds) EXPECT_FALSE(tracker.startedOn(id));
  EXPECT_FALSE(tracker.startedOn(std::this_thread::get_id()));
}

INSTANTIATE_TEST_SUITE_P(Widths, WidthTest, ::testing::Values(1, 3));

// Synchronous and asynchronous operations mixed, finishing on other threads, under contention:
// never more than the width unfinished, every completion block once, all done at the end.
TEST(OperationQueueTest, MixedOperationsUnderContentionStayWithinTheWidth) {
  constexpr int kWidth = 2, kTotal = 60;
  Tracker tracker;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(kWidth);
  std::atomic<int> completions{0};

  class SelfFinishing : public ManualAsyncOperation {
   public:
    using ManualAsyncOperation::ManualAsyncOperation;
    void start() override {
      ManualAsyncOperation::start();
      auto self = std::static_pointer_cast<SelfFinishing>(shared_from_this());
      DispatchQueue::global()->async([self] { self->finish(); });
    }
  };

  std::vector<std::thread> adders;
  for (int t = 0; t < 3; ++t) {
    adders.emplace_back([&, t] {
      for (int i = 0; i < kTotal / 3; ++i) {
        OperationPtr op;
        if ((i + t) % 2) {
          op = BlockOperation::make([&] {
            tracker.began();
            std::this_thread::yield();
            tracker.ended();
          });
        } else {
          op = std::make_shared<SelfFinishing>(tracker);
        }
        op->setCompletionBlock([&] { ++completions; });
        queue.addOperation(op);
      }
    });
  }
  for (auto& a : adders) a.join();
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10s));
  EXPECT_EQ(tracker.started.load(), kTotal);
  EXPECT_LE(tracker.maxUnfinished.load(), kWidth);
  EXPECT_TRUE(queue.operations().empty());
  // Completion blocks run right after the finish notice; give the last ones a moment.
  EXPECT_TRUE(eventually([&] { return completions.load() == kTotal; }));
  settle();
  EXPECT_EQ(completions.load(), kTotal);
}

// Many asynchronous operations at once share a few pool threads.
TEST(OperationQueueTest, OperationsShareTheWorkerPool) {
  Tracker tracker;
  OperationQueue queue;
  queue.suspend();
  std::vector<std::shared_ptr<ManualAsyncOperation>> ops;
  for (int i = 0; i < 150; ++i) {
    ops.push_back(std::make_shared<ManualAsyncOperation>(tracker));
    queue.addOperation(ops.back());
  }
  queue.resume();
  ASSERT_TRUE(eventually([&] { return tracker.started.load() == 150; }));
  {
    std::lock_guard l(tracker.mutex);
    EXPECT_LE(tracker.startThreads.size(), 64u);
  }
  for (auto& op : ops) op->finish();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}

TEST(OperationQueueTest, SuspendedQueueStartsNothingUntilResumed) {
  Tracker tracker;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  queue.suspend();
  EXPECT_TRUE(queue.isSuspended());
  auto first = std::make_shared<ManualAsyncOperation>(tracker);
  auto second = std::make_shared<ManualAsyncOperation>(tracker);
  queue.addOperation(first);
  queue.addOperation(second);
  settle();
  EXPECT_EQ(tracker.started.load(), 0);
  EXPECT_EQ(queue.operations(), (std::vector<OperationPtr>{first, second}));

  std::thread([&] { queue.resume(); }).join();
  EXPECT_FALSE(queue.isSuspended());
  ASSERT_TRUE(eventually([&] { return first->startReturned(); }));
  // Suspension stops new starts, not the running one.
  queue.suspend();
  first->finish();
  settle();
  EXPECT_FALSE(second->startReturned());
  EXPECT_EQ(queue.operations(), (std::vector<OperationPtr>{second}));
  queue.resume();
  ASSERT_TRUE(eventually([&] { return second->startReturned(); }));
  EXPECT_FALSE(tracker.startedOn(std::this_thread::get_id()));
  second->finish();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}

// An operation that finishes inside its own start() frees its slot for the next one, and the
// queue no longer lists it by the time its finished notice returns. A batch built the kit's way
// (each finish checks, under one lock, whether the queue still lists an unfinished operation and
// takes the batch end if not) therefore ends once, after its last operation, even when the first
// finishes while the rest are still pending and the last two finish at the same moment.
TEST(OperationQueueTest, OperationLeavesTheListInsideItsFinishedNotice) {
  struct Batch {
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>();
    std::mutex mutex;
    bool ended = false;
    int ends = 0;
    int finishedWhenEnded = -1;
    std::atomic<int> finishes{0};
    std::atomic<bool> release{false};
    std::vector<std::weak_ptr<Operation>> all;  // set before the queue runs
  };
  auto batch = std::make_shared<Batch>();
  batch->queue->setMaxConcurrentOperationCount(5);

  class BatchOperation : public Operation {
   public:
    BatchOperation(std::shared_ptr<Batch> batch, bool synchronous)
        : batch_(std::move(batch)), synchronous_(synchronous) {}
    bool isAsynchronous() const override { return true; }
    void start() override {
      setExecuting(true);
      if (synchronous_) {
        finish();
        return;
      }
      auto self = std::static_pointer_cast<BatchOperation>(shared_from_this());
      std::thread([self] {
        while (!self->batch_->release.load()) std::this_thread::yield();
        self->finish();
      }).detach();
    }
    void finish() {
      setExecuting(false);
      setFinished(true);
      Batch& b = *batch_;
      std::lock_guard l(b.mutex);
      auto listed = b.queue->operations();
      if (!b.ended && std::all_of(listed.begin(), listed.end(), [](auto& op) { return op->isFinished(); })) {
        b.ended = true;
        ++b.ends;
        b.finishedWhenEnded = static_cast<int>(std::count_if(
            b.all.begin(), b.all.end(), [](auto& w) { auto op = w.lock(); return op && op->isFinished(); }));
      }
      ++b.finishes;
    }

   private:
    std::shared_ptr<Batch> batch_;
    bool synchronous_;
  };

  batch->queue->suspend();
  std::vector<OperationPtr> ops{std::make_shared<BatchOperation>(batch, true),
                                std::make_shared<BatchOperation>(batch, false),
                                std::make_shared<BatchOperation>(batch, false)};
  batch->all.assign(ops.begin(), ops.end());
  batch->queue->addOperations(ops, false);
  batch->queue->resume();
  ASSERT_TRUE(eventually([&] { return batch->finishes.load() == 1; }));
  {
    std::lock_guard l(batch->mutex);
    EXPECT_FALSE(batch->ended) << "two operations are still listed";
  }
  batch->release = true;
  ASSERT_TRUE(eventually([&] { return batch->finishes.load() == 3; }));
  EXPECT_TRUE(batch->queue->waitUntilAllOperationsAreFinished(5s));
  std::lock_guard l(batch->mutex);
  EXPECT_EQ(batch->ends, 1);
  EXPECT_EQ(batch->finishedWhenEnded, 3) << "ended once all three were finished";
}

TEST(OperationQueueTest, CancelledOperationsAreStillStarted) {
  Tracker tracker;
  OperationQueue queue;
  queue.suspend();
  std::atomic<int> mainRuns{0}, completions{0};
  auto block = BlockOperation::make([&] { ++mainRuns; });
  block->setCompletionBlock([&] { ++completions; });
  auto async = std::make_shared<ManualAsyncOperation>(tracker);
  queue.addOperation(block);
  queue.addOperation(async);
  queue.cancelAllOperations();
  EXPECT_TRUE(block->isCancelled());
  EXPECT_TRUE(async->isCancelled());
  queue.resume();
  ASSERT_TRUE(block->waitUntilFinished(5s));
  EXPECT_EQ(mainRuns.load(), 0) << "the base start() skips main() once cancelled";
  EXPECT_TRUE(eventually([&] { return completions.load() == 1; }));
  // The asynchronous subclass decides for itself: this one runs anyway.
  ASSERT_TRUE(eventually([&] { return async->startReturned(); }));
  async->finish();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}

TEST(OperationQueueTest, RejectsOperationsItCannotRun) {
  OperationQueue queue, other;
  queue.suspend();
  other.suspend();
  auto op = BlockOperation::make([] {});
  EXPECT_FALSE(queue.addOperation(nullptr));
  EXPECT_TRUE(queue.addOperation(op));
  EXPECT_FALSE(queue.addOperation(op));
  EXPECT_FALSE(other.addOperation(op));
  auto done = BlockOperation::make([] {});
  done->start();
  EXPECT_TRUE(done->isFinished());
  EXPECT_FALSE(queue.addOperation(done));
  EXPECT_EQ(queue.operationCount(), 1u);
  EXPECT_EQ(other.operationCount(), 0u);
  queue.resume();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(5s));
}

TEST(OperationQueueTest, AddOperationsCanWaitAndBlocksRunInOrder) {
  OperationQueue queue;
  std::vector<int> order;  // one operation, run by one thread
  auto op = BlockOperation::make([&] { order.push_back(1); });
  op->addExecutionBlock([&] { order.push_back(2); });
  std::atomic<bool> second{false};
  queue.addOperations({op, BlockOperation::make([&] { second = true; })}, true);
  EXPECT_TRUE(op->isFinished());
  EXPECT_TRUE(second.load());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(op->addExecutionBlock([] {}));
  std::atomic<bool> ran{false};
  auto viaBlock = queue.addOperationWithBlock([&] { ran = true; });
  ASSERT_TRUE(viaBlock->waitUntilFinished(5s));
  EXPECT_TRUE(ran.load());
}

TEST(OperationQueueTest, QueueKeepsRunningWhenItsOwnerLetsGo) {
  std::vector<OperationPtr> ops;
  std::atomic<int> runs{0};
  {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    for (int i = 0; i < 5; ++i) {
      ops.push_back(BlockOperation::make([&] {
        std::this_thread::sleep_for(1ms);
        ++runs;
      }));
      queue.addOperation(ops.back());
    }
  }
  for (auto& op : ops) ASSERT_TRUE(op->waitUntilFinished(5s));
  EXPECT_EQ(runs.load(), 5);
}

// ---- change notices -----------------------------------------------------------------------

TEST(OperationTest, StartSendsChangeNoticesInOrder) {
  auto op = BlockOperation::make([] {});
  std::vector<std::string> log;
  auto record = [&](Operation& o, const std::string& key, Operation::Change phase) {
    log.push_back(std::string(phase == Operation::Change::Will ? "will " : "did ") + key +
                  (o.isExecuting() ? " E" : "") + (o.isFinished() ? " F" : ""));
  };
  auto executing = op->addObserver(Operation::kIsExecuting, record);
  auto finished = op->addObserver(Operation::kIsFinished, record);
  op->start();
  EXPECT_EQ(log, (std::vector<std::string>{"will isExecuting", "did isExecuting E",
                                           "will isExecuting E", "did isExecuting",
                                           "will isFinished", "did isFinished F"}));
  op->start();  // a second start does nothing
  EXPECT_EQ(log.size(), 6u);
}

TEST(OperationTest, ObserversMayRemoveThemselvesAndAddOthersDuringDelivery) {
  auto op = std::make_shared<BlockOperation>();
  int selfRemovingCalls = 0, addedCalls = 0, lateCalls = 0;
  ObserverToken selfRemoving, added, late;
  selfRemoving = op->addObserver(Operation::kIsExecuting,
                                 [&](Operation& o, const std::string&, Operation::Change) {
                                   ++selfRemovingCalls;
                                   selfRemoving.reset();
                                   late.reset();  // removed before its turn in this delivery
                                   if (!added) {
                                     added = o.addObserver(Operation::kIsExecuting,
                                                           [&](Operation&, const std::string&,
                                                               Operation::Change) { ++addedCalls; });
                                   }
                                 });
  late = op->addObserver(Operation::kIsExecuting,
                         [&](Operation&, const std::string&, Operation::Change) { ++lateCalls; });
  op->start();
  EXPECT_EQ(selfRemovingCalls, 1);
  EXPECT_EQ(lateCalls, 0);
  EXPECT_EQ(addedCalls, 3) << "the added observer sees the notices after the one it was added in";
  added.reset();
  EXPECT_FALSE(added);
}

TEST(OperationTest, CompletionBlockRunsOnceAndCancelNoticesOnce) {
  auto op = std::make_shared<BlockOperation>();
  int completions = 0, cancelNotices = 0;
  op->setCompletionBlock([&] { ++completions; });
  auto token = op->addObserver(Operation::kIsCancelled,
                               [&](Operation&, const std::string&, Operation::Change phase) {
                                 if (phase == Operation::Change::Did) ++cancelNotices;
                               });
  op->cancel();
  op->cancel();
  EXPECT_EQ(cancelNotices, 1);
  op->start();
  EXPECT_TRUE(op->isFinished());
  EXPECT_FALSE(op->isExecuting());
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(op->completionBlock()) << "cleared once run";
}

}  // namespace
}  // namespace platform
