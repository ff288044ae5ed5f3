// File batches through CacheClient::precacheFiles (50 wide) against `curl --parallel
// --parallel-max 50` of the same URLs, both writing the files to disk, in interleaved pairs
// (BenchHarness.h). Run by hand: bench_file_batch, or through scripts/bench. Each kit run uses
// a new URL session (no kept connection or TLS session, as curl's new process has none), and
// curl's start-up is taken off its times. Target: at most 1.0 x curl. It also prints the peak
// resident memory each batch added to this process (it should not follow the number of files).
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BenchHarness.h"
#include "FileServerProcess.h"
#include "Middleware/CacheClient.h"
#include "Middleware/FileDownloader.h"
#include "Model/File.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::shared_ptr<File>>;

constexpr double kTarget = 1.0;

bench::Sample runKit(const std::vector<std::string>& urls, const std::string& caches) {
  auto cache = CacheClient::make(caches);
  auto downloader = std::make_shared<FileDownloader>(platform::URLSession::make());
  bench::resetPeak();
  const long before = bench::statusKiB("VmRSS:");
  bench::Sample sample = bench::measure([&] {
    testsupport::TestFuture<bool, const Files&> done;
    cache->precacheFiles("bench", urls, "", downloader, done.callback());
    return done.wait(std::chrono::minutes(5)) && done.get<0>();
  });
  sample.peakKiB = bench::statusKiB("VmHWM:") - before;
  return sample;
}

std::vector<std::string> curlArguments(const std::vector<std::string>& urls, const std::string& caPath,
                                       const std::string& folder) {
  std::vector<std::string> arguments = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail"};
  arguments.insert(arguments.end(), {"--cacert", caPath, "--parallel", "--parallel-max", "50"});
  for (std::size_t i = 0; i < urls.size(); ++i) {
    arguments.insert(arguments.end(), {"--output", folder + "/" + std::to_string(i), urls[i]});
  }
  return arguments;
}

class FileBatchBench : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    if (server_) bench::stopFileServer(*server_);
    server_.reset();
  }

  void SetUp() override {
    if (!bench::programAvailable("curl")) GTEST_SKIP() << "no curl command line here";
    const auto target = bench::targetOrFileServer(server_);
    ASSERT_TRUE(target) << "bench_file_server did not start";
    baseURL_ = target->baseURL;
    caPath_ = target->caPath;
    auto settings = platform::Settings::get();
    settings.caBundlePath = caPath_;
    platform::Settings::set(settings);
    startup_ = bench::curlStartup(bench::pairs());
    ASSERT_GE(startup_.seconds, 0) << "curl --version failed";
  }

  void compare(const std::string& what, const std::string& prefix, int count, double target) {
    std::vector<std::string> urls;
    for (int i = 0; i < count; ++i) urls.push_back(baseURL_ + "/" + prefix + std::to_string(i) + ".bin");
    const std::string kitCaches = testsupport::makeTempDir("kit");
    const std::string curlFolder = testsupport::makeTempDir("curl");
    // Untimed: the first batch of the process also pays for threads and the like.
    ASSERT_GE(runKit(urls, kitCaches).seconds, 0) << "a file of the batch failed";
    bench::Side kit{"kit", [&] { return runKit(urls, kitCaches); }, [&] { fs::remove_all(kitCaches); }};
    bench::Side curl{"curl --parallel-max 50",
                     [&] {
                       fs::create_directories(curlFolder);
                       return bench::withoutStartup(bench::runProgram(curlArguments(urls, caPath_, curlFolder)),
                                                    startup_);
                     },
                     [&] { fs::remove_all(curlFolder); }};
    bench::compare(what, target, kit, curl);
  }

  static inline std::unique_ptr<bench::FileServer> server_;
  std::string baseURL_;
  std::string caPath_;
  bench::Sample startup_;
};

TEST_F(FileBatchBench, Small) { compare("file batch 200 x 20 KiB, 50 wide", "20k-", 200, kTarget); }
TEST_F(FileBatchBench, Large) { compare("file batch 64 x 1 MiB, 50 wide", "1m-", 64, kTarget); }
// The same 1 MiB files, fewer of them: the peak should not follow the count.
TEST_F(FileBatchBench, LargeFew) { compare("file batch 16 x 1 MiB, 50 wide", "1m-", 16, 0); }

}  // namespace
}  // namespace velantrix
