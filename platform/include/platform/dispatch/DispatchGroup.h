#pragma once
// A dispatch group: enter/leave counting with notify and wait. Thread-safe; reusable once the
// count is back at zero.
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

class DispatchGroup {
 public:
  DispatchGroup();
  ~DispatchGroup();
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter();
  // A leave without an enter aborts (as the OS does).
  void leave();
  // Runs work on queue once the count is zero; at once (posted) when it already is. The work is
  // posted before wait() returns to anyone. A null queue means the main queue.
  void notify(DispatchQueuePtr queue, std::function<void()> work);
  // Waits until the count is zero; false on timeout.
  bool wait(std::chrono::duration<double> timeout);
  // Runs work on queue inside the group (enter now, leave after the work). A null queue means
  // the main queue. The work may outlive the group object.
  void async(DispatchQueuePtr queue, std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
