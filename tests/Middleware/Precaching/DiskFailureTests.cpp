// Precaching on a disk that refuses writes (full, read-only, or a file size limit), each made in
// a child process of its own: nothing counts as cached, and each path fails as it says. The
// video's failure is its attempt's error, named with the system's cause, reported and retried;
// a file of a batch that cannot be written is "not downloaded, no error": nothing is reported,
// a playable gives up after one attempt and a native ad fails without an error.
#include <gtest/gtest.h>

#include "Middleware/CampaignController.h"
#include "Middleware/NativeAdController.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "Extensions/ErrorExtensions.h"
#include "Model/NativeAdAccess.h"
#include "platform/network/URLSession.h"
#include "support/ChildRun.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix::precaching_test {
namespace {

using testsupport::DiskFault;

class PrecachingDiskFailureTest : public PrecachingFixture, public ::testing::WithParamInterface<DiskFault> {
 protected:
  // What the URL session says about the video's body on this disk.
  std::string videoFailure() const {
    switch (GetParam()) {
      case DiskFault::FileSizeLimit: return "The body could not be written: File too large";
      case DiskFault::Full: return "The body could not be written: No space left on device";
      case DiskFault::ReadOnly: return "No file for the body could be made in " + root + ": Read-only file system";
    }
    return "";
  }
};

TEST_P(PrecachingDiskFailureTest, NothingIsCachedAndOnlyTheVideoReportsItsFailure) {
  const std::string big(1 << 20, 'b');  // past the limit and past the disk's room
  server.host("/v.mp4", big, "video/mp4");
  server.host("/b/bundle.zip", big, "application/zip");
  server.host("/n/a.png", big, "image/png");
  // The folders are there already: the writes themselves fail.
  fs::create_directories(root + "/native-1");
  if (!testsupport::onFaultyDisk(GetParam(), root, 64 * 1024)) return;
  const bool sends = GetParam() != DiskFault::ReadOnly;  // there, no file for the body can be made

  {
    SCOPED_TRACE("a video");
    auto record = campaign({{"videoUrl", server.url("/v.mp4")}});
    auto controller = CampaignController::make(record, client, "p1");
    Done done;
    controller->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done, std::chrono::seconds(60)));
    EXPECT_FALSE(done.get<0>());
    const ErrorPtr error = done.get<1>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), platform::urlerror::kCannotWriteToFile);
    const auto& info = error->userInfo();
    EXPECT_EQ(info.count("NSDebugDescription") ? info.at("NSDebugDescription") : error->debugDescription(),
              videoFailure());
    EXPECT_TRUE(done.arrivedOnMainQueue());  // retried
    EXPECT_EQ(server.hits("/v.mp4"), sends ? 3u : 0u);
    EXPECT_EQ(eventsStartingWith("report: "), std::vector<std::string>(3, "report: " + errorMessage(*error)));
    EXPECT_EQ(eventsStartingWith("log: Trying to precache video and endcard for placement id: p1").size(), 3u);
    EXPECT_TRUE(eventsStartingWith("log: Video successufully").empty());
    EXPECT_EQ(client->cacheClient->getFilePath(record->identifier), std::nullopt);
    EXPECT_TRUE(filesBelow(root).empty());
  }
  {
    SCOPED_TRACE("a playable");
    events.clear();
    auto record = campaign({{"type", "playable"}, {"zippedUrl", server.url("/b/bundle.zip")}});
    auto controller = CampaignController::make(record, client, "p1");
    Done done;
    controller->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done, std::chrono::seconds(60)));
    EXPECT_FALSE(done.get<0>());
    EXPECT_TRUE(isInternalError(done.get<1>(), "Can't precache or save files."));
    EXPECT_EQ(done.queue(), callerQueue);  // one attempt
    EXPECT_EQ(server.hits("/b/bundle.zip"), sends ? 1u : 0u);
    EXPECT_EQ(events.events(), std::vector<std::string>{"log: Trying to precache HTML files for placement id: p1"});
    EXPECT_TRUE(filesBelow(root).empty());
  }
  {
    SCOPED_TRACE("a native ad");
    events.clear();
    const std::string image = server.url("/n/a.png");
    auto nativeAd = NativeAdAccess::makeAd(
        {{"info", {{"appIcon", image}}}, {"assets", {{{"type", "image"}, {"url", image}}}}}, "native-1");
    auto controller = NativeAdController::make(nativeAd, client, "native-1");
    Done done;
    controller->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done, std::chrono::seconds(60)));
    // A report would come after the batch's end, from the URL session's queue.
    client->httpClient->urlSession()->delegateQueue()->sync([] {});
    EXPECT_FALSE(done.get<0>());
    EXPECT_EQ(done.get<1>(), nullptr);
    EXPECT_EQ(done.queue(), callerQueue);
    EXPECT_EQ(nativeAd->assets()[0]->filePath(), std::nullopt);
    EXPECT_EQ(NativeAdAccess::appIconFilePath(*nativeAd), std::nullopt);
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(filesBelow(root).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, PrecachingDiskFailureTest,
                         ::testing::Values(DiskFault::FileSizeLimit, DiskFault::Full, DiskFault::ReadOnly),
                         [](const auto& info) { return std::string(testsupport::name(info.param)); });

}  // namespace
}  // namespace velantrix::precaching_test
