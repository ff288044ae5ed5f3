#pragma once
// Dispatch queues: the main queue (a run loop driven by the host's main thread through
// MainLoop), serial and concurrent queues on real worker threads. Thread-safe.
//
// Serial and concurrent queues run on one shared, bounded pool of worker threads; a queue stays
// alive while it has work queued. Work never runs inside the async() that posts it. Work must
// not throw.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  using Work = std::function<void()>;
  enum class Kind { Main, Serial, Concurrent };

  virtual ~DispatchQueue() = default;
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  // The one main queue. Its work runs only while some thread runs the main loop (see MainLoop).
  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> makeSerial(std::string label);
  static std::shared_ptr<DispatchQueue> makeConcurrent(std::string label);
  // A shared concurrent queue for background work.
  static std::shared_ptr<DispatchQueue> global();
  // The queue whose work is running on this thread (the innermost one), the main queue on the
  // main thread, or null.
  static std::shared_ptr<DispatchQueue> current();

  virtual void async(Work work) = 0;
  // Runs work and waits for it. A sync onto the queue this thread is already running aborts
  // the process with a message (it would deadlock); so does a sync from main-queue work back
  // onto a queue that is blocked in main()->sync. Serial and concurrent queues run the work on
  // the calling thread once it is its turn (as the OS does); the main queue runs it on the
  // main-loop thread, so a sync onto main waits until some thread runs the main loop.
  virtual void sync(Work work) = 0;
  // Runs work after the delay, on the platform clock (see Clock.h).
  virtual void asyncAfter(std::chrono::duration<double> delay, Work work) = 0;

  // True while this thread runs work of this queue, also while that work waits in a nested
  // sync onto another queue. For the main queue: while running work posted to it, and on the
  // main thread (MainLoop::isMainThread) as long as no other thread runs the main loop.
  virtual bool isCurrent() const = 0;
  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }

 protected:
  DispatchQueue(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}

 private:
  std::string label_;
  Kind kind_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Driving the main queue, from the thread the host calls its main thread. A host either hands
// that thread to run(), or keeps its own event loop (Qt, GTK, SDL, a game loop) and calls
// pump() from it whenever wakeupFd() turns readable and whenever the time pump() returned
// has passed. Tests also use the run* helpers.
namespace MainLoop {
// Runs main-queue work until stop() is called. Running the loop on two threads at once aborts.
// Built on pump() and wakeupFd(): it sleeps in poll() on the descriptor between batches.
void run();
// Ends the innermost run(); when no run() is active, the next one returns at once (so a stop
// from another thread cannot be lost). Work queued behind the work that called stop() waits for
// the next run or pump. pump, runUntil and runUntilIdle ignore it.
void stop();
// Never blocks: runs the main-queue work that is queued when called, in order (work that it
// posts meanwhile waits for the next call), then says when to call again: zero when work is
// waiting already, the time until the main queue's next timer (on the platform clock: under
// the manual clock only Clock::advance moves it), or none when nothing is queued or armed.
// The same thread rules as run(); it may be called from main-queue work too.
std::optional<std::chrono::duration<double>> pump();
// A descriptor (an eventfd) that is readable while main-queue work waits to run: it turns
// readable when work is posted from any thread (also a timer's fire and a sync onto the main
// queue) and at stop(). Add it to the host's poll set and call pump() when it is readable;
// pump() clears it, so a host never reads it (reading it is harmless while pump() follows).
// The same descriptor for the life of the process; never close it.
int wakeupFd();
// Runs main-queue work until pred() is true or the timeout (real time) passes; returns pred().
bool runUntil(const std::function<bool()>& pred, std::chrono::duration<double> timeout = std::chrono::seconds(10));
// Runs main-queue work until nothing is queued (work posted meanwhile runs too).
void runUntilIdle();
// True on the thread that is currently running the main loop (or, before any run, the first
// thread that asked: the process's main thread).
bool isMainThread();
}  // namespace MainLoop

}  // namespace platform
