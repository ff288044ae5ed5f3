// Races between the screen on the main thread and the URL session's thread, or notifications
// from other threads: every show ends exactly once, nothing is used after it was freed, and
// the showing state is never left set.
#include <thread>

#include "UserInterface/Campaign/CampaignTestSupport.h"

namespace velantrix::campaign_testing {
namespace {

class CampaignRaceTest : public CampaignFixture {
 protected:
  // Shows and keeps no reference of the test's own: the screen lives as the kit holds it.
  std::weak_ptr<CampaignVC> showUnheld() {
    std::weak_ptr<CampaignVC> weak = show();
    screenRef.reset();
    return weak;
  }
  // Bounded: the screen is freed once everything that holds it has run.
  bool freed(const std::weak_ptr<CampaignVC>& weak) {
    return platform::MainLoop::runUntil([&] { return weak.expired(); }, std::chrono::seconds(5));
  }
};

TEST_F(CampaignRaceTest, CloseWhileTheImpressionReportIsUnderWay) {
  Velantrix::setAutoCaching(true);
  server.on("GET", "/api/campaigns", Answer::json(facade_testing::campaignsAnswer({"c2"})));
  server.on("POST", "/api/impressions/imp-1", Answer::json(R"({"status":"success"})").delayed(std::chrono::milliseconds(50)));
  cacheCampaign();
  auto weak = showUnheld();
  ASSERT_FALSE(weak.expired());
  weak.lock()->close();
  EXPECT_FALSE(Velantrix::isShowingAds());
  ASSERT_TRUE(freed(weak));
  // The report's success still asks for the next campaign of the placement.
  ASSERT_TRUE(waitForHits("/api/campaigns", 1));
  platform::MainLoop::runUntil([&] { return internal::precachingPlacementsForTesting().empty(); });
  EXPECT_EQ(completions(), 1u);
}

TEST_F(CampaignRaceTest, BackgroundFromAnotherThreadDuringTheCloseCountdown) {
  CampaignShape shape;
  shape.type = "playable";
  cacheCampaign(shape);
  auto screen = show();
  ASSERT_TRUE(screen);
  for (int tick = 0; tick < 10; ++tick) platform::Clock::advance(0.2);
  std::thread([] { platform::Application::shared().enterBackground(); }).join();
  platform::MainLoop::runUntilIdle();
  platform::Clock::advance(30.0);
  EXPECT_TRUE(screen->closeWebViewButton()->isHidden());
  std::thread([] { platform::Application::shared().enterForeground(); }).join();
  platform::MainLoop::runUntilIdle();
  for (int tick = 0; tick < 15; ++tick) platform::Clock::advance(0.2);
  EXPECT_FALSE(screen->closeWebViewButton()->isHidden());
  // A background after the end starts nothing again.
  screen->close();
  std::thread([] {
    platform::Application::shared().enterBackground();
    platform::Application::shared().enterForeground();
  }).join();
  platform::MainLoop::runUntilIdle();
  EXPECT_FALSE(screen->isCloseTimerRunning());
  EXPECT_EQ(completions(), 1u);
}

TEST_F(CampaignRaceTest, NetworkFailingMidReportLeavesOneEndingAndNoReward) {
  server.on("POST", "/api/impressions/imp-1", Answer::json(R"({"status":"success"})").closedAfterHeaders());
  server.on("POST", "/api/impressions/imp-1/finished", Answer::json(R"({"status":"success"})").closedAfterHeaders());
  server.on("GET", "/api/canReward/p1", Answer::text("true").closedAfterHeaders());
  CampaignShape shape;
  shape.adUnitType = "rewarded_video";
  cacheCampaign(shape);
  auto weak = showUnheld();
  ASSERT_FALSE(weak.expired());
  advance(30.0);
  ASSERT_TRUE(waitForHits("/api/canReward/p1", 1));
  ASSERT_TRUE(click(weak.lock(), "closead://"));
  ASSERT_TRUE(freed(weak));
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(matching("completion show"), std::vector<std::string>{"completion show true null [main] showing=no"});
  EXPECT_TRUE(matching("didReceiveReward").empty());
  EXPECT_FALSE(Velantrix::isShowingAds());
}

// The host's completion drops the last reference to the screen from inside the screen's own
// callbacks; under ASan a use after that fails the test.
TEST_F(CampaignRaceTest, ScreenReleasedFromInsideItsOwnCallbacks) {
  enum class Way { CloseButton, CloseLink, SheetFinished, PlayerFailure, PageFailure };
  for (Way way : {Way::CloseButton, Way::CloseLink, Way::SheetFinished, Way::PlayerFailure, Way::PageFailure}) {
    SCOPED_TRACE(static_cast<int>(way));
    events.clear();
    CampaignShape shape;
    if (way == Way::CloseButton) shape.type = "playable";
    cacheCampaign(shape);
    auto weak = showUnheld();
    ASSERT_FALSE(weak.expired());
    if (shape.type != "playable" && way != Way::PlayerFailure) advance(30.0);
    switch (way) {
      case Way::CloseButton: {
        for (int tick = 0; tick < 25; ++tick) platform::Clock::advance(0.2);
        auto button = std::dynamic_pointer_cast<platform::Control>(weak.lock()->closeWebViewButton());
        button->sendActions(platform::ControlEvents::kTouchUpInside);
        break;
      }
      case Way::CloseLink:
        EXPECT_TRUE(weak.lock()->webView()->wkWebView()->clickLinkForTesting(*platform::URL::parse("closead://")));
        break;
      case Way::SheetFinished: {
        EXPECT_TRUE(weak.lock()->webView()->wkWebView()->clickLinkForTesting(*platform::URL::parse("reportclick://")));
        platform::Clock::advance(platform::ViewController::kTransitionDuration);
        auto sheet = weak.lock()->storeProductViewController();
        sheet->closeForTesting();
        break;
      }
      case Way::PlayerFailure: {
        auto item = weak.lock()->playerLayer()->player()->currentItem();
        item->failForTesting(std::make_shared<platform::Error>("AVFoundationErrorDomain", -11800, "broken"));
        break;
      }
      case Way::PageFailure: {
        // The end card on show breaks off: it has no close control of its own.
        auto engine = weak.lock()->webView()->wkWebView();
        engine->failNavigationForTesting(std::make_shared<platform::Error>("NSURLErrorDomain", -1100, "gone"));
        break;
      }
    }
    ASSERT_TRUE(freed(weak));
    EXPECT_EQ(completions(), 1u);
    EXPECT_FALSE(Velantrix::isShowingAds());
    EXPECT_EQ(root->presentedViewController(), nullptr);
  }
}

TEST_F(CampaignRaceTest, TwoThreadsShowingAtOnceStartOneScreen) {
  // The guard and the setting are one critical section: of two callers only one passes. The
  // screen itself needs the main thread, so the second caller only meets the guard here.
  cacheCampaign();
  show();
  ASSERT_TRUE(Velantrix::isShowingAds());
  std::string outcome;
  std::thread([&] {
    Velantrix::showCampaign(kPlacement, nullptr, [&](bool success, ErrorPtr error) {
      outcome = std::string(success ? "true " : "false ") + describe(error);
    });
  }).join();
  EXPECT_EQ(outcome, "false kit 5");
  screenRef->close();
  EXPECT_FALSE(Velantrix::isShowingAds());
}

}  // namespace
}  // namespace velantrix::campaign_testing
