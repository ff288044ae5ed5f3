// The links of every screen's page, tapped through its web engine: links to other apps and
// links that fail leave the page as it was.
#include <string>
#include <vector>

#include "UserInterface/Screens/ScreensTestSupport.h"

namespace velantrix::screens_testing {
namespace {

class ScreenLinksTest : public ScreensFixture {
 protected:
  std::vector<std::string> screenEvents() const {
    std::vector<std::string> found;
    for (const auto& e : events.events()) {
      for (const char* prefix : {"didReceiveClick", "open ", "completion screen", "report: "}) {
        if (e.rfind(prefix, 0) == 0) found.push_back(e);
      }
    }
    return found;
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

}  // namespace
}  // namespace velantrix::screens_testing
