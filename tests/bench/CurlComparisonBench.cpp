// The URL session against the curl command line on the same URLs, in the same run.
// Run by hand: bench_network --gtest_filter='CurlComparison*'. It prints, per case, the best of
// VELANTRIX_BENCH_ROUNDS (5) rounds for each side and the ratio session / curl (lower is better;
// the aim is at most 1.15). curl's own start-up (process, library and CA load) is measured on an
// empty file and taken off its times, so both sides count the transfers alone.
//
// By default the files come from the test server core in a process of its own
// (bench_file_server). To compare against another server (nginx, say), set
// VELANTRIX_BENCH_BASE_URL to its https base URL and VELANTRIX_BENCH_CA to the CA file that
// signed it; the server must hold the files of BenchFiles.h under that base.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "BenchFiles.h"

#include "FileServerProcess.h"

extern char** environ;

namespace {

using bench::FileServer;
using bench::startFileServer;
using bench::stopFileServer;

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPURLResponse;
using platform::URLRequest;
using platform::URLSession;
using Clock = std::chrono::steady_clock;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


// What one side spent on a run: wall time, CPU time (user and system) and minor page faults.
struct Cost {
  double seconds = -1;  // negative: the run failed
  double cpuSeconds = 0;
  long faults = 0;
};

double cpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

rusage ownUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage;
}

// Runs curl with the arguments, its standard output thrown away.
Cost runCurl(const std::vector<std::string>& arguments) {
  std::vector<std::string> copies = arguments;
  copies.insert(copies.begin(), "curl");
  std::vector<char*> argv;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto begun = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Cost cost;
  if (spawned != 0) return cost;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return cost;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) cost.seconds = secondsSince(begun);
  cost.cpuSeconds = cpuSeconds(usage);
  cost.faults = usage.ru_minflt;
  return cost;
}

bool curlAvailable() { return runCurl({"--version"}).seconds >= 0; }

class CurlComparison : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (server_) stopFileServer(*server_);
    server_.reset();
  }

  void SetUp() override {
    if (!curlAvailable()) GTEST_SKIP() << "no curl command line here";
    baseURL_ = environment("VELANTRIX_BENCH_BASE_URL");
    std::string ca = environment("VELANTRIX_BENCH_CA");
    if (baseURL_.empty()) {
      if (!server_) server_ = startFileServer();
      ASSERT_TRUE(server_) << "bench_file_server did not start";
      baseURL_ = server_->baseURL;
      ca = server_->caPath;
    }
    auto settings = platform::Settings::get();
    previousCA_ = settings.caBundlePath;
    settings.caBundlePath = ca;
    platform::Settings::set(settings);
    caPath_ = ca;
    if (const std::string rounds = environment("VELANTRIX_BENCH_ROUNDS"); !rounds.empty()) {
      rounds_ = std::max(1, std::atoi(rounds.c_str()));
    }
    curlStartup_.seconds = std::numeric_limits<double>::infinity();
    for (int round = 0; round < rounds_; ++round) {
      const Cost startup = runCurl(curlArguments({url("empty.bin")}, 1));
      ASSERT_GE(startup.seconds, 0) << "curl failed on " << url("empty.bin");
      if (startup.seconds < curlStartup_.seconds) curlStartup_ = startup;
    }
  }

  void TearDown() override {
    auto settings = platform::Settings::get();
    settings.caBundlePath = previousCA_;
    platform::Settings::set(settings);
  }

  std::string url(const std::string& name) const { return baseURL_ + "/" + name; }

  std::vector<std::string> curlArguments(const std::vector<std::string>& urls, int parallel) const {
    std::vector<std::string> arguments = {"--silent", "--no-progress-meter", "--show-error", "--fail", "--cacert", caPath_};
    if (parallel > 1) {
      arguments.insert(arguments.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    }
    for (const auto& one : urls) arguments.insert(arguments.end(), {"--output", "/dev/null", one});
    return arguments;
  }

  // Downloads every URL with the shared session, `parallel` at a time (a new one starts as one
  // ends, as curl --parallel does).
  Cost runSession(const std::vector<std::string>& urls, std::size_t expectedBytes, int parallel) const {
    struct Shared {
      std::mutex mutex;
      std::condition_variable changed;
      std::size_t next = 0;
      std::size_t finished = 0;
      bool failed = false;
    };
    auto shared = std::make_shared<Shared>();
    auto session = URLSession::shared();
    // Starts the next URL; called with the mutex held.
    std::function<void()> startNext = [&] {
      URLRequest request(urls[shared->next++]);
      request.maxBodyBytes = platform::Settings::get().creativeBodyCapBytes;
      session
          ->dataTask(request,
                     [&, shared](std::optional<Data> body, std::optional<HTTPURLResponse> response, ErrorPtr error) {
                       std::lock_guard lock(shared->mutex);
                       if (error || !body || body->size() != expectedBytes || response->statusCode != 200) {
                         if (!shared->failed && error) std::printf("failure: %s\n", error->debugDescription().c_str());
                         shared->failed = true;
                       }
                       body.reset();  // freed here, as a caller that is done with it would
                       ++shared->finished;
                       if (shared->next < urls.size()) startNext();
                       shared->changed.notify_all();
                     })
          ->resume();
    };
    const rusage before = ownUsage();
    const auto begun = Clock::now();
    {
      std::unique_lock lock(shared->mutex);
      while (shared->next < urls.size() && shared->next < static_cast<std::size_t>(parallel)) startNext();
      if (!shared->changed.wait_for(lock, std::chrono::minutes(5), [&] { return shared->finished == urls.size(); })) {
        // Late completions would still reach this frame.
        std::fprintf(stderr, "the session's transfers did not end in 5 minutes\n");
        std::abort();
      }
    }
    Cost cost;
    const double seconds = secondsSince(begun);
    const rusage after = ownUsage();
    if (!shared->failed) cost.seconds = seconds;
    cost.cpuSeconds = cpuSeconds(after) - cpuSeconds(before);
    cost.faults = after.ru_minflt - before.ru_minflt;
    return cost;
  }

  void compare(const char* what, const std::vector<std::string>& urls, std::size_t bytesEach, int parallel) {
    Cost session{std::numeric_limits<double>::infinity()};
    Cost curl{std::numeric_limits<double>::infinity()};
    for (int round = 0; round < rounds_; ++round) {
      const Cost ours = runSession(urls, bytesEach, parallel);
      ASSERT_GE(ours.seconds, 0) << "a session transfer failed";
      if (ours.seconds < session.seconds) session = ours;
      Cost theirs = runCurl(curlArguments(urls, parallel));
      ASSERT_GE(theirs.seconds, 0) << "curl failed";
      theirs.seconds -= curlStartup_.seconds;
      theirs.cpuSeconds -= curlStartup_.cpuSeconds;
      theirs.faults -= curlStartup_.faults;
      if (theirs.seconds < curl.seconds) curl = theirs;
    }
    const double mebibytes = static_cast<double>(bytesEach * urls.size()) / (1 << 20);
    std::printf(
        "%-24s session %6.3f s %7.1f MiB/s %6ld faults | curl %6.3f s %7.1f MiB/s %6ld faults | ratio %.2f | CPU "
        "ratio %.2f\n",
        what, session.seconds, mebibytes / session.seconds, session.faults, curl.seconds, mebibytes / curl.seconds,
        curl.faults, session.seconds / curl.seconds, session.cpuSeconds / curl.cpuSeconds);
    std::fflush(stdout);
  }

  static inline std::unique_ptr<FileServer> server_;
  std::string baseURL_;
  std::string caPath_;
  std::string previousCA_;
  int rounds_ = 5;
  Cost curlStartup_;  // an empty file: process, library and CA load
};

TEST_F(CurlComparison, OneFileOf256MiB) {
  compare("1 x 256 MiB", {url("256m.bin")}, std::size_t{256} << 20, 1);
}

TEST_F(CurlComparison, OneFileOf64MiB) {
  compare("1 x 64 MiB", {url("64m.bin")}, std::size_t{64} << 20, 1);
}

TEST_F(CurlComparison, SixtyFourFilesOf1MiBFiveAtATime) {
  std::vector<std::string> urls;
  for (int i = 0; i < 64; ++i) {
    urls.push_back(url("1m-" + std::to_string(i) + ".bin"));
  }
  compare("64 x 1 MiB, 5 at a time", urls, std::size_t{1} << 20, 5);
}

}  // namespace
