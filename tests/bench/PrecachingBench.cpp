// Campaign precaching and its two local steps, each next to a reference, in interleaved pairs
// (BenchHarness.h): curl fetching the same files 5 at a time (target 1.0, and the kit's peak
// memory at most 32 MiB over its start whatever the video's size), unzip extracting the same
// archive (1.0), and one plain replace pass over the page (2.0). Run by hand:
// bench_precaching [--gtest_filter=...], or through scripts/bench, which serves the campaign
// from nginx (FileServerProcess.h); without it, from the local test server.
//   the campaign, one video size:  --gtest_filter='Sizes/VideoCampaignBench.*/64MiB'
//   the rewrite alone:              --gtest_filter='EndCardRewriteBench.*'
// Sizes from the environment: VELANTRIX_BENCH_PLAYABLE_ENTRIES (2000),
// VELANTRIX_BENCH_ZIP_BIG_FILES (20), VELANTRIX_BENCH_ZIP_BIG_MB (10), VELANTRIX_BENCH_PAGE_KB
// (1024), VELANTRIX_BENCH_PAGE_ASSETS (500).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BenchHarness.h"
#include "FileServerProcess.h"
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
#include "support/CreativeFixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"
#include "support/ZipTestArchives.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;
using Done = testsupport::TestFuture<bool, std::shared_ptr<const platform::Error>>;

std::size_t fromEnvironment(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? static_cast<std::size_t>(std::strtoull(value, nullptr, 10)) : fallback;
}

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// A run inside this process, timed by the harness.
bench::Sample timed(const std::function<bool()>& run) { return bench::measure(run); }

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

// Files the campaign is served from: on nginx (scripts/bench) they are written into its site
// folder; else the local test server hosts them.
struct CampaignSite {
  std::string origin;
  std::string caPath;
  std::function<void(const std::string& path, const std::string& bytes, const std::string& contentType)> host;
};

// One size of video a test: 64 and 256 MiB. Peak memory must not follow the video's size: the
// most one precache added to this process's peak stays within kPeakGrowthMiB.
constexpr double kPeakGrowthMiB = 32;

class VideoCampaignBench : public PrecachingBench, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(VideoCampaignBench, VersusCurl) {
  CampaignSite site{server.baseURL(), platform::Settings::get().caBundlePath,
                    [this](const std::string& path, const std::string& bytes, const std::string& contentType) {
                      server.host(path, bytes, contentType);
                    }};
  if (auto target = bench::targetFromEnvironment(); target && !target->site.empty()) {
    site.origin = target->origin;
    site.caPath = target->caPath;
    site.host = [folder = target->site](const std::string& path, const std::string& bytes, const std::string&) {
      const fs::path file = fs::path(folder) / path.substr(1);
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    auto settings = platform::Settings::get();
    settings.caBundlePath = target->caPath;
    platform::Settings::set(settings);
  }
  const std::string& origin = site.origin;
  const std::size_t videoBytes = GetParam() << 20;
  site.host("/media/video.mp4", noise(videoBytes, 1), "video/mp4");
  testsupport::EndCard card = testsupport::endCard(origin, 20);
  site.host(card.pagePath, card.page, "text/html");
  site.host(card.customImagePath, testsupport::pngImage(64, 64), "image/png");
  std::vector<std::string> urls = {origin + "/media/video.mp4", origin + card.pagePath, origin + card.customImagePath};
  platform::Json assets = platform::Json::array();
  for (const auto& asset : card.assets) {
    // End-card assets of a realistic size.
    site.host(asset.path, asset.bytes + std::string(64 * 1024, ' '), asset.contentType);
    assets.push_back(origin + asset.path);
    urls.push_back(origin + asset.path);
  }
  const bench::Sample startup = bench::curlStartup(bench::pairs());
  ASSERT_GE(startup.seconds, 0) << "curl --version failed";

  const auto queue = platform::DispatchQueue::makeSerial("bench");
  int run = 0;
  auto precache = [&] {
    auto campaign = std::make_shared<Campaign>(platform::Json{{"hash", "bench-" + std::to_string(run++)},
                                                              {"videoUrl", origin + "/media/video.mp4"},
                                                              {"endAssets", {assets}},
                                                              {"endUrl", {origin + card.pagePath}},
                                                              {"customImage", origin + card.customImagePath}});
    auto controller = CampaignController::make(campaign, client, "bench");
    Done done;
    controller->precache(queue, done.callback());
    return done.wait(std::chrono::seconds(300)) && done.get<0>();
  };
  ASSERT_TRUE(precache()) << "the campaign did not precache";  // untimed: the first one pays for set-up
  client->cacheClient->clearCache();
  bench::Side kit{"kit",
                  [&] {
                    bench::resetPeak();
                    const long before = bench::statusKiB("VmRSS:");
                    bench::Sample sample = timed(precache);
                    sample.peakKiB = bench::statusKiB("VmHWM:") - before;
                    return sample;
                  },
                  [&] { client->cacheClient->clearCache(); }};

  const std::string curlFolder = testsupport::makeTempDir("curl");
  std::vector<std::string> command = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail"};
  command.insert(command.end(), {"--parallel", "--parallel-max", "5", "--cacert", site.caPath});
  for (std::size_t i = 0; i < urls.size(); ++i) {
    command.insert(command.end(), {"--output", curlFolder + "/" + std::to_string(i), urls[i]});
  }
  bench::Side curl{"curl --parallel-max 5",
                   [&] {
                     fs::create_directories(curlFolder);
                     return bench::withoutStartup(bench::runProgram(command, true), startup);
                   },
                   [&] { fs::remove_all(curlFolder); }};
  const std::string title =
      "campaign precache (" + std::to_string(videoBytes >> 20) + " MiB video + 22 end-card files)";
  const bench::Result result = bench::compare(title, 1.0, kit, curl);
  long kitPeakKiB = 0;
  for (const bench::Sample& sample : result.kit) kitPeakKiB = std::max(kitPeakKiB, sample.peakKiB);
  long curlPeakKiB = 0;
  for (const bench::Sample& sample : result.reference) curlPeakKiB = std::max(curlPeakKiB, sample.peakKiB);
  if (!result.kit.empty()) {
    const double growthMiB = static_cast<double>(kitPeakKiB) / 1024;
    const bool met = growthMiB <= kPeakGrowthMiB;
    // The summary's line: the kit's peak growth in MiB, against its bound; curl's whole peak.
    std::printf("BENCH|%s|%.2f|%.3f|%.3f|%.3f|%.4f|%.4f|%.2f|%s\n",
                bench::label("  its peak memory growth, MiB (curl: its whole peak)").c_str(), kPeakGrowthMiB,
                growthMiB, growthMiB, growthMiB, growthMiB, static_cast<double>(curlPeakKiB) / 1024,
                bench::loadAverage(), met ? "ok" : "OVER");
    std::fflush(stdout);
    EXPECT_TRUE(met) << "the precache added " << growthMiB << " MiB to the peak";
  }

  // Where the kit's time goes: the video's write into the cache alone.
  const platform::Data video(videoBytes, 'v');
  bench::Side write{"kit",
                    [&] {
                      return timed([&] {
                        return client->cacheClient->add(video, "bench-write-" + std::to_string(run++), "mp4") ==
                               nullptr;
                      });
                    },
                    [&] { client->cacheClient->clearCache(); }};
  bench::timeAlone("  of which the video's write into the cache", write);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoCampaignBench, ::testing::Values(std::size_t{64}, std::size_t{256}),
                         [](const auto& info) { return std::to_string(info.param) + "MiB"; });

// The kit's extraction and unzip's, of the same archive into fresh folders.
void extractionVersusUnzip(const std::string& what, const std::string& folder, const std::string& archive) {
  const std::string kitDestination = folder + "/kit";
  const std::string unzipDestination = folder + "/unzip";
  bench::Side kit{"kit",
                  [&] {
                    return timed([&] {
                      auto error = platform::Zip::unzipFile(archive, kitDestination);
                      EXPECT_EQ(error, nullptr) << (error ? error->debugDescription() : "");
                      return error == nullptr;
                    });
                  },
                  [&] { fs::remove_all(kitDestination); }};
  bench::Side unzip{"unzip -o -q",
                    [&] {
                      return bench::runProgram({"unzip", "-o", "-q", archive, "-d", unzipDestination});
                    },
                    [&] { fs::remove_all(unzipDestination); }};
  bench::compare(what, 1.0, kit, unzip);
}

TEST_F(PrecachingBench, PlayableExtractionVersusUnzip) {
  const std::size_t count = fromEnvironment("VELANTRIX_BENCH_PLAYABLE_ENTRIES", 2000);
  const std::string folder = testsupport::makeTempDir("bench-playable");
  const std::string archive = folder + "/bundle.zip";
  std::vector<testsupport::ZipEntryShape> entries;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    while (text.size() < 4096) text += "function f" + std::to_string(i) + "(){return " + std::to_string(text.size()) + ";}\n";
    entries.push_back(testsupport::zipEntry("assets/" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".js", text));
  }
  testsupport::writeZip(archive, entries);
  extractionVersusUnzip("zip extraction (" + std::to_string(count) + " entries)", folder, archive);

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
  extractionVersusUnzip("zip extraction (" + std::to_string(bigCount) + " x " + std::to_string(bigBytes >> 20) +
                            " MiB)",
                        folder, bigArchive);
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

struct SideBySide {
  bench::Spread kit, reference, ratio;  // seconds per call; kit / reference per turn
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
  return {bench::spread(kitTimes), bench::spread(referenceTimes), bench::spread(ratios)};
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
  std::printf("load %.2f\n", bench::loadAverage());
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
  const SideBySide result = sideBySide(kit, reference, 21);
  reportSideBySide(what, result);
  // The summary's line (scripts/bench), and the verdict against the target.
  constexpr double kTarget = 2.0;
  const bool met = result.ratio.median <= kTarget;
  std::printf("BENCH|%s|%.2f|%.3f|%.3f|%.3f|%.4f|%.4f|%.2f|%s\n", bench::label(what).c_str(), kTarget,
              result.ratio.median, result.ratio.min, result.ratio.max, result.kit.median, result.reference.median,
              bench::loadAverage(), met ? "ok" : "OVER");
  std::fflush(stdout);
  EXPECT_TRUE(met) << what << ": median ratio " << result.ratio.median << " is over " << kTarget;
  reportSideBySide("  of which the asset URLs' paths", sideBySide(parsing, reference, 21));
  const double begun = threadCPUSeconds();
  sink += EndCardRewriter::rewriteByPasses(card.page, card.assets, card.customImage).size();
  std::printf("  for comparison: one pass per replacement %.3f ms\n", (threadCPUSeconds() - begun) * 1e3);
  EXPECT_GT(sink, 0u);
}

// Linear in the page size and in the number of assets: the ratio stays put along both.
TEST(EndCardRewriteBench, Scaling) {
  std::printf("load %.2f\n", bench::loadAverage());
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
