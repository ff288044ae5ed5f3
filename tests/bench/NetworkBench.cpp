// Throughput of the URL session and the zip extraction against the local test server.
// Run by hand: bench_network [--gtest_filter=...]. Sizes can be changed with the environment:
//   VELANTRIX_BENCH_SMALL_FILES (500), VELANTRIX_BENCH_SMALL_BYTES (8192),
//   VELANTRIX_BENCH_LARGE_MB (128), VELANTRIX_BENCH_ZIP_FILES (400), VELANTRIX_BENCH_ZIP_MB (128).
// It prints what it measured and checks only that every transfer and extraction succeeded.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "platform/zip/Zip.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"
#include "support/ZipTestArchives.h"

namespace {

using platform::Data;
using platform::ErrorPtr;
using platform::HTTPURLResponse;
using platform::URLRequest;
using platform::URLSession;
using Completion = testsupport::TestFuture<std::optional<Data>, std::optional<HTTPURLResponse>, ErrorPtr>;
using Clock = std::chrono::steady_clock;

// Unset and empty variables give the fallback, but text that does not start with a number parses
// as 0, and "12abc" as 12.
std::size_t fromEnvironment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

// Reads the monotonic clock, so a change of the system time during a run cannot distort a result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Bytes that compress about as well as real creatives do (neither zeros nor noise).
std::string creativeBytes(std::size_t size, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so results of different runs compare the same
  // content.
  std::mt19937 random(seed);
  static const char* words[] = {"<div class=\"ad\">", "</div>", "background:url(", ");", "function(){", "}", "0x1f",
                                "var s=", "play", "video", "\n", "  "};
  std::string out;
  // The last piece can overshoot by up to 15 bytes (the longest word has 16), so the spare 32
  // avoid a reallocation at the end.
  out.reserve(size + 32);
  while (out.size() < size) {
    // One draw in four adds a single random byte, the others a word of about 6 bytes on average,
    // so noise makes up roughly 5% of the result.
    if (random() % 4 == 0) {
      out.push_back(static_cast<char>(random() & 0xff));
    } else {
      out += words[random() % (sizeof words / sizeof *words)];
    }
  }
  // Cuts the overshoot: the tests compare the received body with exactly this size.
  out.resize(size);
  return out;
}

// MiB are units of 2^20 bytes: 500 files of 8192 bytes are 4,096,000 bytes, printed as 3.9 MiB; in
// 0.5 s that is 7.8 MiB/s and 1000 items/s.
void report(const char* what, std::size_t items, double bytes, double seconds) {
  std::printf("%-34s %6zu items %10.1f MiB %8.3f s %9.1f MiB/s %9.1f items/s\n", what, items, bytes / (1 << 20), seconds,
              bytes / (1 << 20) / seconds, items / seconds);
  std::fflush(stdout);
}

class NetworkBench : public ::testing::Test {
 protected:
  // Declared before the server, so the trust is in place before the server starts and is undone
  // only after it is gone.
  testsupport::ScopedTestCATrust trust_;
  testsupport::TestServer server_{testsupport::TestServer::Options{testsupport::TestServer::Identity::Trusted, 64}};
};

TEST_F(NetworkBench, ManySmallFiles) {
  const std::size_t count = fromEnvironment("VELANTRIX_BENCH_SMALL_FILES", 500);
  const std::size_t size = fromEnvironment("VELANTRIX_BENCH_SMALL_BYTES", 8192);
  for (std::size_t i = 0; i < count; ++i) {
    server_.host("/files/" + std::to_string(i) + ".png", creativeBytes(size, static_cast<unsigned>(i)), "image/png");
  }
  // All at once, as a cache batch would start them, and then in waves of 5 (the batch width).
  for (std::size_t wave : {count, std::size_t{5}}) {
    const auto begun = Clock::now();
    std::size_t failed = 0;
    // Each wave is a barrier: the next starts only when the slowest transfer of this one has
    // ended. With 12 files and a width of 5 the waves are 5, 5 and 2.
    for (std::size_t first = 0; first < count; first += wave) {
      std::vector<Completion> completions(std::min(wave, count - first));
      for (std::size_t i = 0; i < completions.size(); ++i) {
        URLRequest request(server_.url("/files/" + std::to_string(first + i) + ".png"));
        URLSession::shared()->dataTask(request, completions[i].callback())->resume();
      }
      for (auto& done : completions) {
        // The wait comes first, so the results are read only once they have arrived, and the
        // body's size only when there is a body.
        if (!done.wait(std::chrono::seconds(60)) || done.get<2>() || !done.get<0>() || done.get<0>()->size() != size) {
          // Counts every failure but prints at most the first one's error; a timed-out transfer
          // has no result to read, hence isReady().
          if (failed++ == 0 && done.isReady() && done.get<2>()) {
            std::printf("first failure: %s\n", done.get<2>()->debugDescription().c_str());
          }
        }
      }
    }
    // Not an ASSERT, so the figures are still printed after a failure.
    EXPECT_EQ(failed, 0u);
    report(wave == count ? "small files, all at once" : "small files, 5 at a time", count,
           static_cast<double>(count * size), secondsSince(begun));
  }
}

TEST_F(NetworkBench, OneLargeFile) {
  const std::size_t size = fromEnvironment("VELANTRIX_BENCH_LARGE_MB", 128) << 20;
  server_.host("/files/video.mp4", creativeBytes(size, 7), "video/mp4");
  URLRequest request(server_.url("/files/video.mp4"));
  // The body limit is the settings' creative cap, so a larger VELANTRIX_BENCH_LARGE_MB has to stay
  // within it.
  request.maxBodyBytes = platform::Settings::get().creativeBodyCapBytes;
  const auto begun = Clock::now();
  Completion done;
  URLSession::shared()->dataTask(request, done.callback())->resume();
  // These checks stop the test at the first failure, because the lines after them read the result
  // and the body.
  ASSERT_TRUE(done.wait(std::chrono::seconds(300)));
  ASSERT_FALSE(done.get<2>()) << done.get<2>()->debugDescription();
  ASSERT_EQ(done.get<0>()->size(), size);
  report("one large file", 1, static_cast<double>(size), secondsSince(begun));
}

TEST_F(NetworkBench, ExtractALargeArchive) {
  const std::size_t files = fromEnvironment("VELANTRIX_BENCH_ZIP_FILES", 400);
  const std::size_t total = fromEnvironment("VELANTRIX_BENCH_ZIP_MB", 128) << 20;
  const std::string folder = testsupport::makeTempDir("bench-zip");
  const std::string archive = folder + "/bundle.zip";
  std::vector<testsupport::ZipEntryShape> entries;
  // The division rounds down: 128 MiB over 400 files is 335,544 bytes each, 128 bytes short of the
  // total. They spread over 20 folders.
  for (std::size_t i = 0; i < files; ++i) {
    entries.push_back(testsupport::zipEntry("static/" + std::to_string(i % 20) + "/asset" + std::to_string(i) + ".js",
                                            creativeBytes(total / files, static_cast<unsigned>(i))));
  }
  const auto built = Clock::now();
  testsupport::writeZip(archive, entries);
  // Frees the uncompressed contents, about 128 MiB by default, before the extraction is timed.
  entries.clear();
  report("zip written (test side)", files, static_cast<double>(total), secondsSince(built));
  std::printf("%-34s %10.1f MiB on disk\n", "archive size", std::filesystem::file_size(archive) / double(1 << 20));

  const auto begun = Clock::now();
  // The limits sit just above what the archive holds, 401 for 400 files. Entries go under static/,
  // so extracting next to bundle.zip does not overwrite it.
  ErrorPtr error = platform::Zip::unzipFile(archive, folder, platform::Zip::Limits{files + 1, total + 1});
  ASSERT_FALSE(error) << error->debugDescription();
  report("zip extracted", files, static_cast<double>(total), secondsSince(begun));
}

}  // namespace
