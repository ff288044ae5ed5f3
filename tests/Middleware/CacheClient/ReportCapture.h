#pragma once
// Records every message that reaches the kit's error reporter while it lives. Thread-safe. A
// report already on its way when the capture ends still lands in live storage (the observer
// holds it).
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VelantrixInternal.h"

namespace velantrix {

class ReportCapture {
 public:
  ReportCapture() {
    internal::setErrorReportObserverForTesting([state = state_](const std::string& message) {
      std::lock_guard lock(state->mutex);
      state->messages.push_back(message);
    });
  }
  ~ReportCapture() { internal::setErrorReportObserverForTesting(nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  void clear() {
    std::lock_guard lock(state_->mutex);
    state_->messages.clear();
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(state_->mutex);
    return state_->messages;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace velantrix
