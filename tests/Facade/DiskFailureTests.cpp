// What the host sees when the cache's disk refuses writes (full, read-only, or a file size
// limit; each made in a child process of its own): a campaign precache fails after one attempt
// with "Can't precache or save files.", native ads come back without the files that could not
// be written, and the ad server hears of neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Facade/FacadeTestSupport.h"
#include "support/ChildRun.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"
#include "velantrix/VelantrixNativeAdOptions.h"

namespace velantrix::facade_testing {
namespace {

using testsupport::DiskFault;

class FacadeDiskFailureTest : public FacadeFixture, public ::testing::WithParamInterface<DiskFault> {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    internal::setCampaignPrecacheFactoryForTesting(nullptr);  // the kit's own precache
  }
};

TEST_P(FacadeDiskFailureTest, PrecachesFailOrComeBackWithoutTheFilesAndNothingIsReported) {
  configureKit();
  const std::string big(1 << 20, 'b');  // past the limit and past the disk's room
  server.host("/b/bundle.zip", big, "application/zip");
  server.host("/n/a.png", big, "image/png");
  platform::Json playable = {{"campaignId", "a"},  {"impressionId", "imp-a"},
                             {"type", "playable"}, {"zippedUrl", server.url("/b/bundle.zip")}};
  server.on("GET", "/api/campaigns",
            Answer::json(platform::Json{{"status", "success"}, {"data", {playable}}}.dump()));
  platform::Json ad = {{"impressionId", "imp-1"},
                       {"info", {{"adId", "1"}}},
                       {"assets", {{{"type", "image"}, {"url", server.url("/n/a.png")}}}}};
  server.on("GET", "/api/sdk/native", Answer::json(platform::Json{{"status", "success"}, {"result", {ad}}}.dump()));
  // The native placement's folder is there already: the write itself fails.
  const std::string root = cache()->cacheDirectoryPath();
  std::filesystem::create_directories(root + "/native-1");
  if (!testsupport::onFaultyDisk(GetParam(), root, 64 * 1024)) return;
  const bool sends = GetParam() != DiskFault::ReadOnly;  // there, no file can be made at all
  const auto hostQueue = platform::DispatchQueue::makeSerial("host.queue");

  Velantrix::precacheCampaigns("p", hostQueue, recorder("campaigns"));
  ASSERT_TRUE(waitFor("completion campaigns", std::chrono::seconds(60)));
  EXPECT_EQ(matching("completion campaigns"),
            std::vector<std::string>{"completion campaigns false kit 2 [host.queue]"});
  const VelantrixError* error = asVelantrixError(completionError("campaigns"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->customMessage(), "Can't precache or save files.");
  EXPECT_EQ(server.hits("/b/bundle.zip"), sends ? 1u : 0u);  // one attempt
  ASSERT_TRUE(waitFor("didFailPrecache p"));
  EXPECT_EQ(cache()->getNumberOfCampaigns("p"), 0u);

  struct Received {
    std::mutex mutex;
    std::vector<std::shared_ptr<VelantrixNativeAd>> ads;
  };
  auto received = std::make_shared<Received>();
  auto options = std::make_shared<VelantrixNativeAdOptions>();
  options->setShouldDownloadAssets(true);
  Velantrix::precacheNativeAds("native-1", options, hostQueue,
                               [log = eventLog, received](std::vector<std::shared_ptr<VelantrixNativeAd>> ads,
                                                          ErrorPtr error) {
                                 {
                                   std::lock_guard lock(received->mutex);
                                   received->ads = ads;
                                 }
                                 log->add("completion ads " + std::to_string(ads.size()) + " " + describe(error) +
                                          " [" + queueName() + "]");
                               });
  ASSERT_TRUE(waitFor("completion ads", std::chrono::seconds(60)));
  EXPECT_EQ(matching("completion ads"), std::vector<std::string>{"completion ads 1 null [host.queue]"});
  {
    std::lock_guard lock(received->mutex);
    ASSERT_EQ(received->ads.size(), 1u);
    EXPECT_EQ(received->ads[0]->assets().at(0)->filePath(), std::nullopt);
  }
  EXPECT_EQ(server.hits("/n/a.png"), sends ? 1u : 0u);
  ASSERT_TRUE(waitFor("didPrecache native-1"));

  // A report would be sent from the URL session's queue after the downloads' ends.
  internal::sharedClient()->httpClient->urlSession()->delegateQueue()->sync([] {});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(matching("report: "), std::vector<std::string>{});
  EXPECT_EQ(server.hits("/api/logError"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Disks, FacadeDiskFailureTest,
                         ::testing::Values(DiskFault::FileSizeLimit, DiskFault::Full, DiskFault::ReadOnly),
                         [](const auto& info) { return std::string(testsupport::name(info.param)); });

}  // namespace
}  // namespace velantrix::facade_testing
