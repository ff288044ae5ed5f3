#pragma once
// Named notifications between parts of a program, the OS's notification center.
// Thread-safe: post and add/remove observers from any thread.
#include <any>
#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ObserverToken.h"

namespace platform {

struct Notification {
  using UserInfo = std::map<std::string, std::any>;

  std::string name;
  // The object the notification is about, compared by identity only; never dereferenced.
  const void* sender = nullptr;
  UserInfo userInfo;
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification& notification)>;

  NotificationCenter();
  ~NotificationCenter();
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide center. Never destroyed.
  static NotificationCenter& defaultCenter();

  // Observes notifications named name (an empty name: every notification) from sender (null:
  // from any sender). Without a queue the handler runs on the posting thread, inside post();
  // with one it runs there later, as posted work. The token owns the registration: destroying
  // it removes the observer, and no call starts after that (one already running on another
  // thread may finish). Handlers may add and remove observers and post.
  [[nodiscard]] ObserverToken addObserver(std::string name, const void* sender, Handler handler,
                                          DispatchQueuePtr queue = nullptr);

  // Delivers to the observers registered when post() starts, in the order they were added.
  void post(std::string name, const void* sender = nullptr, Notification::UserInfo userInfo = {});
  void post(const Notification& notification);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
