/*
 * Delivers named notifications to registered observers, in the posting thread or on the queue an
 * observer asked for. Registration stores a shared record under a growing id and returns a token
 * holding the action that takes it out again. A post copies the matching records under the lock
 * and calls the handlers after releasing it, so a handler may itself post, add or remove.
 */
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

struct NotificationCenter::State {
  struct Observer {
    std::string name;
    const void* sender = nullptr;
    Handler handler;
    DispatchQueuePtr queue;
    // Atomic because post() and queued deliveries read it without the mutex.
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const {
      return (name.empty() || name == n.name) && (sender == nullptr || sender == n.sender);
    }
  };

  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<Observer>> observers;  // ids grow: adding order
  std::uint64_t nextId = 0;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter* center = new NotificationCenter();  // tokens may outlive statics
  return *center;
}

ObserverToken NotificationCenter::addObserver(std::string name, const void* sender, Handler handler,
                                              DispatchQueuePtr queue) {
  auto observer = std::make_shared<State::Observer>();
  observer->name = std::move(name);
  observer->sender = sender;
  observer->handler = std::move(handler);
  observer->queue = std::move(queue);
  std::uint64_t id;
  {
    std::lock_guard lock(state_->mutex);
    id = state_->nextId++;
    state_->observers.emplace(id, observer);
  }
  // Weak references, so the token keeps neither the center's state nor the handler alive and its
  // action may run after both are gone.
  std::weak_ptr<State> weak = state_;
  std::weak_ptr<State::Observer> weakObserver = observer;
  return ObserverToken([weak, weakObserver, id] {
    // Set before the record leaves the map, so that a post which has already copied the record
    // skips it.
    if (auto o = weakObserver.lock()) o->removed.store(true);
    auto state = weak.lock();
    if (!state) return;
    // Declared before the lock and so destroyed after it: destructors of captured objects can call
    // this center without a deadlock.
    std::shared_ptr<State::Observer> dropped;  // its handler dies outside the lock
    std::lock_guard lock(state->mutex);
    auto it = state->observers.find(id);
    if (it != state->observers.end()) {
      dropped = std::move(it->second);
      state->observers.erase(it);
    }
  });
}

void NotificationCenter::post(std::string name, const void* sender, Notification::UserInfo userInfo) {
  post(Notification{std::move(name), sender, std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<State::Observer>> snapshot;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, observer] : state_->observers) {
      if (observer->matches(notification)) snapshot.push_back(observer);
    }
  }
  std::shared_ptr<const Notification> shared;  // one copy for every queued delivery
  for (auto& observer : snapshot) {
    // A handler called earlier in this loop may have removed this observer.
    if (observer->removed.load()) continue;
    if (!observer->queue) {
      observer->handler(notification);
      continue;
    }
    if (!shared) shared = std::make_shared<const Notification>(notification);
    observer->queue->async([observer, shared] {
      if (!observer->removed.load()) observer->handler(*shared);
    });
  }
}

}  // namespace platform
