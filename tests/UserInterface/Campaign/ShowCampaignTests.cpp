// Velantrix::showCampaign: its guards, the showing state, the completion wrapper, and whole
// shows from precache to completion.
#include "Extensions/ErrorExtensions.h"
#include "UserInterface/Campaign/CampaignTestSupport.h"
#include "support/CreativeFixtures.h"

namespace velantrix::campaign_testing {
namespace {

using NetworkStatus = platform::Reachability::NetworkStatus;

// Adds a way to tell a completion that ran inside showCampaign from one that ran after it had
// returned, which is the difference between a refused show and a running one.
class ShowCampaignTest : public CampaignFixture {
 protected:
  // Calls showCampaign and records whether the completion ran before it returned.
  // The completion may also run later, when a shown screen ends: it writes into the fixture.
  std::string showNow() {
    // Shared with the completion, which can outlive this call by as long as the screen is up.
    auto returned = std::make_shared<bool>(false);
    // Stays "none" if the completion has not run by the time showCampaign returns, which the tests
    // read as a show that has started.
    outcome = "none";
    Velantrix::showCampaign(kPlacement, nullptr, [this, returned](bool success, ErrorPtr error) {
      // A completion that runs later adds " late" and overwrites the member, but not the copy
      // already returned.
      outcome = std::string(success ? "true " : "false ") + describe(error) + (*returned ? " late" : "") +
                " showing=" + (Velantrix::isShowingAds() ? "yes" : "no");
      // A success keeps the last error, so its message can still be compared afterwards.
      if (error) lastShowError = error;
    });
    *returned = true;
    return outcome;
  }
  std::string outcome;
};

// A refused show calls its completion before it returns, leaves the showing state alone and
// reports nothing. Cellular counts as reachable only on a device.
TEST_F(ShowCampaignTest, GuardsFailAtOnceWithoutStateOrReport) {
  struct Row {
    const char* name;
    // An empty value for onDevice sets no override, which suits the first row: without a network
    // it does not matter where the test runs.
    std::optional<NetworkStatus> status;
    std::optional<bool> onDevice;
    const char* outcome;
  };
  const Row rows[] = {
      {"not reachable", NetworkStatus::NotReachable, std::nullopt, "false kit 3 showing=no"},
      {"cellular off device", NetworkStatus::ReachableViaWWAN, false, "false kit 3 showing=no"},
  };
  // One campaign is enough for the whole test, as the refused shows do not use it up and the
  // passing one still finds it.
  cacheCampaign();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::Reachability::setStatusOverride(row.status);
    platform::Reachability::setRunningOnDevice(row.onDevice);
    EXPECT_EQ(showNow(), row.outcome);
  }
  platform::Reachability::setStatusOverride(NetworkStatus::ReachableViaWWAN);
  platform::Reachability::setRunningOnDevice(true);
  EXPECT_EQ(showNow(), "none");  // cellular on a device passes
  // The first screen is still up, so the second call is refused with error 5. The state reads yes
  // because it belongs to the first show.
  EXPECT_EQ(showNow(), "false kit 5 showing=yes");
  // The fixture keeps the screen, so the close below has something to act on.
  ASSERT_TRUE(screenRef = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController()));
  screenRef->close();
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_TRUE(matching("report: ").empty());
}

// This failure happens after the guards have passed, so unlike theirs it is reported, and the
// showing state has to be undone before the completion runs.
TEST_F(ShowCampaignTest, NoReadyCampaignClearsTheStateBeforeTheCompletionAndReportsOnce) {
  EXPECT_EQ(showNow(), "false kit 4 showing=no");
  EXPECT_EQ(lastShowError->message(), "Precache ads for placement before trying to show ads. Domain: com.velantrix Code: 4");
  EXPECT_EQ(matching("report: "), std::vector<std::string>{"report: Precache ads for placement before trying to show ads. Domain: com.velantrix Code: 4"});
  // showingPlacement went with it: with auto-caching off, one ready campaign is enough again.
  cacheCampaign();
  Velantrix::precacheCampaigns(kPlacement, platform::DispatchQueue::main(), recorder("precache"));
  ASSERT_TRUE(waitFor("completion precache"));
  // A campaign that was ready in the cache satisfied the precache. Had the placement still counted
  // as showing, a request would have gone out.
  EXPECT_EQ(server.hits("/api/campaigns"), 0u);
}

// The campaign is taken before a controller to present over is looked for, so this failure costs a
// campaign.
TEST_F(ShowCampaignTest, NoControllerToPresentOverFailsThroughTheWrapper) {
  cacheCampaign();
  // Both the fixture's reference and the application's key window have to go, so that no
  // controller can be found through either.
  window.reset();
  platform::Application::shared().setKeyWindow(nullptr);
  EXPECT_EQ(showNow(), "false kit 2 showing=no");
  EXPECT_EQ(lastShowError->message(), "Can't find top most view controller to show ads. Domain: com.velantrix Code: 2");
  EXPECT_EQ(matching("report: ").size(), 1u);
  EXPECT_FALSE(Velantrix::isCampaignReady(kPlacement));  // the campaign stays used
}

// Checks that the state left by a show that ended well does not get in the way of the next one.
TEST_F(ShowCampaignTest, AScreenThatEndsWellReportsNothingAndANewShowThenPasses) {
  // Two are cached because each show uses one up.
  cacheCampaign();
  cacheCampaign();
  EXPECT_EQ(showNow(), "none");
  auto screen = std::dynamic_pointer_cast<CampaignVC>(root->presentedViewController());
  ASSERT_TRUE(screen);
  // Skipping brings up the end card at once, whose "closead" link then ends the screen.
  screen->skip();
  EXPECT_TRUE(click(screen, "closead://"));
  EXPECT_TRUE(matching("report: ").empty());
  // "none" here means that the second show was accepted; a leftover showing state would have given
  // error 5.
  EXPECT_EQ(showNow(), "none");
  EXPECT_TRUE(root->presentedViewController());
}

// Stands on the plain facade fixture, because CampaignFixture configures the kit in its SetUp.
class ShowCampaignUnconfiguredTest : public facade_testing::FacadeFixture {};

// Both failures run their completion before the call returns, which is why a local captured by
// reference will do.
TEST_F(ShowCampaignUnconfiguredTest, BeforeConfigureAndWithoutAMonitor) {
  std::string outcome;
  Velantrix::showCampaign("p1", nullptr, [&](bool success, ErrorPtr error) {
    outcome = std::string(success ? "true " : "false ") + describe(error);
  });
  EXPECT_EQ(outcome, "false kit 1");
  // Switched on before the kit is configured and kept until the second show has returned, so no
  // monitor can be made in between.
  platform::Reachability::setCreationFails(true);
  configureKit();
  Velantrix::showCampaign("p1", nullptr, [&](bool success, ErrorPtr error) {
    // Code 2 also goes with other messages, such as the one for a missing controller, so the
    // message is compared instead of the short description.
    outcome = std::string(success ? "true " : "false ") + error->message();
  });
  platform::Reachability::resetForTesting();
  EXPECT_EQ(outcome, "false Unexpected internal error. Domain: com.velantrix Code: 2");
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_TRUE(matching("report: ").empty());
}

// ---- Whole shows, from precache to completion ----

// Writes the campaign's video and page into the cache, as the kit's precache would.
class WritingPrecache : public internal::CampaignPrecache {
 public:
  WritingPrecache(std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client)
      : campaign_(std::move(campaign)), client_(std::move(client)) {}
  // The files are written before this returns, but the completion goes through the queue, so the
  // caller does not get its answer inside its own call.
  void precache(platform::DispatchQueuePtr queue, std::function<void(bool, ErrorPtr)> completion) override {
    const auto& cacheClient = client_->cacheClient;
    if (campaign_->type != "playable") {
      // Six seconds is the length the end-to-end test advances by to reach the end.
      cacheClient->add(platform::dataFromString(testsupport::mp4Bytes({.durationSeconds = 6.0})), campaign_->identifier,
                       "mp4");
    }
    const std::string folder = cacheClient->cacheDirectoryPath() + "/" + campaign_->identifier;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/index.html") << "<html><body>card</body></html>";
    // Captures the completion alone and not this object, which may be gone when the block runs.
    queue->async([completion] { completion(true, nullptr); });
  }

 private:
  std::shared_ptr<Campaign> campaign_;
  std::shared_ptr<Client> client_;
};

// The parameters are the campaign's type and its ad unit type, in that order.
class ShowCampaignEndToEndTest : public CampaignFixture,
                                 public ::testing::WithParamInterface<std::pair<std::string, std::string>> {
 protected:
  void SetUp() override {
    CampaignFixture::SetUp();
    // Swaps only the download step. Fetching the campaign list, caching, showing and reporting
    // remain the kit's own.
    internal::setCampaignPrecacheFactoryForTesting(
        [](std::shared_ptr<Campaign> campaign, std::shared_ptr<Client> client, std::string) {
          return std::make_shared<WritingPrecache>(std::move(campaign), std::move(client));
        });
  }
};

// One show from the campaign request to the dismissed store sheet, where closing the sheet also
// ends the ad. The log is compared at the end, so a doubled completion, click or reward would
// fail.
TEST_P(ShowCampaignEndToEndTest, PrecacheShowPlayClickAndCloseTheSheet) {
  const auto& [type, adUnitType] = GetParam();
  platform::Json data = platform::Json::array();
  data.push_back({{"campaignId", "c1"}, {"impressionId", "imp-1"}, {"type", type}, {"adUnitType", adUnitType},
                  {"rewardMethod", "client"}, {"rewardAmount", 10}, {"storeAppId", "42"},
                  {"preparedTrackingUrl", "https://track.example/click"}});
  server.on("GET", "/api/campaigns", Answer::json(platform::Json{{"status", "success"}, {"data", data}}.dump()));
  Velantrix::precacheCampaigns(kPlacement, platform::DispatchQueue::main(), recorder("precache"));
  ASSERT_TRUE(waitFor("completion precache true"));
  ASSERT_TRUE(Velantrix::isCampaignReady(kPlacement));

  auto screen = show();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(Velantrix::isShowingAds());
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1", 1));
  if (type == "playable") {
    // 25 ticks of 0.2 s make 5.0 s, after which the playable's close button is out. There is no
    // video to play to its end and so no "finished" to wait for.
    for (int tick = 0; tick < 25; ++tick) platform::Clock::advance(0.2);
    EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
  } else {
    advance(6.0);  // the whole video
    ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
  }
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  // One link of the page does two things: it sends the click report and presents the store sheet
  // over the ad.
  EXPECT_TRUE(click(screen, "reportclick://"));
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/click", 1));
  EXPECT_EQ(screen->presentedViewController(), screen->storeProductViewController());
  EXPECT_EQ(screen->storeProductViewController()->loadedProducts().at(0).at("id"), "42");
  // Lets the sheet's presentation finish before it is closed again.
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  screen->storeProductViewController()->closeForTesting();
  platform::MainLoop::runUntilIdle();
  // The answer carries a reward for each kind, but only the rewarded unit is expected to pay it
  // out.
  if (adUnitType == "rewarded_video") {
    ASSERT_TRUE(waitFor("didReceiveReward"));
    EXPECT_EQ(matching("didReceiveReward"), std::vector<std::string>{"didReceiveReward p1 10 [main]"});
  }
  EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show true null [main] showing=no"});
  EXPECT_EQ(matching("didReceiveClick"), std::vector<std::string>{"didReceiveClick p1 [main]"});
  // The ad screen has gone together with the sheet that stood over it.
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_FALSE(Velantrix::isCampaignReady(kPlacement));
  EXPECT_TRUE(matching("report: ").empty());
}

// The last argument names the cases, for example video_rewarded_video. GoogleTest accepts only
// letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Kinds, ShowCampaignEndToEndTest,
                         ::testing::Values(std::make_pair(std::string("video"), std::string("interstitial")),
                                           std::make_pair(std::string("video"), std::string("rewarded_video")),
                                           std::make_pair(std::string("playable"), std::string("interstitial"))),
                         [](const auto& info) { return info.param.first + "_" + info.param.second; });

}  // namespace
}  // namespace velantrix::campaign_testing

namespace velantrix::campaign_testing {
namespace {

// The kit's own precache: the video and the end card are downloaded from the test server.
TEST_F(ShowCampaignTest, ARewardedVideoPrecachedByTheKitPlaysToItsCardAndEndsThroughTheSheet) {
  // With no factory set, the kit goes back to its own precache.
  internal::setCampaignPrecacheFactoryForTesting(nullptr);
  // The length has to agree with the advance(4.0) below, which plays the video to its end.
  server.host("/v.mp4", testsupport::mp4Bytes({.durationSeconds = 4.0}), "video/mp4");
  const std::string origin = server.baseURL();
  testsupport::EndCard card = testsupport::endCard(origin, 3);
  const platform::Json endAssets = testsupport::hostEndCard(server, origin, card, testsupport::pngImage(4, 4));
  platform::Json data = platform::Json::array();
  data.push_back({{"campaignId", "c1"}, {"impressionId", "imp-1"}, {"type", "video"},
                  {"adUnitType", "rewarded_video"}, {"rewardMethod", "client"}, {"rewardAmount", 10},
                  {"videoUrl", origin + "/v.mp4"}, {"endUrl", {origin + card.pagePath}}, {"endAssets", {endAssets}},
                  {"customImage", origin + card.customImagePath}, {"preparedTrackingUrl", "https://track.example/c"}});
  server.on("GET", "/api/campaigns", Answer::json(platform::Json{{"status", "success"}, {"data", data}}.dump()));
  Velantrix::precacheCampaigns(kPlacement, platform::DispatchQueue::main(), recorder("precache"));
  ASSERT_TRUE(waitFor("completion precache"));
  // The wait above ends on either outcome, so a failed precache is told apart here at once and the
  // log is printed with it.
  ASSERT_TRUE(has("completion precache true")) << testing::PrintToString(events.events());

  auto screen = show();
  ASSERT_TRUE(screen);
  // Both paths being set shows that the screen found the downloaded video and page in the cache.
  ASSERT_TRUE(screen->filePath());
  ASSERT_TRUE(screen->htmlPath());
  advance(4.0);
  ASSERT_TRUE(waitForHits("/api/impressions/imp-1/finished", 1));
  EXPECT_TRUE(screen->playerPlaceholder()->isHidden());
  // No wait for the click report here; the test goes on to the sheet, whose closing ends the ad
  // and leads to the reward.
  EXPECT_TRUE(click(screen, "reportclick://"));
  platform::Clock::advance(platform::ViewController::kTransitionDuration);
  screen->storeProductViewController()->closeForTesting();
  ASSERT_TRUE(waitFor("didReceiveReward"));
  EXPECT_EQ(matching("didReceiveReward"), std::vector<std::string>{"didReceiveReward p1 10 [main]"});
  EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show true null [main] showing=no"});
}

}  // namespace
}  // namespace velantrix::campaign_testing
