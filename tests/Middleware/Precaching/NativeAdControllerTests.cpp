// Native-ad asset precaching: which URLs go into the batch, how the results map back onto the
// ad, and the released controller.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Middleware/NativeAdController.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "Extensions/ErrorExtensions.h"
#include "Model/NativeAdAccess.h"
#include "support/ZipTestArchives.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix::precaching_test {
namespace {

using testsupport::Answer;

// Each case puts a handful of asset URLs and an icon URL into an ad, lets a NativeAdController
// fetch them from the test server, and checks the flag and error handed to the callback, the queue
// it came on and the file paths left on the ad. All cases but the last go through one helper that
// waits for the completion, so the ad is read only after that. The last case drives its controller
// by hand, because it must drop it while the download is still open.
class NativeAdControllerTest : public PrecachingFixture {
 protected:
  // With no URLs the assets stay an empty JSON array, and an empty icon is still passed on, as an
  // empty appIcon string.
  std::shared_ptr<VelantrixNativeAd> ad(const std::vector<std::string>& assetURLs, const std::string& icon) {
    platform::Json assets = platform::Json::array();
    for (const std::string& url : assetURLs) assets.push_back({{"type", "image"}, {"url", url}});
    return NativeAdAccess::makeAd({{"info", {{"appIcon", icon}}}, {"assets", assets}}, "native-1");
  }

  // The controller lives until the wait is over, so the callback finds it alive. A timeout is only
  // an EXPECT failure, as ASSERT cannot be used in a function that returns a value; the case then
  // carries on with the Done it gets.
  Done precache(const std::shared_ptr<VelantrixNativeAd>& nativeAd) {
    auto controller = NativeAdController::make(nativeAd, client, "native-1");
    Done done;
    controller->precache(callerQueue, done.callback());
    EXPECT_TRUE(waitFor(done));
    return done;
  }

  std::string placementFolder() const { return root + "/native-1"; }
};

// Nothing to fetch counts as success. The request count shows that the empty icon string is not
// treated as a URL.
TEST_F(NativeAdControllerTest, AnAdWithNothingToDownloadCompletesOnItsQueue) {
  Done done = precache(ad({}, ""));
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  EXPECT_EQ(done.queue(), callerQueue);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NativeAdControllerTest, PathsGoToTheFirstAssetOfEachURLAndToTheIconOfTheSameURL) {
  server.host("/n/a.png", "a");
  server.host("/n/v.mp4", "video");
  // One URL stands at assets 0 and 2 and as the icon; asset 2 ends without a path although its URL
  // was fetched.
  auto nativeAd = ad({server.url("/n/a.png"), server.url("/n/v.mp4"), server.url("/n/a.png")}, server.url("/n/a.png"));
  ASSERT_EQ(nativeAd->assets().size(), 3u);
  Done done = precache(nativeAd);
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  EXPECT_EQ(done.queue(), callerQueue);
  EXPECT_EQ(server.hits("/n/a.png"), 3u);  // twice as an asset, once as the icon
  EXPECT_EQ(nativeAd->assets()[0]->filePath(), placementFolder() + "/n/a.png");
  EXPECT_EQ(nativeAd->assets()[1]->filePath(), placementFolder() + "/n/v.mp4");
  EXPECT_EQ(nativeAd->assets()[2]->filePath(), std::nullopt);
  EXPECT_EQ(NativeAdAccess::appIconFilePath(*nativeAd), placementFolder() + "/n/a.png");
  EXPECT_EQ(readText(placementFolder() + "/n/v.mp4"), "video");
}

TEST_F(NativeAdControllerTest, TheFirstFileErrorEndsTheMappingAndIsTheOutcome) {
  server.host("/n/1.png", "1");
  server.host("/n/3.png", "3");
  // The failing URL sits in the middle on purpose: asset 0 keeps the path it got before the error,
  // asset 2 gets none.
  auto nativeAd = ad({server.url("/n/1.png"), server.url("/n/missing.png"), server.url("/n/3.png")}, "");
  Done done = precache(nativeAd);
  EXPECT_FALSE(done.get<0>());
  ASSERT_NE(done.get<1>(), nullptr);
  EXPECT_EQ(done.get<1>()->code(), platform::urlerror::kBadServerResponse);
  EXPECT_EQ(nativeAd->assets()[0]->filePath(), placementFolder() + "/n/1.png");
  EXPECT_EQ(nativeAd->assets()[1]->filePath(), std::nullopt);
  EXPECT_EQ(nativeAd->assets()[2]->filePath(), std::nullopt);  // arrived, but after the error
  EXPECT_TRUE(fs::exists(placementFolder() + "/n/3.png"));
}

TEST_F(NativeAdControllerTest, AFileThatArrivedButCouldNotBeWrittenFailsWithoutAnError) {
  server.host("/n/a.png", "a");
  fs::create_directories(placementFolder());
  // A plain file takes the name of the folder that a.png needs, so the download succeeds and the
  // write cannot.
  testsupport::writeFile(placementFolder() + "/n", "in the way");
  auto nativeAd = ad({server.url("/n/a.png")}, server.url("/n/a.png"));
  Done done = precache(nativeAd);
  EXPECT_FALSE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  EXPECT_EQ(nativeAd->assets()[0]->filePath(), std::nullopt);
  EXPECT_EQ(NativeAdAccess::appIconFilePath(*nativeAd), std::nullopt);
}

TEST_F(NativeAdControllerTest, AReleasedControllerCompletesWithAnEmptyMessageWithoutItsQueue) {
  // The file is answered only once the controller is gone.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The handler shares ownership of the flag, so it stays valid even if the test body has already
  // returned. The deadline lets the handler end when the flag is never set.
  server.on("GET", "/n/a.png", [released](const testsupport::RecordedRequest&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*released && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Answer::bytes("a");
  });
  auto nativeAd = ad({server.url("/n/a.png")}, "");
  auto controller = NativeAdController::make(nativeAd, client, "native-1");
  Done done;
  controller->precache(callerQueue, done.callback());
  // This must come before the flag is set, or the file could arrive while the controller still
  // exists.
  controller.reset();
  *released = true;
  ASSERT_TRUE(waitFor(done));
  EXPECT_FALSE(done.get<0>());
  EXPECT_TRUE(isInternalError(done.get<1>(), std::string()));
  // A match at position 0 means that no text stands before the domain, so the message part is
  // empty.
  EXPECT_EQ(errorMessage(*done.get<1>()).rfind(" Domain: ", 0), 0u);
  EXPECT_NE(done.queue(), callerQueue);
  EXPECT_EQ(nativeAd->assets()[0]->filePath(), std::nullopt);
}

}  // namespace
}  // namespace velantrix::precaching_test
