#pragma once
// Operations and operation queues, the OS's way of running a batch of work with a width limit.
//
// An OperationQueue runs its operations on the shared worker pool (never on the thread that adds
// them, never one thread per operation). At most maxConcurrentOperationCount operations are
// unfinished and started at a time: a slot is held until the operation is finished, not just
// until start() returns, so an asynchronous operation keeps its slot until it says it is done.
// Operations start in the order added. A queue lists an operation from addOperation until the
// operation is finished; the finished one leaves the list inside its "isFinished" did-change
// notice, before anything else observes it finished.
//
// Operations and queues are thread-safe. Operations are always owned by std::shared_ptr.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/ObserverToken.h"

namespace platform {

// One unit of work. The base class is a synchronous operation: start() runs main() on the calling
// thread and the operation is finished when it returns. An asynchronous subclass overrides
// start() and isAsynchronous(), marks itself executing, returns, and marks itself finished later
// from any thread, either through setExecuting/setFinished or with its own flags wrapped in
// willChangeValueForKey/didChangeValueForKey (then it also overrides isExecuting/isFinished).
// Lives on any thread.
class Operation : public std::enable_shared_from_this<Operation> {
 public:
  // Keys of the change notices the base class sends and queues observe.
  static constexpr const char* kIsExecuting = "isExecuting";
  static constexpr const char* kIsFinished = "isFinished";
  static constexpr const char* kIsCancelled = "isCancelled";

  enum class Change { Will, Did };
  // Called for every will- and did-change notice of the observed key, on the thread that makes
  // the change, with no lock held. The handler may add or remove observers.
  using ChangeHandler = std::function<void(Operation& operation, const std::string& key, Change phase)>;

  Operation();
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Runs the operation. Queues call it on a worker thread when the operation's turn comes. The
  // base version does nothing for an operation already started or finished, finishes a cancelled
  // one at once without running main(), and otherwise marks it executing, runs main() and marks
  // it not executing and then finished.
  virtual void start();
  // The work of a synchronous operation. Does nothing here.
  virtual void main();

  virtual bool isExecuting() const;
  virtual bool isFinished() const;
  virtual bool isAsynchronous() const;
  bool isCancelled() const;
  // Marks the operation cancelled (notice "isCancelled"). It is still started by its queue; the
  // base start() then finishes it without running main(); subclasses decide for themselves.
  virtual void cancel();

  // Runs once, on the thread that finishes the operation, right after its "isFinished"
  // did-change notice; cleared when it starts running (so it may capture the operation).
  void setCompletionBlock(std::function<void()> block);
  std::function<void()> completionBlock() const;

  // Blocks the calling thread until the operation's "isFinished" did-change notice has reported
  // it finished (true) or the timeout passes.
  bool waitUntilFinished(std::chrono::duration<double> timeout);
  void waitUntilFinished();

  // Observes the change notices of one key ("isExecuting", "isFinished", "isCancelled" or a key
  // of a subclass). The token removes the observer; once reset returns on the thread delivering,
  // the handler is not called again.
  [[nodiscard]] ObserverToken addObserver(std::string key, ChangeHandler handler);

  // Change notices, in pairs around a change of a property. Safe from any thread.
  void willChangeValueForKey(const std::string& key);
  void didChangeValueForKey(const std::string& key);

 protected:
  // Set the base class's flags, each change wrapped in its will/did notices.
  void setExecuting(bool executing);
  void setFinished(bool finished);

 private:
  friend class OperationQueue;
  struct Observers;

  std::shared_ptr<Observers> observers_;
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<int> cancelState_{0};       // 0 not, 1 cancelling, 2 cancelled
  std::atomic<bool> completionRan_{false};
  std::atomic<bool> enqueued_{false};     // added to a queue (an operation joins one queue only)
  mutable std::mutex mutex_;              // completion block and finish waits
  std::condition_variable finishedCv_;
  bool finishedNoticed_ = false;          // a did-change "isFinished" found it finished
  std::function<void()> completionBlock_;
};

using OperationPtr = std::shared_ptr<Operation>;

// A synchronous operation that runs its blocks one after another, in the order added.
class BlockOperation : public Operation {
 public:
  static std::shared_ptr<BlockOperation> make(std::function<void()> block);
  BlockOperation() = default;

  // Adds a block; false (and nothing added) once the operation has started.
  bool addExecutionBlock(std::function<void()> block);
  void main() override;

 private:
  std::vector<std::function<void()>> blocks_;  // guarded by blocksMutex_
  std::mutex blocksMutex_;
  bool started_ = false;
};

// Runs operations on the shared worker pool, at most maxConcurrentOperationCount unfinished ones
// at a time (see the top of this file). Thread-safe. A queue keeps itself running while it
// holds unfinished operations, even when its owner lets go of it.
class OperationQueue {
 public:
  // No limit of its own (the worker pool still bounds the threads).
  static constexpr int kDefaultMaxConcurrentOperationCount = -1;

  OperationQueue();
  virtual ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Queues the operation. False, and nothing queued, for a null operation or one that is already
  // in a queue, executing or finished.
  bool addOperation(OperationPtr operation);
  // Queues each operation; with waitUntilFinished, blocks until all of them are finished.
  void addOperations(const std::vector<OperationPtr>& operations, bool waitUntilFinished);
  // Queues a BlockOperation running block and returns it.
  std::shared_ptr<BlockOperation> addOperationWithBlock(std::function<void()> block);

  // The unfinished operations, in the order added (pending and executing ones).
  std::vector<OperationPtr> operations() const;
  std::size_t operationCount() const;

  int maxConcurrentOperationCount() const;
  // A negative count means kDefaultMaxConcurrentOperationCount; 0 starts nothing.
  void setMaxConcurrentOperationCount(int count);

  // A suspended queue starts no operation; those already started go on.
  bool isSuspended() const;
  void setSuspended(bool suspended);
  void suspend() { setSuspended(true); }
  void resume() { setSuspended(false); }

  // Cancels every listed operation (they are still started, see Operation::cancel).
  void cancelAllOperations();
  // Blocks until the queue lists no operation. Never call it from one of its own operations.
  void waitUntilAllOperationsAreFinished();
  // The same with a bound; false on timeout.
  bool waitUntilAllOperationsAreFinished(std::chrono::duration<double> timeout);

  // A label for diagnostics; set it before the queue is shared between threads.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string name_;
};

}  // namespace platform
