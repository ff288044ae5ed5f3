#pragma once
// Free key/value pairs the host wants sent with click reports; the entry under "clickId" is the
// offer wall's click id. Created and changed by the host; the kit only reads it (click reports on
// the calling thread, screens and native views on the main thread). Accessors are safe from any
// thread and hand out copies.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "velantrix/VelantrixAdOptions.h"

namespace velantrix {

class VelantrixServerParameter : public VelantrixAdOptions {
 public:
  using Parameters = std::map<std::string, std::string>;

  VelantrixServerParameter() = default;

  // Absent by default; an absent map adds nothing to a click report.
  std::optional<Parameters> parameters() const {
    std::lock_guard lock(mutex_);
    return parameters_;
  }
  void setParameters(std::optional<Parameters> value) {
    std::lock_guard lock(mutex_);
    parameters_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Parameters> parameters_;
};

}  // namespace velantrix
