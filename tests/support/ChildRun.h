#pragma once
// Runs the current test again in a child process: the same test program with only this test.
// What the test does there cannot reach this process or the next tests: a process-wide limit,
// a file system mounted over one of its folders, a peak of memory measured from a fresh start.
//
//   TEST_P(Suite, OnAFaultyDisk) {
//     ... set up, in the parent and again in the child ...
//     if (!testsupport::onFaultyDisk(GetParam(), cacheFolder, 64 * 1024)) return;  // the parent
//     ... the child: writes below cacheFolder now fail ...
//   }
//
// In the parent the call runs the child, waits for it (bounded) and answers false: the child's
// failures become this test's failures, with its output, and a skip in the child skips this
// test. In the child the call answers true (after putting the fault in place). Only one such
// call per test.
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Whether this process is such a child.
bool isChildRun();

// Runs the test in a child process with these environment variables set (parent: false;
// `output`, when given, receives what the child wrote), or answers true in the child.
bool inChildProcess(const std::vector<std::pair<std::string, std::string>>& environment = {},
                    std::string* output = nullptr);

// A disk on which writes fail, for root too (chmod does not stop root), made only inside the child:
enum class DiskFault {
  // RLIMIT_FSIZE at `bytes`, SIGXFSZ ignored: a write that would make any file of the process
  // larger fails with EFBIG ("File too large"). Needs no privilege.
  FileSizeLimit,
  // A tmpfs of `bytes` mounted over the folder: writes fail with ENOSPC ("No space left on
  // device") once it is full.
  Full,
  // The folder bind-mounted read-only over itself: every write below it fails with EROFS
  // ("Read-only file system"), also what it held before.
  ReadOnly,
};
const char* name(DiskFault fault);
inline void PrintTo(DiskFault fault, std::ostream* os) { *os << name(fault); }

// Full and ReadOnly need a mount namespace of their own: the child runs under unshare(1)
// (as root, or as root of a new user namespace otherwise), so its mounts end with it and
// nobody else sees them. Where the system allows neither, the test is skipped, saying why.
// The folder must exist in the child when the call is made; the fault stays until the child
// ends (a mount is undone first, so the test folders can be removed).
bool onFaultyDisk(DiskFault fault, const std::string& folder, std::size_t bytes = 0);

}  // namespace testsupport
