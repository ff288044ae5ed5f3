// Campaign precaching against the local HTTPS test server, and its two local steps, each next to
// a reference: curl fetching the same files 5 at a time, unzip extracting the same archive, and
// one plain pass over the page. Run by hand: bench_precaching [--gtest_filter=...].
// The video campaign runs with a 64 and a 256 MiB video, and reports its peak memory too.
// Sizes from the environment: VELANTRIX_BENCH_PLAYABLE_ENTRIES
// (2000), VELANTRIX_BENCH_PAGE_KB (1024), VELANTRIX_BENCH_PAGE_ASSETS (500).
// It prints the times and their ratio (kit / reference) and checks only that everything worked.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Middleware/CacheClient.h"
#include "Middleware/CampaignController.h"
#include "Middleware/EndCardRewriter.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Settings.h"
#include "platform/zip/Zip.h"
#include "support/ChildRun.h"
#include "support/CreativeFixtures.h"
#include "support/ProcessMemory.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"
#include "support/ZipTestArchives.h"

extern char** environ;

namespace velantrix {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Done = testsupport::TestFuture<bool, std::shared_ptr<const platform::Error>>;

std::size_t fromEnvironment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// The best of a few runs: the machine is shared, and the best run shows what the code costs.
template <typename Run>
double best(int runs, Run&& run) {
  double fastest = 1e9;
  for (int i = 0; i < runs; ++i) fastest = std::min(fastest, run(i));
  return fastest;
}

void report(const char* what, double kit, const char* referenceName, double reference) {
  std::printf("%-44s kit %9.4f s   %-22s %9.4f s   ratio %5.2f\n", what, kit, referenceName, reference,
              kit / reference);
  std::fflush(stdout);
}

std::string shellQuoted(const std::string& text) { return "'" + text + "'"; }

class PrecachingBench : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetFacadeForTesting();
    platform::SettingsValues settings;
    settings.caBundlePath = platform::Settings::get().caBundlePath;
    settings.adServerBaseURL = server.baseURL();
    platform::Settings::set(settings);
    client = internal::sharedClient();
  }
  void TearDown() override { internal::resetFacadeForTesting(); }

  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server{testsupport::TestServer::Options{testsupport::TestServer::Identity::Trusted, 64}};
  std::shared_ptr<Client> client;
};

// ---- A video campaign versus curl --------------------------------------------------------------
// The video with its end card (page, image, 20 assets), once with a 64 MiB and once with a
// 256 MiB video; each size is a test of its own:
//   bench_precaching --gtest_filter='Sizes/VideoCampaignBench.*/64MiB'
// The kit runs in a child process (support/ChildRun.h), so its peak memory is its own: the test
// server, which holds the files, stays in this process. Time: the best of 3 runs from the call
// to the completion. Memory: the most the precache added to the child's peak (VmHWM), and the
// child's whole peak; curl's is its own whole peak (ru_maxrss).

struct KitRun {
  double seconds = 1e9;
  double growthMiB = 0;  // the most one run added to the peak
  double peakMiB = 0;    // the child process's whole peak
};

// The "kit-run" lines the child prints.
KitRun kitRuns(const std::string& output) {
  KitRun best;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    double seconds = 0, growth = 0, peak = 0;
    if (std::sscanf(line.c_str(), "kit-run %lf %lf %lf", &seconds, &growth, &peak) != 3) continue;
    best.seconds = std::min(best.seconds, seconds);
    best.growthMiB = std::max(best.growthMiB, growth);
    best.peakMiB = std::max(best.peakMiB, peak);
  }
  return best;
}

struct CurlRun {
  double seconds = -1;
  double peakMiB = 0;
};

CurlRun runCurl(const std::vector<std::string>& urls, const std::string& folder) {
  std::vector<std::string> arguments = {"curl",       "--silent",       "--show-error", "--fail",
                                        "--parallel", "--parallel-max", "5",            "--cacert",
                                        platform::Settings::get().caBundlePath};
  for (std::size_t i = 0; i < urls.size(); ++i) {
    arguments.insert(arguments.end(), {"-o", folder + "/" + std::to_string(i), urls[i]});
  }
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  CurlRun run;
  const auto begun = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return run;
  // Its peak is read from its own memory map while it runs: ru_maxrss would also count this
  // process's, which it started from.
  const std::string status = "/proc/" + std::to_string(pid) + "/status";
  long peakKiB = 0;
  int exit = 0;
  while (waitpid(pid, &exit, WNOHANG) == 0) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) peakKiB = std::max(peakKiB, std::atol(line.c_str() + 6));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!WIFEXITED(exit) || WEXITSTATUS(exit) != 0) return run;
  run.seconds = secondsSince(begun);
  run.peakMiB = static_cast<double>(peakKiB) / 1024;
  return run;
}

class VideoCampaignBench : public PrecachingBench, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(VideoCampaignBench, VersusCurl) {
  const std::size_t videoBytes = GetParam() << 20;
  if (testsupport::isChildRun()) {
    // The campaign's files are on the parent's server.
    platform::SettingsValues settings = platform::Settings::get();
    settings.caBundlePath = std::getenv("VELANTRIX_BENCH_CA");
    platform::Settings::set(settings);
    const platform::Json json = platform::Json::parse(std::getenv("VELANTRIX_BENCH_CAMPAIGN"));
    const auto queue = platform::DispatchQueue::makeSerial("bench");
    for (int run = 0; run < 3; ++run) {
      platform::Json campaignJSON = json;
      campaignJSON["hash"] = "bench-" + std::to_string(run);
      auto campaign = std::make_shared<Campaign>(campaignJSON);
      auto controller = CampaignController::make(campaign, client, "bench");
      Done done;
      const auto memory = testsupport::PeakMemory::start();
      const auto begun = Clock::now();
      controller->precache(queue, done.callback());
      ASSERT_TRUE(done.wait(std::chrono::seconds(300)));
      const double seconds = secondsSince(begun);
      ASSERT_TRUE(done.get<0>());
      const std::string video = client->cacheClient->cacheDirectoryPath() + "/" + campaign->identifier + ".mp4";
      EXPECT_EQ(fs::file_size(video), videoBytes);
      std::printf("kit-run %f %f %f\n", seconds, static_cast<double>(memory.growthBytes()) / (1 << 20),
                  static_cast<double>(testsupport::PeakMemory::field("VmHWM:").value_or(0)) / (1 << 20));
      std::fflush(stdout);
      // Only what the next run needs stays on disk.
      fs::remove(video);
      fs::remove_all(client->cacheClient->cacheDirectoryPath() + "/" + campaign->identifier);
    }
    return;
  }

  const std::string origin = server.baseURL();
  server.host("/media/video.mp4", noise(videoBytes, 1), "video/mp4");
  testsupport::EndCard card = testsupport::endCard(origin, 20);
  server.host(card.pagePath, card.page, "text/html");
  server.host(card.customImagePath, testsupport::pngImage(64, 64), "image/png");
  std::vector<std::string> urls = {origin + "/media/video.mp4", origin + card.pagePath, origin + card.customImagePath};
  platform::Json assets = platform::Json::array();
  for (const auto& asset : card.assets) {
    // End-card assets of a realistic size.
    server.host(asset.path, asset.bytes + std::string(64 * 1024, ' '), asset.contentType);
    assets.push_back(origin + asset.path);
    urls.push_back(origin + asset.path);
  }
  const platform::Json campaign = {{"videoUrl", origin + "/media/video.mp4"},
                                   {"endAssets", {assets}},
                                   {"endUrl", {origin + card.pagePath}},
                                   {"customImage", origin + card.customImagePath}};

  CurlRun curl;
  for (int run = 0; run < 3; ++run) {
    const std::string folder = testsupport::makeTempDir("curl");
    const CurlRun one = runCurl(urls, folder);
    ASSERT_GE(one.seconds, 0) << "curl failed";
    if (curl.seconds < 0 || one.seconds < curl.seconds) curl.seconds = one.seconds;
    curl.peakMiB = std::max(curl.peakMiB, one.peakMiB);
    fs::remove_all(folder);
  }

  std::string output;
  testsupport::inChildProcess({{"VELANTRIX_BENCH_CAMPAIGN", campaign.dump()},
                               {"VELANTRIX_BENCH_CA", platform::Settings::get().caBundlePath}},
                              &output);
  const KitRun kit = kitRuns(output);
  ASSERT_LT(kit.seconds, 1e9) << "no kit run finished";
  const std::string what = "video campaign, " + std::to_string(GetParam()) + " MiB video + 22 files";
  report(what.c_str(), kit.seconds, "curl --parallel-max 5", curl.seconds);
  std::printf("  peak memory: kit +%.1f MiB (process %.1f MiB)   curl %.1f MiB\n", kit.growthMiB, kit.peakMiB,
              curl.peakMiB);
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoCampaignBench, ::testing::Values(std::size_t{64}, std::size_t{256}),
                         [](const auto& info) { return std::to_string(info.param) + "MiB"; });

// The kit's extraction and unzip's, of the same archive into fresh folders, taking turns so that
// both see the same machine; the median of each. Prints the machine's load too. Sizes from the
// environment: VELANTRIX_BENCH_ZIP_RUNS (9), VELANTRIX_BENCH_ZIP_BIG_FILES (20),
// VELANTRIX_BENCH_ZIP_BIG_MB (10).
void extractionVersusUnzip(const char* what, const std::string& folder, const std::string& archive, int runs) {
  std::vector<double> kit;
  std::vector<double> unzip;
  for (int run = 0; run < runs; ++run) {
    const std::string kitFolder = folder + "/kit" + std::to_string(run);
    const std::string unzipFolder = folder + "/unzip" + std::to_string(run);
    auto begun = Clock::now();
    auto error = platform::Zip::unzipFile(archive, kitFolder);
    kit.push_back(secondsSince(begun));
    EXPECT_EQ(error, nullptr) << (error ? error->debugDescription() : "");
    begun = Clock::now();
    EXPECT_EQ(std::system(("unzip -o -q " + shellQuoted(archive) + " -d " + shellQuoted(unzipFolder)).c_str()), 0);
    unzip.push_back(secondsSince(begun));
    fs::remove_all(kitFolder);
    fs::remove_all(unzipFolder);
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  report(what, median(kit), "unzip -o -q", median(unzip));
  EXPECT_EQ(std::system("uptime"), 0);
}

TEST_F(PrecachingBench, PlayableExtractionVersusUnzip) {
  const std::size_t count = fromEnvironment("VELANTRIX_BENCH_PLAYABLE_ENTRIES", 2000);
  const int runs = static_cast<int>(fromEnvironment("VELANTRIX_BENCH_ZIP_RUNS", 9));
  const std::string folder = testsupport::makeTempDir("bench-playable");
  const std::string archive = folder + "/bundle.zip";
  std::vector<testsupport::ZipEntryShape> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    while (text.size() < 4096) text += "function f" + std::to_string(i) + "(){return " + std::to_string(text.size()) + ";}\n";
    entries.push_back(testsupport::zipEntry("assets/" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".js", text));
  }
  testsupport::writeZip(archive, entries);
  extractionVersusUnzip("playable extraction (entries)", folder, archive, runs);

  // A few big files: images and videos (noise, which deflate stores) between scripts (text).
  const std::size_t bigCount = fromEnvironment("VELANTRIX_BENCH_ZIP_BIG_FILES", 20);
  const std::size_t bigBytes = fromEnvironment("VELANTRIX_BENCH_ZIP_BIG_MB", 10) << 20;
  const std::string bigArchive = folder + "/big.zip";
  entries.clear();
  for (std::size_t i = 0; i < bigCount; ++i) {
    std::string data;
    data.reserve(bigBytes);
    for (unsigned piece = 0; data.size() < bigBytes; ++piece) {
      if (piece % 2 == 0) {
        data += noise(64 * 1024, static_cast<unsigned>(i * 1000 + piece));
      } else {
        std::string text;
        while (text.size() < 64 * 1024) text += "var frame" + std::to_string(piece) + "=[" + std::to_string(text.size()) + "];\n";
        text.resize(64 * 1024);
        data += text;
      }
    }
    data.resize(bigBytes);
    entries.push_back(testsupport::zipEntry("media/big" + std::to_string(i) + ".bin", std::move(data)));
  }
  testsupport::writeZip(bigArchive, entries);
  entries.clear();
  extractionVersusUnzip("playable extraction (big files)", folder, bigArchive, runs);
}

TEST_F(PrecachingBench, EndCardRewriteVersusOnePass) {
  const std::size_t pageBytes = fromEnvironment("VELANTRIX_BENCH_PAGE_KB", 1024) << 10;
  const std::size_t assetCount = fromEnvironment("VELANTRIX_BENCH_PAGE_ASSETS", 500);
  std::vector<std::string> assets;
  for (std::size_t i = 0; i < assetCount; ++i)
    assets.push_back("https://cdn.example.test/static/img/asset" + std::to_string(i) + ".png");
  std::string page = "<html><body><img src=\"{{customImage}}\">\n";
  std::mt19937 random(3);
  while (page.size() < pageBytes) {
    page += "<div class=\"row\"><img src=\"" + assets[random() % assets.size()] +
            "\"><p>Some text of the end card that is not a link at all.</p></div>\n";
  }
  page += "</body></html>\n";
  const std::string customImage = assets.front();

  std::string kitResult;
  const double kit = best(5, [&](int) {
    const auto begun = Clock::now();
    kitResult = EndCardRewriter::rewrite(page, assets, customImage);
    return secondsSince(begun);
  });
  std::string onePass;
  const double pass = best(5, [&](int) {
    const auto begun = Clock::now();
    onePass = EndCardRewriter::replaceAll(page, "./static", "..");
    return secondsSince(begun);
  });
  const double passes = best(1, [&](int) {
    const auto begun = Clock::now();
    EXPECT_EQ(EndCardRewriter::rewriteByPasses(page, assets, customImage), kitResult);
    return secondsSince(begun);
  });
  // Each asset URL is parsed once per rewrite; this is that share of it.
  std::size_t pathBytes = 0;
  const double parsing = best(5, [&](int) {
    const auto begun = Clock::now();
    for (const std::string& asset : assets) pathBytes += platform::URL::parse(asset)->path().size();
    return secondsSince(begun);
  });
  EXPECT_GT(pathBytes, 0u);
  report("end-card rewrite (1 MB, 500 assets)", kit, "one replace pass", pass);
  report("  of which parsing the asset URLs", parsing, "one replace pass", pass);
  report("  for comparison: one pass per replacement", passes, "one replace pass", pass);
}

}  // namespace
}  // namespace velantrix
