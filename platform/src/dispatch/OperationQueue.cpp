/*
 * Runs units of work that publish their state changes, and a queue that feeds them to the shared
 * worker pool within a concurrency limit. An operation announces each flag change as a will/did
 * pair to its observers; the did-change of kIsFinished also wakes waiters and runs the completion
 * block. The queue relies on that same notice: adding an operation registers a finish observer,
 * lists the operation and schedules it, and the observer later frees the slot and schedules the
 * next one. The queue's bookkeeping sits in a shared State under one mutex, which the observers
 * reference weakly.
 */
#include "platform/dispatch/OperationQueue.h"

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <unordered_map>
#include <utility>

#include "dispatch/WorkerPool.h"

namespace platform {

// ---- Operation ----------------------------------------------------------------------------

struct Operation::Observers {
  struct Entry {
    std::string key;
    ChangeHandler handler;
    // Set before the entry is erased, so a notify() already walking its snapshot skips the
    // handler. A call past that check still runs to its end.
    std::atomic<bool> removed{false};
  };
  std::mutex mutex;
  // Ids only grow, so walking the map calls observers in the order they were added.
  std::map<std::uint64_t, std::shared_ptr<Entry>> entries;
  std::uint64_t nextId = 0;

  // Calls the key's observers over a snapshot, so handlers may add or remove observers.
  void notify(Operation& op, const std::string& key, Change phase) {
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard lock(mutex);
      for (auto& [id, entry] : entries) {
        if (entry->key == key) snapshot.push_back(entry);
      }
    }
    for (auto& entry : snapshot) {
      if (!entry->removed.load()) entry->handler(op, key, phase);
    }
  }
};

Operation::Operation() : observers_(std::make_shared<Observers>()) {}

Operation::~Operation() = default;

void Operation::start() {
  if (isExecuting() || isFinished()) return;
  // A cancelled operation skips main() but still reports finished; otherwise waiters would hang
  // and a queue would never get its slot back.
  if (isCancelled()) {
    setFinished(true);
    return;
  }
  setExecuting(true);
  main();
  // Executing drops before finished rises, so observers of kIsFinished no longer see the operation
  // as executing.
  setExecuting(false);
  setFinished(true);
}

void Operation::main() {}

bool Operation::isExecuting() const { return executing_.load(); }
bool Operation::isFinished() const { return finished_.load(); }
bool Operation::isAsynchronous() const { return false; }
bool Operation::isCancelled() const { return cancelled_.load(); }

void Operation::cancel() {
  int expected = 0;
  // Only the first caller moves the state from 0 to 1, so observers get one pair of notices.
  // Cancelling just raises a flag: a main() already running goes on unless it checks
  // isCancelled().
  if (!cancelState_.compare_exchange_strong(expected, 1)) return;
  willChangeValueForKey(kIsCancelled);
  cancelled_.store(true);
  cancelState_.store(2);
  didChangeValueForKey(kIsCancelled);
}

void Operation::setCompletionBlock(std::function<void()> block) {
  std::lock_guard lock(mutex_);
  completionBlock_ = std::move(block);
}

std::function<void()> Operation::completionBlock() const {
  std::lock_guard lock(mutex_);
  return completionBlock_;
}

bool Operation::waitUntilFinished(std::chrono::duration<double> timeout) {
  std::unique_lock lock(mutex_);
  // Waits for finishedNoticed_, not the finished flag, so kIsFinished observers have been called
  // by the time this returns true. The completion block runs after that and may still be going.
  // False means the timeout passed first.
  return finishedCv_.wait_for(lock, timeout, [this] { return finishedNoticed_; });
}

void Operation::waitUntilFinished() {
  std::unique_lock lock(mutex_);
  finishedCv_.wait(lock, [this] { return finishedNoticed_; });
}

ObserverToken Operation::addObserver(std::string key, ChangeHandler handler) {
  auto entry = std::make_shared<Observers::Entry>();
  entry->key = std::move(key);
  entry->handler = std::move(handler);
  std::uint64_t id;
  {
    std::lock_guard lock(observers_->mutex);
    id = observers_->nextId++;
    observers_->entries.emplace(id, entry);
  }
  std::weak_ptr<Observers> weak = observers_;
  // The token holds the observer list weakly, so it may outlive the operation; removal then only
  // marks the entry.
  return ObserverToken([weak, id, entry] {
    entry->removed.store(true);
    if (auto observers = weak.lock()) {
      // Declared before the lock guard so that this reference is released after the mutex is
      // unlocked.
      std::shared_ptr<Observers::Entry> dropped;
      std::lock_guard lock(observers->mutex);
      auto it = observers->entries.find(id);
      if (it != observers->entries.end()) {
        dropped = std::move(it->second);
        observers->entries.erase(it);
      }
    }
  });
}

void Operation::willChangeValueForKey(const std::string& key) {
  auto self = weak_from_this().lock();  // an observer may drop the last other reference
  observers_->notify(*this, key, Change::Will);
}

void Operation::didChangeValueForKey(const std::string& key) {
  auto self = weak_from_this().lock();
  observers_->notify(*this, key, Change::Did);
  if (key != kIsFinished || !isFinished()) return;
  std::function<void()> completion;
  {
    std::lock_guard lock(mutex_);
    finishedNoticed_ = true;
    finishedCv_.notify_all();
    // The exchange lets the block run once, however often the finish is announced. It is moved out
    // and called after unlocking, so it may use methods that take mutex_.
    if (!completionRan_.exchange(true)) completion = std::move(completionBlock_);
    completionBlock_ = nullptr;
  }
  if (completion) completion();
}

void Operation::setExecuting(bool executing) {
  willChangeValueForKey(kIsExecuting);
  executing_.store(executing);
  didChangeValueForKey(kIsExecuting);
}

void Operation::setFinished(bool finished) {
  willChangeValueForKey(kIsFinished);
  finished_.store(finished);
  didChangeValueForKey(kIsFinished);
}

// ---- BlockOperation -----------------------------------------------------------------------

std::shared_ptr<BlockOperation> BlockOperation::make(std::function<void()> block) {
  auto op = std::make_shared<BlockOperation>();
  op->addExecutionBlock(std::move(block));
  return op;
}

// Returns false once execution has begun. An empty function is not stored, yet the result is still
// true.
bool BlockOperation::addExecutionBlock(std::function<void()> block) {
  std::lock_guard lock(blocksMutex_);
  if (started_ || isExecuting() || isFinished()) return false;
  if (block) blocks_.push_back(std::move(block));
  return true;
}

void BlockOperation::main() {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(blocksMutex_);
    // Set under the same lock as the swap, so a block either joins this batch or is refused, and
    // none is accepted and then lost. The blocks run one after another without the lock.
    started_ = true;
    blocks.swap(blocks_);
  }
  for (auto& block : blocks) block();
}

// ---- OperationQueue -----------------------------------------------------------------------

struct OperationQueue::State : std::enable_shared_from_this<OperationQueue::State> {
  struct Entry {
    // List iterators stay valid while other elements come and go, so a finished operation is
    // unlinked without a search.
    std::list<OperationPtr>::iterator position;
    bool started = false;
    ObserverToken finishedObserver;
  };

  mutable std::mutex mutex;
  std::condition_variable empty;
  std::list<OperationPtr> order;  // unfinished operations, in the order added
  std::unordered_map<Operation*, Entry> entries;
  std::deque<Operation*> pending;  // not yet started, in the order added
  int running = 0;                 // started and not finished
  int maxCount = kDefaultMaxConcurrentOperationCount;
  bool suspended = false;
  // This self-reference lets listed operations run and be accounted for after the OperationQueue
  // itself is gone. operationFinished() breaks the cycle when the list empties.
  std::shared_ptr<State> keepAlive;  // set while operations are listed

  // A negative limit means no limit, and 0 starts nothing.
  bool hasFreeSlotLocked() const { return maxCount < 0 || running < maxCount; }

  // Starts operations while slots are free. Called with mutex held; starts happen on the pool.
  void scheduleLocked() {
    // With a limit of 2 and five pending, the loop submits two and stops at running == 2; each
    // finish lowers it to 1 and lets one more through.
    while (!suspended && !pending.empty() && hasFreeSlotLocked()) {
      Operation* raw = pending.front();
      pending.pop_front();
      Entry& entry = entries.at(raw);
      entry.started = true;
      // Counted at submission, not when a pool thread picks the job up; otherwise this loop would
      // overshoot the limit.
      ++running;
      OperationPtr op = *entry.position;
      detail::WorkerPool::shared().submit([op] { op->start(); });
    }
  }

  // The operation's "isFinished" did-change: it leaves the list and frees its slot.
  void operationFinished(Operation& op) {
    ObserverToken observer;  // removed after the lock is released
    OperationPtr keep;
    // Takes over keepAlive so that the State, which contains the mutex, cannot be destroyed while
    // the guard still holds it.
    std::shared_ptr<State> lastRef;
    {
      std::lock_guard lock(mutex);
      auto it = entries.find(&op);
      // A repeated notice finds no entry, so a slot is freed only once.
      if (it == entries.end()) return;
      if (it->second.started) {
        --running;
      } else {
        // Finished without being started here, so it held no slot. Its raw pointer must leave
        // pending, or scheduleLocked() would look up an entry that no longer exists.
        std::erase(pending, &op);
      }
      keep = std::move(*it->second.position);
      order.erase(it->second.position);
      observer = std::move(it->second.finishedObserver);
      entries.erase(it);
      scheduleLocked();
      if (order.empty()) {
        empty.notify_all();
        lastRef = std::move(keepAlive);
      }
    }
  }
};

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

OperationQueue::~OperationQueue() = default;

bool OperationQueue::addOperation(OperationPtr operation) {
  if (!operation) return false;
  if (operation->isExecuting() || operation->isFinished()) return false;
  // The exchange admits one caller even when two threads add the same operation at once.
  if (operation->enqueued_.exchange(true)) return false;

  // The operation's own methods are never called under the queue's lock (a subclass may hold
  // its own lock while it sends change notices, which take the queue's).
  Operation* raw = operation.get();
  // A strong reference would form a cycle: State lists the operation, whose observer would own
  // State.
  std::weak_ptr<State> weak = state_;
  ObserverToken observer = operation->addObserver(
      Operation::kIsFinished, [weak](Operation& op, const std::string&, Operation::Change phase) {
        if (phase != Operation::Change::Did || !op.isFinished()) return;
        if (auto state = weak.lock()) state->operationFinished(op);
      });
  {
    std::lock_guard lock(state_->mutex);
    auto position = state_->order.insert(state_->order.end(), operation);
    state_->entries.emplace(raw, State::Entry{position, false, std::move(observer)});
    state_->pending.push_back(raw);
    if (!state_->keepAlive) state_->keepAlive = state_;
  }
  // Finished by someone else before it was listed: its notice found no entry, so drop it here.
  if (operation->isFinished()) {
    state_->operationFinished(*operation);
    return false;
  }
  std::lock_guard lock(state_->mutex);
  state_->scheduleLocked();
  return true;
}

void OperationQueue::addOperations(const std::vector<OperationPtr>& operations, bool waitUntilFinished) {
  for (const auto& op : operations) addOperation(op);
  if (!waitUntilFinished) return;
  // Refused operations are waited for too, so one that never finishes blocks this call for good.
  for (const auto& op : operations) {
    if (op) op->waitUntilFinished();
  }
}

std::shared_ptr<BlockOperation> OperationQueue::addOperationWithBlock(std::function<void()> block) {
  auto op = BlockOperation::make(std::move(block));
  addOperation(op);
  return op;
}

std::vector<OperationPtr> OperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  return {state_->order.begin(), state_->order.end()};
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->order.size();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxCount;
}

// Lowering the limit leaves running operations alone; with 3 running and a new limit of 2, nothing
// starts until two have finished. Raising it fills the new slots at once.
void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(state_->mutex);
  state_->maxCount = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
  state_->scheduleLocked();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

// Suspending holds back pending operations only; those already submitted continue.
void OperationQueue::setSuspended(bool suspended) {
  std::lock_guard lock(state_->mutex);
  state_->suspended = suspended;
  state_->scheduleLocked();
}

void OperationQueue::cancelAllOperations() {
  // Iterates over a copy, so cancel() notifies observers without the queue's mutex held. Pending
  // operations stay listed until they finish.
  for (auto& op : operations()) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(state_->mutex);
  // The list includes pending operations, so on a suspended queue this can block until it is
  // resumed.
  state_->empty.wait(lock, [this] { return state_->order.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::duration<double> timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->empty.wait_for(lock, timeout, [this] { return state_->order.empty(); });
}

}  // namespace platform
