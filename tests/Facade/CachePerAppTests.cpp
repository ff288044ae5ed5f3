// Two apps on one machine: each keeps its cache in its own Caches folder, keyed by its bundle
// identifier, so one app's start never wipes the files of another that is running. This test
// process is the first app; the second is a helper program started beside it (tests/helpers).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Facade/FacadeTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "platform/foundation/FileManager.h"
#include "support/ChildProcess.h"
#include "support/CreativeFixtures.h"
#include "support/TestCertificates.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix::facade_testing {
namespace {

namespace fs = std::filesystem;
using NativeAds = std::vector<std::shared_ptr<VelantrixNativeAd>>;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CachePerAppTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    platform::SettingsValues settings = platform::Settings::get();
    previousIdentifier_ = settings.bundleIdentifier;
    settings.bundleIdentifier = "com.example.app-a";
    platform::Settings::set(settings);
  }
  void TearDown() override {
    FacadeFixture::TearDown();
    platform::SettingsValues settings = platform::Settings::get();
    settings.bundleIdentifier = previousIdentifier_;
    platform::Settings::set(settings);
  }

  // One native ad with 16 image assets and an icon: 17 files.
  void answerAdWithFiles() {
    platform::Json assets = platform::Json::array();
    for (int i = 0; i < 16; ++i) {
      const std::string path = "/img/" + std::to_string(i) + ".png";
      server.host(path, testsupport::pngImage(4 + i, 4), "image/png");
      assets.push_back({{"type", "image"}, {"url", server.url(path)}});
    }
    server.host("/icon.png", testsupport::pngImage(3, 3), "image/png");
    platform::Json ad = {{"impressionId", "imp-1"}, {"info", {{"appIcon", server.url("/icon.png")}}}, {"assets", assets}};
    server.on("GET", "/api/sdk/native",
              Answer::json(platform::Json{{"status", "success"}, {"result", {ad}}}.dump()));
  }

  std::string previousIdentifier_;
};

TEST_F(CachePerAppTest, AnotherAppsConfigureLeavesThisAppsCachedFilesAndWipesOnlyItsOwn) {
  const std::string caches = platform::FileManager::defaultManager().cachesDirectory();
  const std::string rootA = caches + "/com.example.app-a/com.velantrix";
  const std::string rootB = caches + "/com.example.app-b/com.velantrix";
  // What app B's earlier run left: its own start removes it.
  fs::create_directories(rootB + "/OLD");
  std::ofstream(rootB + "/OLD/stale.png") << "stale";

  configureKit();
  EXPECT_EQ(cache()->cacheDirectoryPath(), rootA);
  answerAdWithFiles();
  NativeAds ads;
  Velantrix::precacheNativeAds("native-a", nullptr, platform::DispatchQueue::main(),
                               [&, log = eventLog](NativeAds received, ErrorPtr error) {
                                 ads = std::move(received);
                                 log->add("completion native " + describe(error));
                               });
  ASSERT_TRUE(waitFor("completion native"));
  ASSERT_EQ(matching("completion native"), std::vector<std::string>{"completion native null"});
  ASSERT_EQ(ads.size(), 1u);
  std::vector<std::string> filesOfA;
  for (const auto& asset : ads[0]->assets()) filesOfA.push_back(asset->filePath().value_or(""));
  filesOfA.push_back(NativeAdAccess::appIconFilePath(*ads[0]).value_or(""));
  ASSERT_EQ(filesOfA.size(), 17u);
  for (const std::string& path : filesOfA) {
    EXPECT_EQ(path.rfind(rootA + "/native-a/", 0), 0u) << path;
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
  }

  // App B starts on the same machine, with the same folders, and precaches its own ads.
  const testsupport::ChildResult appB = testsupport::runChildProcess(
      {VELANTRIX_HOST_APP_HELPER, server.baseURL(), testsupport::testCertificates().caPath, "com.example.app-b",
       testsupport::makeTempDir("device-root-b"), "native-b"},
      std::chrono::seconds(60));
  ASSERT_EQ(appB.failure, "");
  EXPECT_EQ(server.requests("/api/init").size(), 2u);

  // Every file of app A is still there, and app A's ads still show them.
  for (const std::string& path : filesOfA) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(readFile(filesOfA[0]), testsupport::pngImage(4, 4));
  ASSERT_NE(ads[0]->assets()[15]->image(), nullptr);
  EXPECT_EQ(ads[0]->assets()[15]->image()->width(), 19);

  // App B wiped only its own folder, and its files went there.
  EXPECT_FALSE(fs::exists(rootB + "/OLD"));
  std::istringstream lines(appB.standardOutput);
  std::vector<std::string> filesOfB;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("file: ", 0) == 0) filesOfB.push_back(line.substr(6));
  ASSERT_EQ(filesOfB.size(), 16u) << appB.standardOutput;
  for (const std::string& path : filesOfB) {
    EXPECT_EQ(path.rfind(rootB + "/native-b/", 0), 0u) << path;
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
}

}  // namespace
}  // namespace velantrix::facade_testing
