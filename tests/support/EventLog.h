#pragma once
// Events in arrival order, recorded from any thread, for tests that assert sequences.
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The events that start with any of these prefixes, in arrival order.
  std::vector<std::string> startingWith(std::initializer_list<std::string_view> prefixes) const {
    std::vector<std::string> found;
    for (auto& event : events()) {
      for (std::string_view prefix : prefixes) {
        if (std::string_view(event).starts_with(prefix)) {
          found.push_back(std::move(event));
          break;
        }
      }
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace testsupport
