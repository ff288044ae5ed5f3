// Single downloads: the URL session against the curl command line on the same URLs, in
// interleaved pairs (BenchHarness.h). Run by hand: bench_network --gtest_filter='CurlComparison*',
// or all of it through scripts/bench. Both sides start cold: the session is a new one per run
// (no kept connection), as curl's process is, and curl's own start-up (process, libraries;
// "curl --version") is taken off its times, so both count from the first connection on.
// A data task keeps its body in memory, so curl keeps its own there too: it writes each body to
// a file of a fresh folder on a tmpfs (/dev/shm), removed after each run, untimed. (Writing to
// /dev/null keeps nothing, and never pays for the memory a body needs.)
// Target: at most 1.05 x curl on every shape.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "BenchFiles.h"
#include "BenchHarness.h"
#include "FileServerProcess.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"

namespace {

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPURLResponse;
using platform::URLRequest;
using platform::URLSession;

constexpr double kTarget = 1.05;
constexpr const char* kMemoryFolder = "/dev/shm";

class CurlComparison : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (server_) bench::stopFileServer(*server_);
    server_.reset();
  }

  void SetUp() override {
    if (!bench::programAvailable("curl")) GTEST_SKIP() << "no curl command line here";
    if (!std::filesystem::is_directory(kMemoryFolder)) GTEST_SKIP() << "no tmpfs at " << kMemoryFolder;
    const auto target = bench::targetOrFileServer(server_);
    ASSERT_TRUE(target) << "bench_file_server did not start";
    baseURL_ = target->baseURL;
    caPath_ = target->caPath;
    auto settings = platform::Settings::get();
    previousCA_ = settings.caBundlePath;
    settings.caBundlePath = caPath_;
    platform::Settings::set(settings);
    curlStartup_ = bench::curlStartup(bench::pairs());
    ASSERT_GE(curlStartup_.seconds, 0) << "curl --version failed";
  }

  void TearDown() override {
    auto settings = platform::Settings::get();
    settings.caBundlePath = previousCA_;
    platform::Settings::set(settings);
  }

  std::string url(const std::string& name) const { return baseURL_ + "/" + name; }

  // Each body goes to its own file in folder.
  std::vector<std::string> curlArguments(const std::vector<std::string>& urls, int parallel,
                                         const std::string& folder) const {
    std::vector<std::string> arguments = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail"};
    arguments.insert(arguments.end(), {"--cacert", caPath_});
    if (parallel > 1) {
      arguments.insert(arguments.end(), {"--parallel", "--parallel-max", std::to_string(parallel)});
    }
    for (std::size_t i = 0; i < urls.size(); ++i) {
      arguments.insert(arguments.end(), {"--output", folder + "/" + std::to_string(i), urls[i]});
    }
    return arguments;
  }

  // Downloads every URL with a new session, `parallel` at a time (a new one starts as one
  // ends, as curl --parallel does, and as a caller would: from the completion).
  static bench::Sample runSession(const std::vector<std::string>& urls, std::size_t expectedBytes, int parallel) {
    struct Shared {
      std::mutex mutex;
      std::condition_variable changed;
      std::size_t next = 0;
      std::size_t finished = 0;
      bool failed = false;
    };
    auto shared = std::make_shared<Shared>();
    auto session = URLSession::make();
    const std::uint64_t cap = platform::Settings::get().creativeBodyCapBytes;
    // Starts the next URL; called with the mutex held.
    std::function<void()> startNext = [&] {
      URLRequest request(urls[shared->next++]);
      request.maxBodyBytes = cap;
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
                       // Only the last one wakes the waiting thread: it is not part of the transfers.
                       if (shared->finished == urls.size()) shared->changed.notify_all();
                     })
          ->resume();
    };
    bench::Sample sample = bench::measure([&] {
      std::unique_lock lock(shared->mutex);
      while (shared->next < urls.size() && shared->next < static_cast<std::size_t>(parallel)) startNext();
      if (!shared->changed.wait_for(lock, std::chrono::minutes(5), [&] { return shared->finished == urls.size(); })) {
        // Late completions would still reach this frame.
        std::fprintf(stderr, "the session's transfers did not end in 5 minutes\n");
        std::abort();
      }
      return !shared->failed;
    });
    session.reset();
    return sample;
  }

  void compare(const char* what, const std::vector<std::string>& urls, std::size_t bytesEach, int parallel) {
    bench::Side kit{"session", [&] { return runSession(urls, bytesEach, parallel); }};
    const std::string folder = std::string(kMemoryFolder) + "/velantrix-bench-curl-" + std::to_string(::getpid());
    bench::Side curl{"curl to tmpfs",
                     [&] {
                       std::filesystem::create_directories(folder);
                       return bench::withoutStartup(bench::runProgram(curlArguments(urls, parallel, folder)),
                                                    curlStartup_);
                     },
                     [&] { std::filesystem::remove_all(folder); }};
    bench::compare(what, kTarget, kit, curl);
  }

  static inline std::unique_ptr<bench::FileServer> server_;
  std::string baseURL_;
  std::string caPath_;
  std::string previousCA_;
  bench::Sample curlStartup_;
};

std::vector<std::string> names(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ".bin");
  return out;
}

TEST_F(CurlComparison, OneFileOf256MiB) {
  compare("single download 1 x 256 MiB", {url("256m.bin")}, std::size_t{256} << 20, 1);
}

TEST_F(CurlComparison, OneFileOf64MiB) {
  compare("single download 1 x 64 MiB", {url("64m.bin")}, std::size_t{64} << 20, 1);
}

TEST_F(CurlComparison, SixtyFourFilesOf1MiBFiveAtATime) {
  std::vector<std::string> urls;
  for (const auto& name : names("1m-", 64)) urls.push_back(url(name));
  compare("single downloads 64 x 1 MiB, 5 at a time", urls, std::size_t{1} << 20, 5);
}

TEST_F(CurlComparison, TwoHundredFilesOf20KiBFiveAtATime) {
  std::vector<std::string> urls;
  for (const auto& name : names("20k-", 200)) urls.push_back(url(name));
  compare("single downloads 200 x 20 KiB, 5 at a time", urls, std::size_t{20} << 10, 5);
}

}  // namespace
