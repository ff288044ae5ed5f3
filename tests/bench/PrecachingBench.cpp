// Campaign precaching and its two local steps, each next to a reference, in interleaved pairs
// (BenchHarness.h): curl fetching the same files 5 at a time (target 1.0), unzip extracting the
// same archive (1.0), and one plain replace pass over the page (2.0). Run by hand:
// bench_precaching [--gtest_filter=...], or through scripts/bench, which serves the campaign
// from nginx (FileServerProcess.h); without it, from the local test server.
// Sizes from the environment: VELANTRIX_BENCH_VIDEO_MB (64), VELANTRIX_BENCH_PLAYABLE_ENTRIES
// (2000), VELANTRIX_BENCH_PAGE_KB (1024), VELANTRIX_BENCH_PAGE_ASSETS (500).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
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

// This process's resident memory now, or at its peak since the last reset, in KiB.
long statusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// Resets the peak to the current size (Linux: "5" into clear_refs).
void resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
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

TEST_F(PrecachingBench, VideoCampaignVersusCurl) {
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
  const std::size_t videoBytes = fromEnvironment("VELANTRIX_BENCH_VIDEO_MB", 64) << 20;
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
                    resetPeak();
                    const long before = statusKiB("VmRSS:");
                    bench::Sample sample = timed(precache);
                    sample.peakKiB = statusKiB("VmHWM:") - before;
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
  bench::compare(title, 1.0, kit, curl);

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

  const std::string kitDestination = folder + "/kit";
  const std::string unzipDestination = folder + "/unzip";
  bench::Side kit{"kit",
                  [&] {
                    return timed([&] {
                      auto error = platform::Zip::unzipFile(archive, kitDestination);
                      EXPECT_EQ(error, nullptr);
                      return error == nullptr;
                    });
                  },
                  [&] { fs::remove_all(kitDestination); }};
  bench::Side unzip{"unzip -o -q",
                    [&] {
                      return bench::runProgram({"unzip", "-o", "-q", archive, "-d", unzipDestination});
                    },
                    [&] { fs::remove_all(unzipDestination); }};
  bench::compare("zip extraction (" + std::to_string(count) + " entries)", 1.0, kit, unzip);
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
  bench::Side kit{"kit", [&] {
                    return timed([&] {
                      kitResult = EndCardRewriter::rewrite(page, assets, customImage);
                      return true;
                    });
                  }};
  std::string onePass;
  bench::Side pass{"one replace pass", [&] {
                     return timed([&] {
                       onePass = EndCardRewriter::replaceAll(page, "./static", "..");
                       return true;
                     });
                   }};
  bench::compare("end-card rewrite (1 MB, 500 assets)", 2.0, kit, pass);
  // Where the rewrite's time goes, next to the same plain pass (no target).
  std::size_t pathBytes = 0;
  bench::Side parsing{"parsing the asset URLs", [&] {
                        return timed([&] {
                          for (const std::string& asset : assets)
                            pathBytes += platform::URL::parse(asset)->path().size();
                          return true;
                        });
                      }};
  bench::compare("  of which parsing the asset URLs", 0, parsing, pass);
  EXPECT_GT(pathBytes, 0u);
  bench::Side passes{
      "one pass per replacement",
      [&] { return timed([&] { return EndCardRewriter::rewriteByPasses(page, assets, customImage) == kitResult; }); }};
  bench::compare("  for comparison: one pass per replacement", 0, passes, pass, 1);
}

}  // namespace
}  // namespace velantrix
