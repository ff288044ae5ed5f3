/*
 * Gives the campaign tests one fixture that can cache a campaign, show it through the facade and
 * then drive playback and page links by hand. A test describes its campaign in a CampaignShape,
 * cacheCampaign() writes the files and registers it, and show() presents it and keeps the screen
 * in screenRef. From there advance() moves playback, click() plays the part of the page, and
 * results are read from the event log and the server's request counts. Caching has to come before
 * show(), since a show without a ready campaign yields an error and no screen.
 */
#pragma once
// The campaign screen against the local HTTPS test ad server: a configured kit on the manual
// clock, a key window, cached campaigns with their video and page, and a delegate that logs
// clicks and rewards with the queue they arrived on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "Facade/FacadeTestSupport.h"
#include "Middleware/CacheClient.h"
#include "Model/Campaign.h"
#include "UserInterface/Campaign/CampaignVC.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/network/Reachability.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WKWebView.h"
#include "support/MP4Files.h"
#include "support/UIKitTestSupport.h"

namespace velantrix::campaign_testing {

using facade_testing::describe;
using facade_testing::queueName;
using testsupport::Answer;
using ErrorPtr = std::shared_ptr<const platform::Error>;

// Base and subclass write to the same log, so clicks and rewards appear in order among the other
// events.
class ClickRewardDelegate : public facade_testing::RecordingDelegate {
 public:
  explicit ClickRewardDelegate(std::shared_ptr<testsupport::EventLog> log) : RecordingDelegate(log), log_(log) {}
  void didReceiveClick(const std::string& placementID) override {
    log_->add("didReceiveClick " + placementID + " [" + queueName() + "]");
  }
  void didReceiveReward(const std::string& placementID, std::int64_t amount) override {
    log_->add("didReceiveReward " + placementID + " " + std::to_string(amount) + " [" + queueName() + "]");
  }

 private:
  std::shared_ptr<testsupport::EventLog> log_;
};

// The defaults describe a skippable video with its page in the cache. A test changes only the
// fields it is about.
struct CampaignShape {
  std::string type = "video";  // or "playable"
  std::string adUnitType = "interstitial";
  std::string rewardMethod = "client";
  std::int64_t rewardAmount = 10;
  std::string trackingURL = "https://track.example/click";
  std::string orientation;
  // Has no effect for a "playable", which gets no video file in either case.
  bool withVideo = true;
  bool withPage = true;
  testsupport::MP4Shape video{};
};

class CampaignFixture : public facade_testing::FacadeFixture {
 protected:
  static constexpr const char* kPlacement = "p1";

  // Network status, server answers and auto-caching are settled before the kit is configured, and
  // the stage to present on comes last.
  void SetUp() override {
    FacadeFixture::SetUp();
    Velantrix::setDelegate(clickDelegate);
    // Makes the network guard of a show pass whatever the machine running the tests is connected
    // to.
    platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::ReachableViaWiFi);
    server.on("POST", "/api/impressions/imp-1", Answer::json(R"({"status":"success"})"));
    server.on("POST", "/api/impressions/imp-1/finished", Answer::json(R"({"status":"success"})"));
    server.on("POST", "/api/impressions/imp-1/click", Answer::json(R"({"status":"success"})"));
    server.on("GET", std::string("/api/canReward/") + kPlacement, Answer::text("true"));
    // With it on, a successful impression report would ask for a further precache and add requests
    // that the tests do not expect.
    Velantrix::setAutoCaching(false);
    configureKit();
    uitest::setUpStage(root, window);
  }

  // Pending work runs first, while the objects it refers to still exist: the show's completion
  // writes into this fixture. Then the screen is released, before the stage it stood on is taken
  // down.
  void TearDown() override {
    platform::MainLoop::runUntilIdle();
    screenRef.reset();
    uitest::tearDownStage(root, window);
    platform::Reachability::resetForTesting();
    FacadeFixture::TearDown();
  }

  // A campaign of the placement, with its video file and page in the cache.
  std::shared_ptr<Campaign> cacheCampaign(const CampaignShape& shape = {}) {
    // The identifiers are fixed, and the server's routes for imp-1 depend on them. Two campaigns
    // cached in one test therefore share their files.
    platform::Json json{{"campaignId", "c1"},        {"impressionId", "imp-1"},
                        {"type", shape.type},         {"adUnitType", shape.adUnitType},
                        {"rewardMethod", shape.rewardMethod}, {"rewardAmount", shape.rewardAmount},
                        {"preparedTrackingUrl", shape.trackingURL}, {"storeAppId", "123456"},
                        {"orientation", shape.orientation}};
    auto campaign = std::make_shared<Campaign>(json);
    auto cacheClient = cache();
    // The cache's add() returns an error or null, so null means the file was stored.
    if (shape.withVideo && shape.type != "playable") {
      EXPECT_EQ(cacheClient->add(platform::dataFromString(testsupport::mp4Bytes(shape.video)), campaign->identifier, "mp4"),
                nullptr);
    }
    if (shape.withPage) {
      const std::string folder = cacheClient->cacheDirectoryPath() + "/" + campaign->identifier;
      std::filesystem::create_directories(folder);
      // The stream is a temporary and closes at the end of the statement, so the page is complete
      // before the campaign is registered.
      std::ofstream(folder + "/index.html") << "<html><body>card</body></html>";
    }
    cacheClient->add(campaign, kPlacement);
    return campaign;
  }

  // Shows the placement through the facade; the screen on show afterwards (null when none).
  std::shared_ptr<CampaignVC> show(std::shared_ptr<VelantrixServerParameter> parameter = nullptr) {
    // The completion usually runs long after show() has returned, when the screen ends. It reads
    // the showing state from inside, which lets tests check that the state was cleared beforehand.
    Velantrix::showCampaign(kPlacement, std::move(parameter), [this](bool success, ErrorPtr error) {
      events.add(std::string("completion show ") + (success ? "true" : "false") + " " + describe(error) + " [" +
                 queueName() + "] showing=" + (Velantrix::isShowingAds() ? "yes" : "no"));
      lastShowError = error;
    });
    // Taken before the loop runs, so a screen that fails at once is still returned for inspection.
    screenRef = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
    platform::MainLoop::runUntilIdle();
    return screenRef;
  }

  // Moves the manual clock in steps of the player's tick.
  void advance(double seconds) {
    // Adding 0.5 rounds to the nearest step. 1.2 / 0.2 comes out just under 6 in floating point
    // and would be cut to 5 without it. Distances under 0.1 s give no step at all.
    const int steps = static_cast<int>(seconds / 0.2 + 0.5);
    for (int i = 0; i < steps; ++i) platform::Clock::advance(0.2);
  }

  // A link the page starts; the web view's answer.
  bool click(const std::shared_ptr<CampaignVC>& screen, const std::string& url) {
    // The URL is dereferenced unchecked, so it has to be one that parses.
    return screen->webView()->wkWebView()->clickLinkForTesting(*platform::URL::parse(url));
  }

  std::size_t completions() const { return matching("completion show").size(); }
  // Returns as soon as n requests are there and accepts more; tests that need an exact number
  // compare hits() afterwards.
  bool waitForHits(const std::string& path, std::size_t n) {
    return platform::MainLoop::runUntil([&] { return server.hits(path) >= n; }, std::chrono::seconds(5));
  }

  std::shared_ptr<ClickRewardDelegate> clickDelegate = std::make_shared<ClickRewardDelegate>(eventLog);
  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<platform::Window> window;
  // Keeps the screen alive after it has been dismissed, until the next show() or the teardown
  // replaces it.
  std::shared_ptr<CampaignVC> screenRef;
  // Set by each completion of show(), and so back to null after a success.
  ErrorPtr lastShowError;
};

}  // namespace velantrix::campaign_testing
