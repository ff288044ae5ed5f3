#pragma once
// A dispatch group: enter/leave counting with notify and wait. Thread-safe.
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
  // Runs work on queue once the count is zero; at once (posted) when it already is.
  void notify(DispatchQueuePtr queue, std::function<void()> work);
  // Waits until the count is zero; false on timeout.
  bool wait(std::chrono::duration<double> timeout);
  // Runs work on queue inside the group.
  void async(DispatchQueuePtr queue, std::function<void()> work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
