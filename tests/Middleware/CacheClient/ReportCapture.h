#pragma once
// Records every message that reaches the kit's error reporter while it lives. Thread-safe.
#include <mutex>
#include <string>
#include <vector>

#include "VelantrixInternal.h"

namespace velantrix {

class ReportCapture {
 public:
  ReportCapture() {
    internal::setErrorReportObserverForTesting([this](const std::string& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    });
  }
  ~ReportCapture() { internal::setErrorReportObserverForTesting(nullptr); }
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace velantrix
