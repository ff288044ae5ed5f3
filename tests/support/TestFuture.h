#pragma once
// Waits for one callback that arrives on another thread or queue. Thread-safe.
//
//   testsupport::TestFuture<std::optional<Data>, std::optional<HTTPURLResponse>, ErrorPtr> done;
//   session->dataTask(request, done.callback())->resume();
//   ASSERT_TRUE(done.wait());
//   auto& [body, response, error] = done.value();
//   EXPECT_FALSE(done.arrivedOnMainQueue());
//
// The first call sets the value; every call is counted (callCount()), so a test can assert
// "exactly once". Waits are bounded.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "platform/dispatch/DispatchQueue.h"

namespace testsupport {

template <typename... Args>
class TestFuture {
 public:
  using Value = std::tuple<std::decay_t<Args>...>;

  TestFuture() : shared_(std::make_shared<Shared>()) {}

  // A callback that fills this future. It keeps the shared state alive by itself, so it may run
  // after the future has gone.
  std::function<void(Args...)> callback() const {
    return [shared = shared_](Args... args) { shared->set(Value(std::forward<Args>(args)...)); };
  }

  // Waits until the first call has arrived; false on time-out.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->value.has_value(); });
  }
  bool isReady() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value.has_value();
  }
  // The first call's arguments. Only after wait() returned true.
  Value& value() { return *shared_->value; }
  template <std::size_t I>
  auto& get() {
    return std::get<I>(*shared_->value);
  }

  std::size_t callCount() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->calls;
  }
  std::thread::id thread() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->thread;
  }
  // The queue whose work made the first call (DispatchQueue::current()), or null.
  platform::DispatchQueuePtr queue() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->queue;
  }
  bool arrivedOnMainQueue() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->onMainQueue;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Value> value;
    std::size_t calls = 0;
    std::thread::id thread;
    platform::DispatchQueuePtr queue;
    bool onMainQueue = false;

    void set(Value arrived) {
      auto current = platform::DispatchQueue::current();
      const bool main = platform::DispatchQueue::main()->isCurrent();
      {
        std::lock_guard lock(mutex);
        ++calls;
        if (value) return;
        value = std::move(arrived);
        thread = std::this_thread::get_id();
        queue = std::move(current);
        onMainQueue = main;
      }
      changed.notify_all();
    }
  };
  std::shared_ptr<Shared> shared_;
};

}  // namespace testsupport
