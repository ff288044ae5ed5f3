// A process that ends while the shared session has requests in flight ends cleanly: no crash,
// no hang, whatever its transfers are doing at that moment. The helper program is a host that
// returns from main with 40 downloads running (see tests/helpers).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ArgumentVector.h"
#include "support/TestCertificates.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

extern char** environ;

namespace {

using testsupport::Answer;
using testsupport::TestServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct HelperRun {
  int number = 0;
  pid_t pid = -1;
  std::string errorPath;
  Clock::time_point started;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts one helper; its standard error goes to errorPath.
HelperRun startHelper(int number, const std::string& baseURL, const std::string& folder) {
  HelperRun run;
  run.number = number;
  run.errorPath = folder + "/run-" + std::to_string(number) + ".err";
  std::vector<std::string> arguments = {VELANTRIX_EXIT_HELPER, baseURL, testsupport::testCertificates().caPath,
                                        std::to_string(number), folder};
  std::vector<char*> argv = testsupport::nullTerminated(arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  run.started = Clock::now();
  if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Waits for the helper, at most until the deadline (then kills it). Empty when it ended cleanly.
std::string finish(const HelperRun& run, std::chrono::seconds limit) {
  if (run.pid < 0) return "could not be started";
  int status = 0;
  for (;;) {
    const pid_t ended = waitpid(run.pid, &status, WNOHANG);
    if (ended == run.pid) break;
    if (ended < 0) return "waitpid failed";
    if (Clock::now() - run.started > limit) {
      kill(run.pid, SIGKILL);
      waitpid(run.pid, &status, 0);
      return "hung: killed after " + std::to_string(limit.count()) + " s\n" + readFile(run.errorPath);
    }
    std::this_thread::sleep_for(5ms);  // polling a child process; no clock to advance here
  }
  if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status)) + "\n" + readFile(run.errorPath);
  if (WEXITSTATUS(status) != 0) {
    return "exit status " + std::to_string(WEXITSTATUS(status)) + "\n" + readFile(run.errorPath);
  }
  return {};
}

TEST(URLSessionExitTest, AHostReturningFromMainWithRequestsInFlightAlwaysExitsCleanly) {
  constexpr int kRuns = 60;
  constexpr int kAtOnce = 4;
  // Each helper holds 40 connections; the server keeps a thread per connection.
  TestServer server(TestServer::Options{TestServer::Identity::Trusted, kAtOnce * 40 + 16});
  server.on("GET", "/exit/stream", Answer::bytes(std::string(std::size_t{4} << 20, 's')));
  server.on("GET", "/exit/drip", Answer::bytes(std::string(std::size_t{64} << 10, 'd')).dripped(1024, 5ms));
  server.on("GET", "/exit/late", Answer::bytes("late").delayed(100ms));
  server.on("GET", "/exit/small", Answer::bytes("small"));
  const std::string folder = testsupport::makeTempDir("exit-runs");

  std::vector<std::string> failures;
  for (int first = 0; first < kRuns; first += kAtOnce) {
    std::vector<HelperRun> runs;
    for (int number = first; number < first + kAtOnce && number < kRuns; ++number) {
      runs.push_back(startHelper(number, server.baseURL(), folder));
    }
    for (const HelperRun& run : runs) {
      if (std::string failure = finish(run, 30s); !failure.empty()) {
        failures.push_back("run " + std::to_string(run.number) + ": " + failure);
      }
    }
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << kRuns << " runs did not end cleanly; the first:\n"
                                << (failures.empty() ? "" : failures.front());
}

}  // namespace
