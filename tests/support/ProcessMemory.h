#pragma once
// This process's resident memory, from /proc/self: how much it holds now (VmRSS) and the most it
// has held (VmHWM). The peak can be reset to what it holds now, so the peak of one piece of
// work is measured from a clean start; run such work in a process of its own (ChildRun.h), so
// that no other test's memory, nor a test server's copies of what it serves, are counted.
//
//   const auto start = testsupport::PeakMemory::start();
//   ... the work ...
//   std::size_t grown = start.growthBytes();  // the peak while it ran, above where it started
#include <cstddef>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

class PeakMemory {
 public:
  // Resets the peak to what is resident now and remembers that.
  static PeakMemory start() {
    std::ofstream("/proc/self/clear_refs") << "5";  // "5": reset the peak (since Linux 4.0)
    PeakMemory memory;
    memory.startBytes_ = field("VmRSS:").value_or(0);
    return memory;
  }
  // The peak since start(), above what was resident then.
  std::size_t growthBytes() const {
    const std::size_t peak = field("VmHWM:").value_or(0);
    return peak > startBytes_ ? peak - startBytes_ : 0;
  }
  std::size_t startBytes() const { return startBytes_; }

  // A field of /proc/self/status, in bytes.
  static std::optional<std::size_t> field(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(name, 0) != 0) continue;
      std::istringstream value(line.substr(name.size()));
      std::size_t kilobytes = 0;
      if (value >> kilobytes) return kilobytes * 1024;
    }
    return std::nullopt;
  }

 private:
  std::size_t startBytes_ = 0;
};

}  // namespace testsupport
