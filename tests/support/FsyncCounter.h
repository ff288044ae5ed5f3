#pragma once
// Counts the fsync() calls of the test program. A program that uses this defines fsync itself
// (FsyncCounter.cpp), ahead of the C library's, so every call the kit and the platform make
// lands here first and is passed on to the real one.
#include <cstddef>

namespace testsupport {

// fsync() calls so far, of every thread.
std::size_t fsyncCalls();

}  // namespace testsupport
