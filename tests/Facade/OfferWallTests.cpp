// The offer wall: its page URL, its links, its failures and showOfferWall's guards, through the
// facade against the local HTTPS test server.
#include <memory>
#include <string>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "Facade/OfferScreensTestSupport.h"
#include "UserInterface/OfferWall/OfferWallVC.h"
#include "platform/webkit/WebPlatform.h"

namespace velantrix::facade_testing {
namespace {

// The fixture writes this into the offer wall host setting and the URL tests pass it to pageURL
// directly. The expected URLs spell the host out, so a change here must be made in them too.
constexpr const char* kHost = "offerwall.test";
constexpr const char* kIdentifier = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(OfferWallURLTest, EachValueStaysOneValueOfItsKey) {
  struct Case {
    std::string appID, userID, idfa, clickID, expected;
  };
  const std::vector<Case> cases = {
      {"wall-1", "user-1", kIdentifier, "ck-9",
       "https://offerwall.test/ioswidget/?appid=wall-1&userid=user-1&idfa=E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
       "&pub_click_id=ck-9"},
      // Tracking off and no click id.
      {"wall-1", "user-1", "", "", "https://offerwall.test/ioswidget/?appid=wall-1&userid=user-1&idfa=&pub_click_id="},
      // Characters that would start, end or split a parameter, and non-ASCII text.
      {"w&x=1", "a&b=c d#e+f", "", "c&idfa=X",
       "https://offerwall.test/ioswidget/?appid=w%26x%3D1&userid=a%26b%3Dc%20d%23e%2Bf&idfa="
       "&pub_click_id=c%26idfa%3DX"},
      {"w", "\xC3\xA9~._-", "", "", "https://offerwall.test/ioswidget/?appid=w&userid=%C3%A9~._-&idfa=&pub_click_id="},
  };
  // The text is compared first and then the parsed URL, whose absoluteString must give back the
  // same characters: parsing may neither decode an escape nor add a second one. A click id of
  // "c&idfa=X" must come out as "c%26idfa%3DX"; left bare, it would add a second idfa parameter to
  // the page's query.
  for (const auto& c : cases) {
    EXPECT_EQ(OfferWallVC::pageURLText(kHost, c.appID, c.userID, c.idfa, c.clickID), c.expected) << c.userID;
    const auto url = OfferWallVC::pageURL(kHost, c.appID, c.userID, c.idfa, c.clickID);
    ASSERT_TRUE(url) << c.userID;
    EXPECT_EQ(url->absoluteString(), c.expected);
  }
  // A port and a bracketed IPv6 address still count as a bare host. Only acceptance is checked
  // here, not the resulting text.
  for (const std::string host : {"127.0.0.1:8443", "[::1]", "[::1]:8443"}) {
    EXPECT_TRUE(OfferWallVC::pageURL(host, "a", "u", "", "")) << host;
  }
}

TEST(OfferWallURLTest, AHostSettingThatIsNoBareHostGivesNoURL) {
  for (const std::string host : {"", "bad host", "evil.test/steal?x=", "evil.test#", "user@evil.test", "a.test/", "a.test:"}) {
    EXPECT_FALSE(OfferWallVC::pageURL(host, "a", "u", "", "")) << host;
  }
}

class OfferWallTest : public OfferScreensFixture {
 protected:
  void SetUp() override {
    OfferScreensFixture::SetUp();
    // The settings are read, changed in one field and written back whole, so the other values in
    // force after the base SetUp survive.
    auto settings = platform::Settings::get();
    settings.offerWallHost = kHost;
    platform::Settings::set(settings);
  }

  void TearDown() override {
    OfferScreensFixture::TearDown();
    // The system version is shared by the whole process. Without this reset, the "8.4" set by the
    // legacy engine test would choose the engine of the tests that run after it.
    platform::WebPlatform::setSystemVersion(std::nullopt);
  }

  std::shared_ptr<OfferWallVC> presentedWall() {
    // The cast gives null both when nothing is presented and when the presented controller is of
    // another type, so a non-null result proves that a wall is up.
    return std::dynamic_pointer_cast<OfferWallVC>(root->presentedViewController());
  }
  // Shows the wall of "wall-app" and checks it is up with its page requested.
  std::shared_ptr<OfferWallVC> showWall(std::shared_ptr<VelantrixServerParameter> parameter = nullptr) {
    Velantrix::showOfferWall("wall-app", std::move(parameter), recorder("wall"));
    platform::MainLoop::runUntilIdle();
    auto wall = presentedWall();
    // A function that returns a value cannot use the ASSERT macros, so a failure here does not
    // stop the test. Callers must check the returned wall themselves before using it.
    EXPECT_TRUE(wall);
    EXPECT_TRUE(Velantrix::isShowingAds());
    return wall;
  }
  // The events a wall produces, in order.
  std::vector<std::string> wallEvents() const {
    // The space after "open" and the name after "completion" belong to the prefixes, so
    // completions recorded under another name, such as "offline", are left out. Tests compare the
    // whole list, which makes a surplus event of these four kinds fail them as well.
    return events.startingWith({"didReceiveClick", "open ", "completion wall", "report: "});
  }
};

TEST_F(OfferWallTest, ClickOpensTheTargetTellsTheDelegateAndEndsOnce) {
  configureKit();
  // The idfa parameter depends on both calls: the expected URL below carries the identifier,
  // whereas a wall without one sends the key with an empty value.
  platform::AdvertisingIdentifierManager::sharedManager().setAdvertisingTrackingEnabled(true);
  platform::AdvertisingIdentifierManager::sharedManager().setAdvertisingIdentifier(kIdentifier);
  auto parameter = std::make_shared<VelantrixServerParameter>();
  parameter->setParameters(VelantrixServerParameter::Parameters{{"clickId", "c&1"}});
  auto wall = showWall(parameter);
  ASSERT_TRUE(wall);
  // The test does not choose the user id, so it reads the stored one to build the expected URL.
  const auto userID = internal::storedUserID();
  ASSERT_TRUE(userID);
  EXPECT_EQ(wall->appID(), "wall-app");  // the placement, not configure's "app-1"

  const auto& loads = engine(*wall->webView()).loads();
  // Exactly one load also shows that presenting the wall did not request its page twice. The click
  // id "c&1" set above must arrive as "c%261".
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].kind, platform::WebLoad::Kind::Request);
  EXPECT_EQ(loads[0].url, "https://offerwall.test/ioswidget/?appid=wall-app&userid=" + *userID +
                              "&idfa=" + kIdentifier + "&pub_click_id=c%261");

  tap(*wall->webView(), "click://https://shop.test/p?a=1");
  // The order matters as much as the content: the delegate hears of the click first, then the
  // target is opened, and the completion comes last.
  EXPECT_EQ(wallEvents(), (std::vector<std::string>{"didReceiveClick wall-app [main]", "open https://shop.test/p?a=1",
                                                    "completion wall true null [main]"}));
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_FALSE(root->presentedViewController());

  // Later links and failures do nothing.
  tap(*wall->webView(), "closead://");
  tap(*wall->webView(), "click://https://shop.test/again");
  // The local pointer keeps the wall and its web view alive after dismissal, so late links and
  // failures can still be sent to it. The count must stay at the three events already seen.
  engine(*wall->webView()).failNavigationForTesting(platform::makeError("NSURLErrorDomain", -1009, "offline"));
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(wallEvents().size(), 3u);
}

TEST_F(OfferWallTest, ClickTargetsAreCleanedAndTheClickCountsWhereverItLeads) {
  configureKit();
  struct Case {
    std::string link;
    bool counted;        // the delegate is told and the wall ends with success
    std::string opened;  // "" when nothing is opened
  };
  const std::vector<Case> cases = {
      {"click://https://x.test/p?u=click://y.test", true, "https://x.test/p?u=y.test"},
      {"click://https://x.test/a?b=1%262", true, "https://x.test/a?b=1&2"},
      {"click://http://x.test/a%20b", true, "http://x.test/a%20b"},
      {"click://tel:123", true, "tel:123"},
      // The capitalised prefix stays: the target is the link itself, a kit link, not opened.
      {"CLICK://https://x.test/p", true, ""},
      {"click://closead://", true, ""},
      {"click://https://x.test/%E9", false, ""},  // not UTF-8 once decoded
  };
  for (const auto& c : cases) {
    events.clear();
    auto wall = showWall();
    ASSERT_TRUE(wall);
    tap(*wall->webView(), c.link);
    std::vector<std::string> expected;
    if (c.counted) expected.push_back("didReceiveClick wall-app [main]");
    if (!c.opened.empty()) expected.push_back("open " + c.opened);
    if (c.counted) expected.push_back("completion wall true null [main]");
    EXPECT_EQ(wallEvents(), expected) << c.link;
    EXPECT_EQ(Velantrix::isShowingAds(), !c.counted) << c.link;
    // A wall left up would make the next showOfferWall call fail as already in progress, so the
    // uncounted case is closed by hand.
    if (!c.counted) tap(*wall->webView(), "closead://");
    EXPECT_FALSE(Velantrix::isShowingAds()) << c.link;
  }
}

TEST_F(OfferWallTest, ALoadFailureEndsTheWallOnceWithItsError) {
  configureKit();
  auto wall = showWall();
  ASSERT_TRUE(wall);
  ASSERT_TRUE(engine(*wall->webView()).failNavigationForTesting(
      platform::makeError("NSURLErrorDomain", -1009, "The Internet connection appears to be offline.")));
  platform::MainLoop::runUntilIdle();
  engine(*wall->webView()).failNavigationForTesting(platform::makeError("NSURLErrorDomain", -1001, "later"));
  platform::MainLoop::runUntilIdle();
  // The wall reports its error once; the facade's wrapper only passes it on.
  const auto seen = wallEvents();
  // Two events are the completion and one report. A second completion or report caused by the
  // "later" failure would raise the count.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "completion wall false platform [main]");
  EXPECT_NE(seen[1].find("The Internet connection appears to be offline."), std::string::npos) << seen[1];
  EXPECT_FALSE(Velantrix::isShowingAds());
}

TEST_F(OfferWallTest, APageThatCannotConnectEndsTheWallOnceWithItsError) {
  configureKit();
  auto wall = showWall();
  ASSERT_TRUE(wall);
  // The case needs the modern engine; the legacy one has a test of its own below.
  ASSERT_TRUE(wall->webView()->wkWebView());
  // The wall's own page fails before it starts; a later failure of any kind changes nothing.
  ASSERT_TRUE(engine(*wall->webView()).failProvisionalNavigationForTesting(
      platform::makeError("NSURLErrorDomain", -1004, "Could not connect to the server.")));
  platform::MainLoop::runUntilIdle();
  engine(*wall->webView()).failProvisionalNavigationForTesting(platform::makeError("NSURLErrorDomain", -1001, "later"));
  platform::MainLoop::runUntilIdle();
  // Only the completions are compared exactly. Reports are merely searched for the text of the
  // second failure, so their number is left open.
  const auto completions = matching("completion wall");
  EXPECT_EQ(completions, (std::vector<std::string>{"completion wall false platform [main]"}));
  const auto seen = wallEvents();
  for (const auto& event : seen) EXPECT_EQ(event.find("later"), std::string::npos) << event;
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_FALSE(root->presentedViewController());
}

// The legacy engine tells every failure of a navigation alike: each ends a finished wall with
// its error, but for a link to a scheme the engine cannot show (another app's), which keeps it.
TEST_F(OfferWallTest, OnTheLegacyEngineAFailingLaterNavigationEndsTheWall) {
  configureKit();
  // The version must be set before the wall is shown, because it decides which engine the web view
  // gets. The uiWebView check in the loop confirms the choice.
  platform::WebPlatform::setSystemVersion(platform::OperatingSystemVersion::parse("8.4"));
  // What follows the tap: OtherApp adds no failure, Offline fails the navigation before it has
  // started to show a page, and the last two fail it afterwards. PageBreaksOff has no link, so
  // there the wall's own page is what fails.
  enum class Then { OtherApp, Offline, BreaksOff, PageBreaksOff };
  struct Case {
    const char* name;
    Then then;
    const char* link;
  };
  const std::vector<Case> cases = {
      {"mailto", Then::OtherApp, "mailto:someone@example.com"},
      {"tel", Then::OtherApp, "tel:+15550100"},
      {"sms", Then::OtherApp, "sms:+15550100"},
      {"itms-apps", Then::OtherApp, "itms-apps://itunes.example/app/id1"},
      {"a link while offline", Then::Offline, "https://offers.example/next"},
      {"a link that breaks off", Then::BreaksOff, "https://offers.example/next"},
      {"the wall's page breaks off", Then::PageBreaksOff, nullptr},
  };
  const auto failure = platform::makeError(platform::kURLErrorDomain, -1009, "The Internet connection appears to be offline.");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto wall = showWall();
    ASSERT_TRUE(wall);
    auto& web = engine(*wall->webView());
    ASSERT_TRUE(wall->webView()->uiWebView());
    // The page has to finish first, so that what follows happens to a wall that has already
    // loaded.
    ASSERT_TRUE(web.finishLoadingForTesting());
    if (c.link) tap(*wall->webView(), c.link);
    switch (c.then) {
      case Then::OtherApp: break;
      case Then::Offline: EXPECT_TRUE(web.failProvisionalNavigationForTesting(failure)); break;
      case Then::BreaksOff:
      case Then::PageBreaksOff: EXPECT_TRUE(web.failNavigationForTesting(failure)); break;
    }
    platform::MainLoop::runUntilIdle();
    // A link for another app must leave no trace: no event, and the same wall still presented.
    // Closing it then gives a plain success, which shows that no error was kept from the link.
    if (c.then == Then::OtherApp) {
      EXPECT_TRUE(wallEvents().empty());
      EXPECT_EQ(presentedWall(), wall);
      tap(*wall->webView(), "closead://");
      EXPECT_EQ(wallEvents(), (std::vector<std::string>{"completion wall true null [main]"}));
    } else {
      // The completion comes before the report, and the report carries exactly the message of the
      // engine's error.
      EXPECT_EQ(wallEvents(), (std::vector<std::string>{"completion wall false platform [main]",
                                                        "report: " + errorMessage(*failure)}));
      EXPECT_EQ(completionError("wall"), failure);
      EXPECT_FALSE(root->presentedViewController());
    }
    EXPECT_FALSE(Velantrix::isShowingAds());
  }
}

TEST_F(OfferWallTest, CloseadThenAFailureEndsOnceWithSuccess) {
  configureKit();
  auto wall = showWall();
  ASSERT_TRUE(wall);
  // Unlike the click prefix, this scheme is recognised in capitals, and the "now" after it makes
  // no difference.
  tap(*wall->webView(), "CLOSEAD://now");
  engine(*wall->webView()).failNavigationForTesting(platform::makeError("WebKitErrorDomain", 102, "interrupted"));
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(wallEvents(), (std::vector<std::string>{"completion wall true null [main]"}));
  EXPECT_FALSE(Velantrix::isShowingAds());
}

TEST_F(OfferWallTest, ABadHostSettingEndsTheWallWithAnError) {
  configureKit();
  auto settings = platform::Settings::get();
  settings.offerWallHost = "bad host";
  platform::Settings::set(settings);
  // showWall cannot be used here because it expects a wall to be up afterwards.
  Velantrix::showOfferWall("wall-app", nullptr, recorder("wall"));
  ASSERT_TRUE(waitFor("completion wall"));
  EXPECT_EQ(wallEvents().front(), "completion wall false kit 2 [main]");
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(OfferWallTest, GuardsRefuseAtOnceAndChangeNothing) {
  // This call must come before configureKit, as it tests the unconfigured state. The offline call
  // comes after it, so that only the missing network can refuse it.
  Velantrix::showOfferWall("wall-app", nullptr, recorder("unconfigured"));
  configureKit();
  platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::NotReachable);
  Velantrix::showOfferWall("wall-app", nullptr, recorder("offline"));
  platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::ReachableViaWiFi);
  auto wall = showWall();
  // The main loop is not run after this call, so its completion can be in the log below only if it
  // was delivered directly and not queued.
  Velantrix::showOfferWall("wall-app", nullptr, recorder("second"));
  // Refusals arrive before the call returns, on the calling thread.
  EXPECT_EQ(matching("completion unconfigured"),
            (std::vector<std::string>{"completion unconfigured false kit " +
                                      std::to_string(VelantrixError::notConfigured()->errorCode()) + " [main]"}));
  EXPECT_EQ(matching("completion offline"),
            (std::vector<std::string>{"completion offline false kit " +
                                      std::to_string(VelantrixError::noInternetConnection()->errorCode()) + " [main]"}));
  EXPECT_EQ(matching("completion second"),
            (std::vector<std::string>{"completion second false kit " +
                                      std::to_string(VelantrixError::functionInProgress()->errorCode()) + " [main]"}));
  // Refusals reach the caller through the completion alone and are not reported as errors.
  EXPECT_TRUE(matching("report: ").empty());
  ASSERT_TRUE(wall);
  EXPECT_TRUE(Velantrix::isShowingAds());
  // The first wall still answers its close link, so the refused second call did not disturb it.
  tap(*wall->webView(), "closead://");
  EXPECT_FALSE(Velantrix::isShowingAds());
}

}  // namespace
}  // namespace velantrix::facade_testing
