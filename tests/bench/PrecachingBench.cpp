// Campaign precaching against the local HTTPS test server, and its two local steps, each next to
// a reference: curl fetching the same files 5 at a time, unzip extracting the same archive, and
// one plain pass over the page. Run by hand: bench_precaching [--gtest_filter=...]; the rewrite
// alone: --gtest_filter='EndCardRewriteBench.*'.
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
#include <ctime>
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

// --- End-card rewrite: CPU time of the rewrite next to one plain replace pass over the same page.
// Runs on its own: bench_precaching --gtest_filter='EndCardRewriteBench.*'
// Kit and reference take turns, each sample long enough to time well; medians are reported
// with the spread, and the machine's load before the run.

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string machineLoad() {
  std::string text;
  if (FILE* pipe = popen("uptime", "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    pclose(pipe);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "(uptime unavailable)" : text;
}

struct Spread {
  double median = 0, min = 0, max = 0;
};
Spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

struct SideBySide {
  Spread kit, reference, ratio;  // seconds per call; kit / reference per turn
};

// Interleaved turns of kit and reference (which goes first alternates), each turn calling its
// side often enough to last about `sampleSeconds` of CPU time.
template <typename Kit, typename Reference>
SideBySide sideBySide(Kit&& kit, Reference&& reference, int turns, double sampleSeconds = 0.004) {
  auto timed = [](auto& run, int calls) {
    const double begun = threadCPUSeconds();
    for (int i = 0; i < calls; ++i) run();
    return (threadCPUSeconds() - begun) / calls;
  };
  auto callsFor = [&](auto& run) {
    const double once = std::max(timed(run, 1), 1e-7);
    return std::max(1, static_cast<int>(sampleSeconds / once));
  };
  const int kitCalls = callsFor(kit), referenceCalls = callsFor(reference);
  std::vector<double> kitTimes, referenceTimes, ratios;
  for (int turn = 0; turn < turns; ++turn) {
    double kitTime, referenceTime;
    if (turn % 2 == 0) {
      kitTime = timed(kit, kitCalls);
      referenceTime = timed(reference, referenceCalls);
    } else {
      referenceTime = timed(reference, referenceCalls);
      kitTime = timed(kit, kitCalls);
    }
    kitTimes.push_back(kitTime);
    referenceTimes.push_back(referenceTime);
    ratios.push_back(kitTime / referenceTime);
  }
  return {spreadOf(kitTimes), spreadOf(referenceTimes), spreadOf(ratios)};
}

void reportSideBySide(const std::string& what, const SideBySide& result) {
  std::printf("%-40s kit %8.3f ms [%.3f-%.3f]  reference %8.3f ms [%.3f-%.3f]  ratio %5.2f [%.2f-%.2f]\n",
              what.c_str(), result.kit.median * 1e3, result.kit.min * 1e3, result.kit.max * 1e3,
              result.reference.median * 1e3, result.reference.min * 1e3, result.reference.max * 1e3,
              result.ratio.median, result.ratio.min, result.ratio.max);
  std::fflush(stdout);
}

// An end card as the server lays it out: assets on one host under /static/, in a few folders,
// each named by its absolute URL in rows of markup and text, the custom image at the top.
struct EndCardPage {
  std::string page;
  std::vector<std::string> assets;
  std::string customImage;
};
EndCardPage endCardPage(std::size_t pageBytes, std::size_t assetCount) {
  const char* folders[] = {"img", "css", "js", "media/clips"};
  const char* extensions[] = {".png", ".css", ".js", ".mp4"};
  EndCardPage card;
  for (std::size_t i = 0; i < assetCount; ++i)
    card.assets.push_back("https://cdn.example.test/static/" + std::string(folders[i % 4]) + "/asset" +
                          std::to_string(i) + extensions[i % 4]);
  card.customImage = card.assets.front();
  card.page = "<html><body><img src=\"{{customImage}}\">\n";
  std::mt19937 random(3);
  while (card.page.size() < pageBytes) {
    card.page += "<div class=\"row\"><img src=\"" + card.assets[random() % card.assets.size()] +
                 "\"><p>Some text of the end card that is not a link at all.</p></div>\n";
  }
  card.page += "</body></html>\n";
  return card;
}

TEST(EndCardRewriteBench, VersusOnePass) {
  const std::size_t pageBytes = fromEnvironment("VELANTRIX_BENCH_PAGE_KB", 1024) << 10;
  const std::size_t assetCount = fromEnvironment("VELANTRIX_BENCH_PAGE_ASSETS", 500);
  std::printf("load: %s\n", machineLoad().c_str());
  const EndCardPage card = endCardPage(pageBytes, assetCount);
  const std::string expected = EndCardRewriter::rewriteByPasses(card.page, card.assets, card.customImage);
  ASSERT_EQ(EndCardRewriter::rewrite(card.page, card.assets, card.customImage), expected);
  ASSERT_TRUE(EndCardRewriter::rewriteInOneScan(card.page, card.assets, card.customImage));

  std::size_t sink = 0;
  auto kit = [&] { sink += EndCardRewriter::rewrite(card.page, card.assets, card.customImage).size(); };
  auto reference = [&] { sink += EndCardRewriter::replaceAll(card.page, "./static", "..").size(); };
  auto parsing = [&] {
    for (const std::string& asset : card.assets) {
      const auto path = platform::URL::plainHTTPSPath(asset);
      sink += path ? path->size() : platform::URL::parse(asset)->path().size();
    }
  };
  const std::string what = "end-card rewrite (" + std::to_string(pageBytes >> 10) + " KB, " +
                           std::to_string(assetCount) + " assets)";
  reportSideBySide(what, sideBySide(kit, reference, 21));
  reportSideBySide("  of which the asset URLs' paths", sideBySide(parsing, reference, 21));
  const double begun = threadCPUSeconds();
  sink += EndCardRewriter::rewriteByPasses(card.page, card.assets, card.customImage).size();
  std::printf("  for comparison: one pass per replacement %.3f ms\n", (threadCPUSeconds() - begun) * 1e3);
  EXPECT_GT(sink, 0u);
}

// Linear in the page size and in the number of assets: the ratio stays put along both.
TEST(EndCardRewriteBench, Scaling) {
  std::printf("load: %s\n", machineLoad().c_str());
  std::printf("%-8s %-8s %12s %12s %7s %12s\n", "assets", "page", "kit ms", "reference ms", "ratio", "kit ms/MB");
  for (std::size_t assetCount : {10u, 100u, 1000u}) {
    for (std::size_t pageKB : {256u, 1024u, 4096u}) {
      const EndCardPage card = endCardPage(pageKB << 10, assetCount);
      ASSERT_TRUE(EndCardRewriter::rewriteInOneScan(card.page, card.assets, card.customImage));
      std::size_t sink = 0;
      const SideBySide result = sideBySide(
          [&] { sink += EndCardRewriter::rewrite(card.page, card.assets, card.customImage).size(); },
          [&] { sink += EndCardRewriter::replaceAll(card.page, "./static", "..").size(); }, 11);
      std::printf("%-8zu %-8s %12.3f %12.3f %7.2f %12.3f\n", assetCount,
                  (std::to_string(pageKB / 1024.0).substr(0, 4) + " MB").c_str(), result.kit.median * 1e3,
                  result.reference.median * 1e3, result.ratio.median,
                  result.kit.median * 1e3 / (static_cast<double>(card.page.size()) / (1 << 20)));
      std::fflush(stdout);
      EXPECT_GT(sink, 0u);
    }
  }
}

}  // namespace
}  // namespace velantrix
