// File batches through CacheClient::precacheFiles against `curl --parallel --parallel-max 50` of
// the same URLs, in the same run, both writing the files to disk. The files come from
// bench_file_server, a process of its own, so serving them costs the measured process nothing.
// Measured by hand: bench_file_batch. VELANTRIX_BENCH_ROUNDS (3) rounds per side; the best of each
// is compared. It prints the ratio kit / curl (the aim is at most 1.15) and the peak resident
// memory each batch added to this process (the aim: independent of the number of files).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Middleware/CacheClient.h"
#include "Middleware/FileDownloader.h"
#include "Model/File.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"

#include "FileServerProcess.h"

extern char** environ;

namespace velantrix {
namespace {

using bench::FileServer;
using bench::startFileServer;
using bench::stopFileServer;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Files = std::vector<std::shared_ptr<File>>;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


// This process's resident memory now and at its peak since the last reset, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
// Resets the peak to the current size (Linux: "5" into clear_refs). False where that is refused.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

struct Measured {
  double seconds = std::numeric_limits<double>::infinity();
  long peakKiB = 0;  // peak resident memory the run added (kit: this process; curl: its own peak)
};

// curl writing every URL to a file in folder, 50 at a time.
Measured runCurl(const std::vector<std::string>& urls, const std::string& caPath, const std::string& folder) {
  std::vector<std::string> arguments = {"curl", "--silent", "--show-error", "--fail", "--cacert", caPath,
                                        "--parallel", "--parallel-max", "50"};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    arguments.insert(arguments.end(), {"--output", folder + "/" + std::to_string(i), urls[i]});
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Measured run;
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return Measured{-1, 0};
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.seconds = secondsSince(start);
  run.peakKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.seconds = -1;
  return run;
}

Measured runKit(const std::vector<std::string>& urls, const std::string& caches) {
  auto cache = CacheClient::make(caches);
  resetPeak();
  const long before = statusKiB("VmRSS:");
  testsupport::TestFuture<bool, const Files&> done;
  const auto start = Clock::now();
  cache->precacheFiles("bench", urls, "", std::make_shared<FileDownloader>(), done.callback());
  if (!done.wait(std::chrono::minutes(5)) || !done.get<0>()) return Measured{-1, 0};
  Measured run;
  run.seconds = secondsSince(start);
  run.peakKiB = statusKiB("VmHWM:") - before;
  return run;
}

// The URL session alone: every URL as a download task at once, each file moved into folder.
double runSessionAlone(const std::vector<std::string>& urls, const std::string& folder) {
  auto left = std::make_shared<std::atomic<std::size_t>>(urls.size());
  auto failed = std::make_shared<std::atomic<bool>>(false);
  testsupport::TestFuture<> done;
  auto callback = done.callback();
  const auto start = Clock::now();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    platform::URLRequest request(urls[i]);
    request.maxBodyBytes = platform::Settings::get().creativeBodyCapBytes;
    const std::string target = folder + "/" + std::to_string(i);
    platform::URLSession::shared()
        ->downloadTask(request, folder,
                       [=](std::optional<std::string> location, std::optional<platform::HTTPURLResponse>,
                           platform::ErrorPtr error) {
                         if (error || !location || std::rename(location->c_str(), target.c_str()) != 0) *failed = true;
                         if (--*left == 0) callback();
                       })
        ->resume();
  }
  if (!done.wait(std::chrono::minutes(5)) || *failed) return -1;
  return secondsSince(start);
}

class FileBatchBench : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (server_) stopFileServer(*server_);
    server_.reset();
  }

  void SetUp() override {
    if (!server_) server_ = startFileServer();
    ASSERT_TRUE(server_) << "bench_file_server did not start";
    auto settings = platform::Settings::get();
    settings.caBundlePath = server_->caPath;
    platform::Settings::set(settings);
    if (const char* rounds = std::getenv("VELANTRIX_BENCH_ROUNDS")) rounds_ = std::max(1, std::atoi(rounds));
  }

  void compare(const char* what, const std::string& prefix, int count) {
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) urls.push_back(server_->baseURL + "/" + prefix + std::to_string(i) + ".bin");
    Measured kit;
    Measured curl;
    double alone = std::numeric_limits<double>::infinity();
    {
      // Untimed: the first batch of the process also pays for threads and TLS set-up.
      const std::string caches = testsupport::makeTempDir("warm");
      ASSERT_GE(runKit(urls, caches).seconds, 0);
      fs::remove_all(caches);
    }
    for (int round = 0; round < rounds_; ++round) {
      const std::string caches = testsupport::makeTempDir("kit");
      const Measured ours = runKit(urls, caches);
      ASSERT_GE(ours.seconds, 0) << "a file of the batch failed";
      fs::remove_all(caches);
      const std::string folder = testsupport::makeTempDir("curl");
      const Measured theirs = runCurl(urls, server_->caPath, folder);
      ASSERT_GE(theirs.seconds, 0) << "curl failed";
      fs::remove_all(folder);
      const std::string sessionFolder = testsupport::makeTempDir("session");
      const double sessionSeconds = runSessionAlone(urls, sessionFolder);
      ASSERT_GE(sessionSeconds, 0) << "a download of the session failed";
      fs::remove_all(sessionFolder);
      alone = std::min(alone, sessionSeconds);
      if (ours.seconds < kit.seconds) kit.seconds = ours.seconds;
      kit.peakKiB = std::max(kit.peakKiB, ours.peakKiB);
      if (theirs.seconds < curl.seconds) curl = theirs;
    }
    std::printf("%-14s kit %7.3f s  curl %7.3f s  ratio %.2f  (URL session alone %7.3f s, ratio %.2f)  "
                "peak RSS added: kit %6ld KiB, curl process %6ld KiB\n",
                what, kit.seconds, curl.seconds, kit.seconds / curl.seconds, alone, alone / curl.seconds, kit.peakKiB,
                curl.peakKiB);
    std::fflush(stdout);
  }

  static inline std::unique_ptr<FileServer> server_;
  int rounds_ = 3;
};

TEST_F(FileBatchBench, Small) { compare("200 x 20 KiB", "20k-", 200); }
TEST_F(FileBatchBench, Large) { compare("64 x 1 MiB", "1m-", 64); }
// The same 1 MiB files, fewer of them: the peak should not follow the count.
TEST_F(FileBatchBench, LargeFew) { compare("16 x 1 MiB", "1m-", 16); }

}  // namespace
}  // namespace velantrix
