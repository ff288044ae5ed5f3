/*
 * Starts a program with its two output streams redirected to files, polls for its exit until the
 * limit passes, then turns the wait status into a failure text and reads the files back. Because
 * the output goes to files, the child cannot block on a full pipe while this side does nothing but
 * poll.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/ArgumentVector.h"
#include "support/TestEnvironment.h"

extern char** environ;

namespace testsupport {

namespace {

// A file that cannot be opened yields an empty string, not an error.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ChildResult runChildProcess(const std::vector<std::string>& arguments, std::chrono::seconds limit) {
  ChildResult result;
  const std::string folder = makeTempDir("child");
  const std::string outPath = folder + "/stdout";
  const std::string errPath = folder + "/stderr";
  std::vector<std::string> copies = arguments;
  // argv points into copies, so copies must stay unchanged until the spawn is done.
  std::vector<char*> argv = testsupport::nullTerminated(copies);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // With no arguments argv[0] is the terminating null, and EINVAL leads into the start-failure
  // path below. posix_spawn does not search PATH, so argv[0] has to be a path.
  const int spawned = argv[0] ? posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) : EINVAL;
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    result.failure = "could not be started";
    return result;
  }

  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    // WNOHANG makes waitpid return 0 while the child still runs, which falls through to the limit
    // check.
    if (ended == pid) break;
    if (ended < 0) {
      result.failure = "waitpid failed";
      return result;
    }
    if (std::chrono::steady_clock::now() - started > limit) {
      kill(pid, SIGKILL);
      // This blocking wait reaps the killed child, so no zombie remains.
      waitpid(pid, &status, 0);
      result.failure = "hung: killed after " + std::to_string(limit.count()) + " s";
      break;
    }
    // Polling a child process: there is no clock of ours to advance.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a time-out the status would only report signal 9, so the text already set takes
  // precedence.
  if (result.failure.empty()) {
    if (WIFSIGNALED(status)) result.failure = "died of signal " + std::to_string(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0) result.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  if (!result.failure.empty()) result.failure += "\n" + readWhole(errPath);
  result.standardOutput = readWhole(outPath);
  return result;
}

}  // namespace testsupport
