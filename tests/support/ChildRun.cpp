/*
 * Lets one test body run in two roles, told apart by an environment variable that runChild sets.
 * In the parent, inChildProcess and onFaultyDisk go through runChild, which spawns this executable
 * with a filter for the current test, drains its output through a pipe and reaps it; adopt then
 * maps the exit status and gtest's printed lines onto the parent's test. In the child, applyFault
 * sets the limit or mounts, and MountUndoer remembers mounted folders until the test ends. Results
 * travel back as text and an exit status, so the matching depends on the format gtest prints.
 */
#include "support/ChildRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string_view>

#include <gtest/gtest.h>

#include "support/ArgumentVector.h"

extern char** environ;

namespace testsupport {

namespace {

constexpr const char* kChildVariable = "VELANTRIX_TEST_CHILD";
// Below ctest's time-out for the parent, so a child that hangs is ended and reported.
constexpr auto kChildDeadline = std::chrono::seconds(100);

struct ChildOutcome {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  bool ranTheTest = false;
  std::string output;
};

// Must be called while a test is running, since gtest has no current test info otherwise. The
// "Suite.Name" form serves both as the child's filter and as the text searched for in its output.
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// Runs launcher + this program with only the current test; its output and errors come back
// through a pipe (a file could meet the child's own file size limit).
ChildOutcome runChild(const std::vector<std::string>& launcher,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> arguments = launcher;
  // The link is resolved here, in the parent: passed on as it is, a launcher would resolve
  // "/proc/self/exe" to itself.
  arguments.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  arguments.push_back("--gtest_filter=" + currentTestName());
  // Colour codes would sit between the bracketed label and the test name and break the searches in
  // the output.
  arguments.push_back("--gtest_color=no");

  // This environment, without what the child gets anew.
  auto replaced = [&](const char* entry) {
    const std::string_view text(entry);
    // "LANG=C" gives "LANG"; an entry without '=' is compared whole, because find then returns
    // npos.
    const std::string_view name = text.substr(0, text.find('='));
    if (name == kChildVariable) return true;
    for (const auto& extra : environment) {
      if (name == extra.first) return true;
    }
    return false;
  };
  std::vector<std::string> variables;
  // Old entries are dropped rather than just followed by new ones, since getenv would typically
  // find the inherited duplicate first.
  for (char** entry = environ; *entry; ++entry) {
    if (!replaced(*entry)) variables.emplace_back(*entry);
  }
  variables.push_back(std::string(kChildVariable) + "=1");
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);

  // Both vectors must be complete by now: a later push_back could move the strings these pointers
  // refer to.
  std::vector<char*> argv = testsupport::nullTerminated(arguments);
  std::vector<char*> envp = testsupport::nullTerminated(variables);

  ChildOutcome outcome;
  int pipeEnds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 below do
  // not carry the flag and stay open there.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
    outcome.output = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  pid_t pid = -1;
  // The "p" variant searches PATH, which lets a launcher be given as plain "unshare".
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    outcome.output = std::string("could not start ") + argv[0] + ": " + std::strerror(spawned);
    return outcome;
  }

  // Reading while the child runs keeps it from blocking on a full pipe. End of file arrives only
  // when every write end is closed, which is why the parent has already closed its own.
  const auto deadline = std::chrono::steady_clock::now() + kChildDeadline;
  for (;;) {
    // Checked on every round, so a child that prints without pause is still ended in time.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      outcome.output += "\n(the child run was ended after " + std::to_string(kChildDeadline.count()) + " s)\n";
      break;
    }
    pollfd wait{pipeEnds[0], POLLIN, 0};
    // The 50 ms time-out brings the loop back to the deadline check when the child is silent; an
    // interrupted poll is retried the same way.
    if (::poll(&wait, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    if (got > 0) {
      outcome.output.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // the child closed its end: it is ending
    }
  }
  ::close(pipeEnds[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps status -1, which adopt reports as a failure.
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  // Tells a launcher that refused to start the program from a test that ran and failed; the exit
  // status alone cannot.
  outcome.ranTheTest = outcome.output.find("[ RUN      ] " + currentTestName()) != std::string::npos;
  return outcome;
}

// Marks the current test skipped (the caller then ends it).
void skip(const std::string& reason) { GTEST_SKIP() << reason; }

// The child's outcome as this test's: its failures, or its skip.
void adopt(const ChildOutcome& child) {
  std::cout << "---- child run ----\n" << child.output << "---- end of child run ----" << std::endl;
  // gtest also exits with 0 when a test was skipped, so a skip has to be found in the text.
  if (child.status == 0) {
    const std::size_t skipped = child.output.find("[  SKIPPED ] " + currentTestName());
    if (skipped != std::string::npos) {
      // gtest writes "<file>:<line>: Skipped", the message, then the "[  SKIPPED ]" line.
      std::string reason;
      // Searching backwards from the result line finds the nearest marker before it. The marker is
      // 10 characters long: with it at 200 and the result line at 240, the reason is the 30
      // characters from 210.
      const std::size_t marker = child.output.rfind(": Skipped\n", skipped);
      if (marker != std::string::npos) reason = child.output.substr(marker + 10, skipped - marker - 10);
      GTEST_SKIP() << "skipped in the child run: " << reason;
    }
    return;
  }
  ADD_FAILURE() << "the child run failed (exit status " << child.status << "); its output is above";
}

// Undoes the child's mounts when its test ends, so the test folders can be removed.
class MountUndoer : public ::testing::EmptyTestEventListener {
 public:
  static MountUndoer& instance() {
    // Created and registered once, on the first successful mount, so a run without mounts adds no
    // listener.
    static MountUndoer* undoer = [] {
      auto* made = new MountUndoer;
      ::testing::UnitTest::GetInstance()->listeners().Append(made);  // gtest owns it
      return made;
    }();
    return *undoer;
  }
  void add(std::string folder) {
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(mutex_);
    // Newest first, as a later mount may lie on top of an earlier one. MNT_DETACH takes the folder
    // out of the tree even while files in it are still open.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    // Emptied so that the end of a later test does not unmount the same folders again.
    folders_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> folders_;
};

// In the child: puts the fault in place; false (and the test skipped or failed) when it cannot.
bool applyFault(DiskFault fault, const std::string& folder, std::size_t bytes) {
  switch (fault) {
    case DiskFault::FileSizeLimit: {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{};
      ::getrlimit(RLIMIT_FSIZE, &limit);
      // Only the soft limit changes; the hard limit keeps the value just read, since raising it
      // would need privilege.
      limit.rlim_cur = bytes;
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        ADD_FAILURE() << "setrlimit(RLIMIT_FSIZE): " << std::strerror(errno);
        return false;
      }
      return true;
    }
    case DiskFault::Full: {
      const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
      if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        skip("no tmpfs could be mounted over " + folder + ": " + std::strerror(errno));
        return false;
      }
      // Registered after the mount succeeded, so the undoer never unmounts something that was not
      // mounted here.
      MountUndoer::instance().add(folder);
      return true;
    }
    case DiskFault::ReadOnly: {
      if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        skip(std::string("the folder could not be bind-mounted: ") + std::strerror(errno));
        return false;
      }
      // Registered before the remount, so the bind mount is undone even if making it read-only
      // fails.
      MountUndoer::instance().add(folder);
      // A second call is needed because the kernel ignores MS_RDONLY while creating a bind mount;
      // the flag takes effect on a remount.
      if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        skip(std::string("the folder could not be made read-only: ") + std::strerror(errno));
        return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace

bool isChildRun() {
  const char* value = std::getenv(kChildVariable);
  return value && std::strcmp(value, "1") == 0;
}

bool inChildProcess(const std::vector<std::pair<std::string, std::string>>& environment, std::string* output) {
  if (isChildRun()) return true;
  const ChildOutcome child = runChild({}, environment);
  // Filled before the checks, so the caller gets the text even when the test never started.
  if (output) *output = child.output;
  // Without this check a child that matched no test and exited with 0 would count as a pass.
  if (!child.ranTheTest) {
    ADD_FAILURE() << "the child run did not start the test:\n" << child.output;
    return false;
  }
  adopt(child);
  return false;
}

const char* name(DiskFault fault) {
  switch (fault) {
    case DiskFault::FileSizeLimit: return "FileSizeLimit";
    case DiskFault::Full: return "Full";
    case DiskFault::ReadOnly: return "ReadOnly";
  }
  return "?";
}

bool onFaultyDisk(DiskFault fault, const std::string& folder, std::size_t bytes) {
  if (isChildRun()) return applyFault(fault, folder, bytes);
  // The limit belongs to the process itself, so no launcher or namespace is needed.
  if (fault == DiskFault::FileSizeLimit) {
    const ChildOutcome child = runChild({}, {});
    if (!child.ranTheTest) {
      ADD_FAILURE() << "the child run did not start the test:\n" << child.output;
      return false;
    }
    adopt(child);
    return false;
  }
  // A mount namespace of its own: as root directly, else (or where root may not) as root of a
  // new user namespace.
  const std::vector<std::vector<std::string>> launchers = {
      {"unshare", "--mount", "--propagation", "private"},
      {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"}};
  std::string refusals;
  for (const auto& launcher : launchers) {
    // The length identifies the launcher without "--user", which has 4 words and needs root.
    // Adding or removing words there must be matched here.
    if (launcher.size() == 4 && ::geteuid() != 0) continue;
    const ChildOutcome child = runChild(launcher, {});
    // Once the test has started its result is final, even a failure; the next launcher is tried
    // only when this one did not get that far.
    if (child.ranTheTest) {
      adopt(child);
      return false;
    }
    refusals += child.output + "\n";
  }
  skip(std::string("no mount namespace for a ") + name(fault) + " disk here: " + refusals);
  return false;
}

}  // namespace testsupport
