// Shared records touched from several threads at once: run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Model/Campaign.h"
#include "Model/ModelTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "support/TestEnvironment.h"
#include "velantrix/VelantrixNativeAdOptions.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix {
namespace {

constexpr int kThreads = 8;

// Every thread waits at the barrier until all 8 have arrived, so the bodies start as close
// together as possible. It returns only after each thread is joined, so callers can read plain
// results without locking.
template <typename Body>
void runTogether(Body body) {
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop variable changes while the threads run. The
    // body and barrier can be captured by reference since both outlive the joins.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(ModelConcurrencyTest, ExactlyOneScreenTakesACampaign) {
  for (int round = 0; round < 50; ++round) {
    Campaign campaign(platform::Json::object());
    std::atomic<int> winners{0};
    runTogether([&](int i) {
      // Indexes 0, 2, 4 and 6 compete for the mark while the odd ones read it.
      if (i % 2 == 0) {
        if (campaign.markUsed()) winners.fetch_add(1);
      } else {
        (void)campaign.isUsed();
      }
    });
    EXPECT_EQ(winners.load(), 1);
    EXPECT_TRUE(campaign.isUsed());
  }
}

TEST(ModelConcurrencyTest, SimultaneousFirstImageReadsAgreeOnOneImage) {
  const std::string dir = testsupport::makeTempDir("concurrent-images");
  const std::string png = dir + "/icon.png";
  modeltest::writeFile(png, modeltest::pngBytes(16, 16));
  // The first read settles an image, so each round needs a new ad and asset to race on.
  for (int round = 0; round < 20; ++round) {
    auto ad = NativeAdAccess::makeAd(modeltest::parse(R"({"assets":[{"url":"u","type":"image"}]})"), "p");
    NativeAdAccess::setAppIconFilePath(*ad, png);
    auto asset = ad->assets().at(0);
    NativeAdAccess::setFilePath(*asset, png);
    // Sized up front with one slot per thread, so no two threads write the same element.
    std::vector<std::shared_ptr<platform::Image>> icons(kThreads), images(kThreads);
    runTogether([&](int i) {
      icons[i] = ad->appIconImage();
      images[i] = asset->image();
    });
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_NE(icons[i], nullptr);
      EXPECT_EQ(icons[i], icons[0]);
      EXPECT_EQ(images[i], images[0]);
    }
  }
}

TEST(ModelConcurrencyTest, OptionsAreSafeToShareBetweenHostAndKit) {
  auto options = std::make_shared<VelantrixNativeAdOptions>();
  auto parameter = std::make_shared<VelantrixServerParameter>();
  // Starts above 5 so that the cap applies. Threads 1 to 7 may all pass the check before one
  // writes, but each writes 5, so the result doesn't depend on their order.
  options->setNumberOfAdsToPrecache(100);
  runTogether([&](int i) {
    for (int n = 0; n < 200; ++n) {
      if (i == 0) {
        options->setCreativeType(n % 2 ? "image" : "video");
        parameter->setParameters(VelantrixServerParameter::Parameters{{"clickId", std::to_string(n)}});
      } else {
        // Two precaches capping the same object at once.
        if (options->numberOfAdsToPrecache() > 5) options->setNumberOfAdsToPrecache(5);
        (void)options->shouldDownloadAssets();
        (void)options->creativeType();
        (void)parameter->parameters();
      }
    }
  });
  EXPECT_EQ(options->numberOfAdsToPrecache(), 5);
}

}  // namespace
}  // namespace velantrix
