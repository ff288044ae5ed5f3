// The links of every screen's page, tapped through its web engine: links to other apps and
// links that fail leave the page as it was (but for the offer wall on the legacy engine, which
// ends on a failed link); a click counts whatever its URL, and only a URL that is safe is
// loaded or opened.
#include <string>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "UserInterface/Screens/ScreensTestSupport.h"

namespace velantrix::screens_testing {
namespace {

class ScreenLinksTest : public ScreensFixture {
 protected:
  std::vector<std::string> screenEvents() const {
    return events.startingWith({"didReceiveClick", "open ", "completion screen", "report: "});
  }
};

TEST_F(ScreenLinksTest, LinksToOtherAppsAndLinksThatFailLeaveThePageOnShow) {
  const platform::ErrorPtr offline =
      platform::makeError(platform::kURLErrorDomain, -1009, "The Internet connection appears to be offline.");
  struct Link {
    const char* url;
    bool failsOffline;  // a web page the device cannot reach
  };
  const Link links[] = {{"itms-apps://itunes.example/app/id1", false},
                        {"mailto:someone@example.com", false},
                        {"tel:+15550100", false},
                        {"sms:+15550100", false},
                        {"https://elsewhere.example/page", true}};
  for (const char* version : {"9.0", "8.4"}) {
    useEngine(version);
    for (Screen kind : {Screen::EndCard, Screen::Playable, Screen::Popup, Screen::Wall}) {
      for (const auto& link : links) {
        SCOPED_TRACE(std::string(version) + " " + nameOf(kind) + " " + link.url);
        events.clear();
        auto screen = showScreen(kind);
        ASSERT_TRUE(screen);
        auto& engine = engineOf(screen);
        if (kind == Screen::Wall) {
          ASSERT_TRUE(engine.finishLoadingForTesting());  // the wall's page is there
        }
        const auto shown = engine.currentURL();
        ASSERT_TRUE(shown);

        EXPECT_TRUE(tap(screen, link.url));
        if (link.failsOffline) {
          EXPECT_TRUE(engine.isLoading());
          EXPECT_TRUE(engine.failProvisionalNavigationForTesting(offline));
          platform::MainLoop::runUntilIdle();
        }
        if (kind == Screen::Wall && link.failsOffline && std::string(version) == "8.4") {
          // The legacy engine tells the wall of the failed link as of any failure, and the wall
          // ends with it, as it does when its page fails.
          const auto seen = screenEvents();
          ASSERT_EQ(seen.size(), 2u);
          EXPECT_EQ(seen[0], "completion screen false platform [main]");
          EXPECT_EQ(seen[1], "report: " + errorMessage(*offline));
          EXPECT_EQ(root->presentedViewController(), nullptr);
          EXPECT_FALSE(Velantrix::isShowingAds());
          continue;
        }
        // Nothing ends and nothing is reported: the page the user had is still there.
        EXPECT_TRUE(screenEvents().empty());
        EXPECT_EQ(root->presentedViewController(), screen);
        EXPECT_EQ(engine.currentURL(), shown);
        EXPECT_FALSE(engine.isLoading());

        closeIfShown(screen);
        EXPECT_EQ(screenEvents(), std::vector<std::string>{"completion screen true null [main]"});
      }
    }
  }
}

TEST_F(ScreenLinksTest, AWallWhosePageCannotConnectEndsOnEitherEngine) {
  for (const char* version : {"9.0", "8.4"}) {
    SCOPED_TRACE(version);
    useEngine(version);
    events.clear();
    auto screen = showScreen(Screen::Wall);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(engineOf(screen).failProvisionalNavigationForTesting(
        platform::makeError(platform::kURLErrorDomain, -1004, "Could not connect to the server.")));
    platform::MainLoop::runUntilIdle();
    const auto seen = screenEvents();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "completion screen false platform [main]");
    EXPECT_NE(seen[1].find("Could not connect to the server."), std::string::npos) << seen[1];
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_FALSE(Velantrix::isShowingAds());
  }
}

// What a click does with each kind of URL, on each screen that has one: the campaign's tracking
// URL (loaded into its web view), the popup's tracking URL and the wall's click target (opened
// outside the app).
TEST_F(ScreenLinksTest, AClickCountsWhateverItsURLAndOnlySafeURLsAreLoadedOrOpened) {
  struct Row {
    std::string url;
    bool counted;  // the delegate is told and the click reported
    bool goes;     // loaded or opened
  };
  const std::vector<Row> rows = {
      {"https://track.example/click", true, true},
      {"http://track.example/click?id=1", true, true},
      {"itms-apps://itunes.example/app/id1", true, true},
      {"tel:+15550100", true, true},
      {"mailto:someone@example.com", true, true},
      {"sms:+15550100", true, true},
      {"//track.example/click", true, false},  // no scheme: it would resolve against the page
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", true, false},
      {"data:text/html,hi", true, false},
      {"reportclick://again", true, false},
      {"closead://", true, false},
      {"click://x", true, false},
      {"", false, false},  // no URL at all
  };
  for (Screen kind : {Screen::EndCard, Screen::Popup, Screen::Wall}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(nameOf(kind)) + " \"" + row.url + "\"");
      events.clear();
      server.clearRequests();
      auto screen = showScreen(kind, row.url);
      ASSERT_TRUE(screen);
      auto& engine = engineOf(screen);
      const auto loadsBefore = engine.loads().size();

      if (kind == Screen::Wall) {
        // The page names its target after the scheme, escaped.
        EXPECT_TRUE(tap(screen, "click://" + platform::percentEncodeQueryComponent(row.url)));
      } else {
        EXPECT_TRUE(tap(screen, kind == Screen::Popup ? "click://" : "reportclick://"));
      }

      std::vector<std::string> expected;
      if (row.counted) expected.push_back(std::string("didReceiveClick ") + (kind == Screen::Wall ? kWallApp : kPlacement) + " [main]");
      if (row.goes && kind != Screen::EndCard) expected.push_back("open " + row.url);
      // The popup always closes on a click; the wall when the click counted; the campaign
      // shows the store sheet instead.
      if (kind == Screen::Popup || (kind == Screen::Wall && row.counted)) expected.push_back("completion screen true null [main]");
      EXPECT_EQ(screenEvents(), expected);

      if (kind == Screen::EndCard) {
        auto campaign = std::dynamic_pointer_cast<CampaignVC>(screen);
        EXPECT_EQ(campaign->presentedViewController(), campaign->storeProductViewController());
        ASSERT_EQ(engine.loads().size(), loadsBefore + (row.goes ? 1 : 0));
        if (row.goes) {
          EXPECT_EQ(engine.loads().back(), (platform::WebLoad{platform::WebLoad::Kind::Request, row.url, std::nullopt, ""}));
        }
        platform::Clock::advance(platform::ViewController::kTransitionDuration);
      }
      closeIfShown(screen);
      const char* clicks = kind == Screen::Popup ? "/api/impressions/imp-7/click" : "/api/impressions/imp-1/click";
      // The wall reports no click to the ad server.
      const std::size_t reports = row.counted && kind != Screen::Wall ? 1 : 0;
      if (reports) {
        EXPECT_TRUE(waitForHits(clicks, reports));
      }
      EXPECT_EQ(server.hits(clicks), reports);
    }
  }
}

// The host presents something of its own over the popup or the wall, and the page closes during
// that slide: the screen still goes, and the host hears once, when it is gone.
TEST_F(ScreenLinksTest, AnEndingDuringASlideOverTheScreenWaitsForItAndTakesTheScreenAway) {
  constexpr double kSlide = platform::ViewController::kTransitionDuration;
  for (Screen kind : {Screen::Popup, Screen::Wall}) {
    SCOPED_TRACE(nameOf(kind));
    events.clear();
    auto screen = showScreen(kind);
    ASSERT_TRUE(screen);
    if (kind == Screen::Wall) {
      ASSERT_TRUE(engineOf(screen).finishLoadingForTesting());
    }
    auto hosts = platform::ViewController::make();
    ASSERT_TRUE(screen->present(hosts, true));
    platform::Clock::advance(0.1);

    EXPECT_TRUE(tap(screen, "closead://"));
    EXPECT_FALSE(has("completion screen")) << "the screen is still on show";
    EXPECT_EQ(root->presentedViewController(), screen);
    platform::Clock::advance(kSlide - 0.1 - 0.01);
    platform::MainLoop::runUntilIdle();
    EXPECT_FALSE(has("completion screen"));
    platform::Clock::advance(0.01);
    platform::MainLoop::runUntilIdle();

    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(screen->view()->window(), nullptr);
    EXPECT_EQ(hosts->view()->window(), nullptr) << "what stood over the screen goes with it";
    settleNetwork();
    EXPECT_EQ(screenEvents(), std::vector<std::string>{"completion screen true null [main]"});
    EXPECT_FALSE(Velantrix::isShowingAds());
  }
}

}  // namespace
}  // namespace velantrix::screens_testing
