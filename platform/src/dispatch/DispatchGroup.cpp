#include "platform/dispatch/DispatchGroup.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct DispatchGroup::State {
  std::mutex mutex;
  std::condition_variable idle;
  long count = 0;
  std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> notifications;

  void enter() {
    std::lock_guard lock(mutex);
    ++count;
  }

  void leave() {
    std::lock_guard lock(mutex);
    if (count == 0) {
      std::fprintf(stderr, "FATAL: DispatchGroup::leave without a matching enter\n");
      std::fflush(stderr);
      std::abort();
    }
    if (--count > 0) return;
    // Posted before waiters wake, so a notify is queued by the time wait() returns.
    // (Posting only takes the queue's own lock; nothing calls back into the group.)
    for (auto& [queue, work] : notifications) queue->async(std::move(work));
    notifications.clear();
    idle.notify_all();
  }
};

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() { state_->enter(); }

void DispatchGroup::leave() { state_->leave(); }

void DispatchGroup::notify(DispatchQueuePtr queue, std::function<void()> work) {
  if (!queue) queue = DispatchQueue::main();
  {
    std::lock_guard lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(std::move(queue), std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

bool DispatchGroup::wait(std::chrono::duration<double> timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->idle.wait_for(lock, timeout, [this] { return state_->count == 0; });
}

void DispatchGroup::async(DispatchQueuePtr queue, std::function<void()> work) {
  if (!queue) queue = DispatchQueue::main();
  state_->enter();
  // The work holds the state, not the group: it may outlive the group object.
  queue->async([state = state_, work = std::move(work)] {
    struct Leave {
      State& s;
      ~Leave() { s.leave(); }
    } leave{*state};
    work();
  });
}

}  // namespace platform
