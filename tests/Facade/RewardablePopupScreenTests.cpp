// The rewardable popup screen: its page, its impression, its links and its endings, with the
// offer and page put into the facade's cache as the show operation leaves them.
#include <memory>
#include <string>
#include <vector>

#include "Facade/OfferScreensTestSupport.h"
#include "Model/RewardableOffer.h"
#include "UserInterface/RewardablePopup/RewardablePopupVC.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "velantrix/FileManagerExtensions.h"

namespace velantrix::facade_testing {
namespace {

// Presents the rewardable popup screen directly, without the show operation, and checks what it
// loads, sends and reports. A test stores an offer and its page under a placement, presents the
// screen for that placement, then taps links in the web view to end it. The screen finds its offer
// through the shared cache, so storeOffer must come before present. Endings are read from the
// ordered event list, while impressions and clicks are read from the server's requests, which
// arrive later and have to be waited for.
class RewardablePopupScreenTest : public OfferScreensFixture {
 protected:
  void SetUp() override {
    OfferScreensFixture::SetUp();
    configureKit();
    server.on("POST", "/api/impressions/imp-7", Answer::json(R"({"status":"success"})"));
    server.on("POST", "/api/impressions/imp-7/click", Answer::json(R"({"status":"success"})"));
  }

  // An offer stored for the placement with its page written into its folder (unless page is
  // absent); returns the offer.
  std::shared_ptr<const RewardableOffer> storeOffer(const std::string& placementID, const std::string& trackingURL,
                                                    std::optional<std::string> page = "<p>offer</p>") {
    auto offer = std::make_shared<const RewardableOffer>(
        platform::Json{{"impressionId", "imp-7"}, {"trackingUrl", trackingURL}, {"offer", {{"title", "T"}}}});
    // The offer's identifier names its folder, and the screen looks for index.html there. Without
    // a page the folder still exists but is empty, which is the missing-page case.
    const std::string folder = cache()->cacheDirectoryPath() + "/" + offer->identifier;
    createDirectoryIfNeeded(folder);
    if (page) {
      // writeAtomically gives back an error, so a false value here means that the page was
      // written.
      EXPECT_FALSE(platform::FileManager::defaultManager().writeAtomically(folder + "/index.html",
                                                                           platform::dataFromString(*page)));
    }
    cache()->add(offer, placementID);
    return offer;
  }

  std::shared_ptr<RewardablePopupVC> present(const std::string& placementID,
                                             std::shared_ptr<VelantrixServerParameter> parameter = nullptr) {
    auto screen = RewardablePopupVC::make(internal::sharedClient(), placementID);
    // As the facade hands it over: through its completion wrapper.
    screen->showOverScreen(std::move(parameter), internal::endingShowWrapper(recorder("popup")));
    // Running the loop until idle lets the presentation settle, including an ending caused by an
    // unreadable page, so callers can check the events at once.
    platform::MainLoop::runUntilIdle();
    return screen;
  }

  // Keeps these kinds of event in one list in their order of arrival, so a test can compare the
  // whole sequence and notice an extra or misplaced entry.
  std::vector<std::string> popupEvents() const {
    return events.startingWith({"didReceiveClick", "open ", "completion popup", "report: "});
  }
  // Matches the start of the target, query included. The prefix "/api/impressions/" therefore also
  // finds click requests, which makes it fit for proving that neither kind was sent.
  std::vector<std::string> serverTargets(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& request : server.requests()) {
      if (request.target.rfind(prefix, 0) == 0) found.push_back(request.target);
    }
    return found;
  }
  // Waits until the server has seen this many requests under prefix (bounded).
  bool waitForRequests(const std::string& prefix, std::size_t count) {
    return platform::MainLoop::runUntil([&] { return serverTargets(prefix).size() >= count; }, std::chrono::seconds(10));
  }
};

TEST_F(RewardablePopupScreenTest, ShowsThePageFromItsFolderAndReportsTheImpressionOnce) {
  const auto offer = storeOffer("p1", "https://track.test/t");
  auto screen = present("p1");
  ASSERT_EQ(root->presentedViewController(), screen);
  const auto& loads = engine(*screen->webView()).loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].kind, platform::WebLoad::Kind::HTMLString);
  EXPECT_EQ(loads[0].html, "<p>offer</p>");
  // The base URL is the offer's own folder with a trailing slash, so relative links in the page
  // resolve inside that folder.
  EXPECT_EQ(loads[0].url, platform::URL::fileURL(cache()->cacheDirectoryPath() + "/" + offer->identifier + "/").absoluteString());
  EXPECT_EQ(screen->webView()->backgroundColor(), platform::Color::clear());
  ASSERT_TRUE(waitForRequests("/api/impressions/", 1));
  EXPECT_EQ(serverTargets("/api/impressions/"), (std::vector<std::string>{"/api/impressions/imp-7"}));
  // A page load failure leaves the popup up.
  engine(*screen->webView()).failNavigationForTesting(platform::makeError("NSURLErrorDomain", -1100, "gone"));
  platform::MainLoop::runUntilIdle();
  EXPECT_TRUE(popupEvents().empty());
  // The scheme is matched without regard to case and the rest of the link does not matter. The
  // click that follows comes after the ending, so it must add no event, no second completion and
  // no click request.
  tap(*screen->webView(), "CLOSEAD://x");
  tap(*screen->webView(), "click://ignored");
  EXPECT_EQ(popupEvents(), (std::vector<std::string>{"completion popup true null [main]"}));
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_EQ(serverTargets("/api/impressions/imp-7/click").size(), 0u);
}

// The click link only acts as a signal: the address opened is the offer's tracking URL, with its
// space encoded as %20. The delegate is told first, then the URL is opened, then the completion
// runs.
TEST_F(RewardablePopupScreenTest, ClickTellsReportsOpensThenEnds) {
  storeOffer("p1", "https://track.test/go?to=a b");
  auto parameter = std::make_shared<VelantrixServerParameter>();
  parameter->setParameters(VelantrixServerParameter::Parameters{{"sub", "x y"}});
  auto screen = present("p1", parameter);
  tap(*screen->webView(), "click://whatever.test/is/not/used");
  EXPECT_EQ(popupEvents(), (std::vector<std::string>{"didReceiveClick p1 [main]", "open https://track.test/go?to=a%20b",
                                                     "completion popup true null [main]"}));
  ASSERT_TRUE(waitForRequests("/api/impressions/imp-7/click", 1));
  // Each parameter is written as name=value followed by "&", so {"sub", "x y"} gives "sub=x%20y&"
  // with the separator kept at the end.
  EXPECT_EQ(serverTargets("/api/impressions/imp-7/click"),
            (std::vector<std::string>{"/api/impressions/imp-7/click?sub=x%20y&"}));
  tap(*screen->webView(), "click://again");
  EXPECT_EQ(popupEvents().size(), 3u);
}

TEST_F(RewardablePopupScreenTest, ATrackingURLThatCannotBeEncodedOrParsedCountsNothingButStillEnds) {
  // The byte 0xFF never occurs in valid UTF-8, so the second URL cannot be percent-encoded. The
  // click is then neither told to the delegate nor opened, but the popup still has to end with
  // success.
  for (const std::string tracking : {"", "https://track.test/\xFF"}) {
    events.clear();
    storeOffer("p1", tracking);
    auto screen = present("p1");
    tap(*screen->webView(), "click://");
    EXPECT_EQ(popupEvents(), (std::vector<std::string>{"completion popup true null [main]"})) << tracking;
  }
}

// Without a delegate only the didReceiveClick event drops out; the opening, the completion and the
// click request do not depend on it. With no parameters the click target ends in a bare "?".
TEST_F(RewardablePopupScreenTest, AClickWithoutADelegateStillReportsOpensAndEnds) {
  Velantrix::setDelegate(nullptr);
  storeOffer("p1", "https://track.test/t");
  auto screen = present("p1");
  tap(*screen->webView(), "click://");
  EXPECT_EQ(popupEvents(), (std::vector<std::string>{"open https://track.test/t", "completion popup true null [main]"}));
  ASSERT_TRUE(waitForRequests("/api/impressions/imp-7/click", 1));
  EXPECT_EQ(serverTargets("/api/impressions/imp-7/click"), (std::vector<std::string>{"/api/impressions/imp-7/click?"}));
}

TEST_F(RewardablePopupScreenTest, AMissingOrUnreadablePageEndsWithAnErrorAndNoImpression) {
  struct Case {
    std::optional<std::string> page;
    std::string completion;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "completion popup false kit 4 [main]"},  // no page in the folder
      {std::string("\xC3\x28 bad"), "completion popup false platform [main]"},
  };
  for (const auto& c : cases) {
    events.clear();
    storeOffer("p1", "https://track.test/t", c.page);
    auto screen = present("p1");
    const auto seen = popupEvents();
    ASSERT_EQ(seen.size(), 2u);  // one report
    EXPECT_EQ(seen[0], c.completion);
    EXPECT_EQ(seen[1].rfind("report: ", 0), 0u);
    EXPECT_FALSE(root->presentedViewController());
  }
  // No impression was sent for either.
  server.on("GET", "/api/canView/flush", Answer::json(R"({"status":"success","data":true})"));
  Velantrix::canView("flush", platform::DispatchQueue::main(), recorder("flush"));
  ASSERT_TRUE(waitFor("completion flush"));
  EXPECT_TRUE(serverTargets("/api/impressions/").empty());
}

}  // namespace
}  // namespace velantrix::facade_testing
