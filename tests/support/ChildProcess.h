#pragma once
// Runs a helper program as a child process (another app on the same machine), with the test's
// environment, and collects what it printed.
#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ChildResult {
  // Empty when the program ran and exited with status 0; else what went wrong (start failure,
  // signal, exit status or time-out) followed by its standard error.
  std::string failure;
  std::string standardOutput;
};

// Starts arguments[0] with the arguments and waits for it, killing it after `limit`. Its output
// goes through files in a fresh temporary folder.
ChildResult runChildProcess(const std::vector<std::string>& arguments, std::chrono::seconds limit);

}  // namespace testsupport
