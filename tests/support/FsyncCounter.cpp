#include "support/FsyncCounter.h"

#include <dlfcn.h>

#include <atomic>

namespace {
std::atomic<std::size_t> calls{0};
}  // namespace

extern "C" int fsync(int fd) {
  // The next definition after this program's: the C library's (or a sanitizer's wrapper of it).
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  calls.fetch_add(1);
  return real ? real(fd) : 0;
}

namespace testsupport {

std::size_t fsyncCalls() { return calls.load(); }

}  // namespace testsupport
