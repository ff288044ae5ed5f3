#pragma once
// Facts about the running process: its environment and the calling thread's call stack
// (the machine name is Device::hardwareMachine()). Thread-safe: every member may be called from any thread.
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ProcessInfo {
 public:
  // The value of an environment variable; absent when it is not set (an empty value is present).
  static std::optional<std::string> environment(const std::string& name);
  // The call-stack symbols of the calling thread, one text per frame, innermost first: the
  // first entry is the caller of this function. Empty when the stack cannot be read.
  static std::vector<std::string> callStackSymbols();
  // The executable's file name (from /proc/self/exe), "" when unknown.
  static std::string processName();
};

}  // namespace platform
