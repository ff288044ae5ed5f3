// showRewardablePopup through the facade against the local HTTPS test server: the offer, the
// page written into the cache, the popup, its guards and its failures.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Facade/OfferScreensTestSupport.h"
#include "Model/RewardableOffer.h"
#include "UserInterface/RewardablePopup/RewardablePopupVC.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/TextFile.h"

namespace velantrix::facade_testing {
namespace {

// Follows the rewardable popup from the public show call to its ending. The template is fetched
// ahead of time and kept in the cache; a show then fetches an offer, fills the template's
// placeholders from it, writes the page into the offer's folder and presents it. Tests therefore
// configure the kit, precache a template and only then call show, except where a guard is meant to
// refuse. They compare the written file with the page loaded in the web view, and end the popup by
// tapping a link.
constexpr const char* kTemplate = "<h1>{{title}}</h1><a href=\"click://\">{{cta}}</a>";

// Only the impression id varies, so a test can tell which answer an offer came from. The title
// holds a two-byte UTF-8 character, which shows that filling and writing keep such text whole.
std::string offerAnswer(const std::string& impressionID) {
  return platform::Json{{"status", "success"},
                        {"impressionId", impressionID},
                        {"trackingUrl", "https://track.test/t"},
                        {"offer", {{"title", "Caf\xC3\xA9"}, {"cta", "Go"}}}}
      .dump();
}

class ShowRewardablePopupTest : public OfferScreensFixture {
 protected:
  // The kit is deliberately not configured here, because one test needs to call show before
  // configure.
  void SetUp() override {
    OfferScreensFixture::SetUp();
    server.on("GET", "/api/offers/p1", Answer::json(offerAnswer("imp-7")));
    server.on("POST", "/api/impressions/imp-7", Answer::json(R"({"status":"success"})"));
    server.on("POST", "/api/impressions/imp-7/click", Answer::json(R"({"status":"success"})"));
  }
  // Needs a configured kit, since the fetch is refused otherwise. It waits for a successful
  // completion, so a failed fetch shows up as a failed assertion here; that assertion leaves only
  // this helper and does not stop the calling test.
  void precacheTemplate(const std::string& html) {
    server.on("GET", "/api/rewardedPopup", Answer::html(html));
    Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("template"));
    ASSERT_TRUE(waitFor("completion template true"));
  }
  // Returns null when nothing is presented within ten seconds or when the presented screen is of
  // another type, so callers assert the result before using it.
  std::shared_ptr<RewardablePopupVC> waitForPopup() {
    platform::MainLoop::runUntil([&] { return static_cast<bool>(root->presentedViewController()); },
                                 std::chrono::seconds(10));
    return std::dynamic_pointer_cast<RewardablePopupVC>(root->presentedViewController());
  }
  std::string pageOf(const RewardableOffer& offer) {
    return platform::readTextFile(cache()->cacheDirectoryPath() + "/" + offer.identifier + "/index.html").value_or("<none>");
  }
  std::vector<std::string> popupEvents() const {
    return events.startingWith({"didReceiveClick", "open ", "completion popup", "report: "});
  }
};

TEST_F(ShowRewardablePopupTest, FetchesFillsWritesShowsAndEndsOnce) {
  configureKit();
  precacheTemplate(kTemplate);
  Velantrix::showRewardablePopup("p1", nullptr, recorder("popup"));
  // The showing state is taken as soon as the call is accepted, before the offer has arrived, and
  // lasts until the popup ends. That is what lets a second show be refused during the fetch.
  EXPECT_TRUE(Velantrix::isShowingAds());
  auto popup = waitForPopup();
  ASSERT_TRUE(popup);
  const auto offer = cache()->getOffer("p1");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->impressionID, "imp-7");
  const std::string filled = "<h1>Caf\xC3\xA9</h1><a href=\"click://\">Go</a>";
  EXPECT_EQ(pageOf(*offer), filled);
  EXPECT_EQ(cache()->rewardablePopup(), std::optional<std::string>(kTemplate));  // the cached text keeps its placeholders
  const auto& loads = engine(*popup->webView()).loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].html, filled);
  EXPECT_TRUE(Velantrix::isShowingAds());

  tap(*popup->webView(), "click://");
  EXPECT_EQ(popupEvents(), (std::vector<std::string>{"didReceiveClick p1 [main]", "open https://track.test/t",
                                                     "completion popup true null [main]"}));
  EXPECT_FALSE(Velantrix::isShowingAds());
  // The two reports go out without waiting for each other.
  ASSERT_TRUE(platform::MainLoop::runUntil(
      [&] { return server.hits("/api/impressions/imp-7/click") == 1 && server.hits("/api/impressions/imp-7") == 1; },
      std::chrono::seconds(10)));
}

// The page that the popup shows is the template byte for byte outside its placeholders, even
// where NFC would change it (a decomposed accent, U+2126, U+F900); a placeholder written in
// another but canonically equivalent form is still filled.
TEST_F(ShowRewardablePopupTest, ThePageKeepsTheTemplatesBytesOutsideItsPlaceholders) {
  // The first word ends in a plain "e" followed by the combining accent U+0301. Normalizing the
  // whole page would join the two into one character and change the bytes.
  const std::string around = "Cafe\xCC\x81 \xE2\x84\xA6 \xEF\xA4\x80";
  const std::string html = "<h1>{{title}}</h1><p>" + around + "</p><i>{{cafe\xCC\x81}}</i>";
  // The key here is spelled with the single character U+00E9, while the template's placeholder
  // uses "e" plus U+0301. The two are canonically equivalent, so the placeholder must be filled
  // with "C".
  server.on("GET", "/api/offers/p1",
            Answer::json(platform::Json{{"status", "success"},
                                        {"impressionId", "imp-7"},
                                        {"trackingUrl", "https://track.test/t"},
                                        {"offer", {{"title", "T"}, {"caf\xC3\xA9", "C"}}}}
                             .dump()));
  configureKit();
  precacheTemplate(html);
  Velantrix::showRewardablePopup("p1", nullptr, recorder("popup"));
  auto popup = waitForPopup();
  ASSERT_TRUE(popup);
  const std::string filled = "<h1>T</h1><p>" + around + "</p><i>C</i>";
  EXPECT_EQ(pageOf(*popup->offer()), filled);
  const auto& loads = engine(*popup->webView()).loads();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].html, filled);
  tap(*popup->webView(), "closead://");
}

TEST_F(ShowRewardablePopupTest, EachShowWritesItsOwnFolderAndTheLastOfferIsKept) {
  configureKit();
  precacheTemplate("");  // an empty template counts as precached
  std::vector<std::string> identifiers;
  for (const char* impression : {"imp-a", "imp-b"}) {
    // Setting the route again replaces the answer, so the second show gets imp-b for the same
    // placement.
    server.on("GET", "/api/offers/p1", Answer::json(offerAnswer(impression)));
    Velantrix::showRewardablePopup("p1", nullptr, recorder(std::string("popup ") + impression));
    auto popup = waitForPopup();
    ASSERT_TRUE(popup);
    identifiers.push_back(popup->offer()->identifier);
    EXPECT_EQ(pageOf(*popup->offer()), "");
    // The popup must be closed before the next round: a show still in progress would make the next
    // call end with kit 5, and waitForPopup would return the old screen.
    tap(*popup->webView(), "closead://");
  }
  EXPECT_NE(identifiers[0], identifiers[1]);
  // The first offer's page stays on disk after the second show, although the cache now names only
  // the second offer for the placement.
  EXPECT_TRUE(std::filesystem::exists(cache()->cacheDirectoryPath() + "/" + identifiers[0] + "/index.html"));
  EXPECT_EQ(cache()->getOffer("p1")->identifier, identifiers[1]);
  EXPECT_EQ(cache()->getOffer("p1")->impressionID, "imp-b");
}

// Three refusals at different stages: kit 1 before configure, kit 4 without a template and kit 5
// while another show is running. Each completion runs before the call returns, so no waiting is
// needed to see it.
TEST_F(ShowRewardablePopupTest, GuardsRefuseAtOnceAndChangeNothing) {
  Velantrix::showRewardablePopup("p1", nullptr, recorder("unconfigured"));
  configureKit();
  Velantrix::showRewardablePopup("p1", nullptr, recorder("untemplated"));
  EXPECT_NE(completionError("untemplated"), nullptr);
  if (completionError("untemplated")) {
    EXPECT_EQ(completionError("untemplated")->message().rfind(
                  "Rewardable Popup is not precached. Call precacheRewardablePopupTemplate function first.", 0),
              0u);
  }
  precacheTemplate(kTemplate);
  // No network test: an unreachable network does not stop the popup at its guards.
  platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::NotReachable);
  Velantrix::showRewardablePopup("p1", nullptr, recorder("popup"));
  // The first show is still fetching its offer here, with no popup on screen yet, and it already
  // blocks this one.
  Velantrix::showRewardablePopup("p1", nullptr, recorder("second"));
  EXPECT_EQ(matching("completion unconfigured"), (std::vector<std::string>{"completion unconfigured false kit 1 [main]"}));
  EXPECT_EQ(matching("completion untemplated"), (std::vector<std::string>{"completion untemplated false kit 4 [main]"}));
  EXPECT_EQ(matching("completion second"), (std::vector<std::string>{"completion second false kit 5 [main]"}));
  // Refusals at the guards go to the completion alone and produce no error report, unlike a
  // failure later in the show.
  EXPECT_TRUE(matching("report: ").empty());
  auto popup = waitForPopup();
  ASSERT_TRUE(popup);
  tap(*popup->webView(), "closead://");
  // The refused second call must not end or release the first, which goes on to its popup and
  // completes once with success.
  EXPECT_EQ(matching("completion popup"), (std::vector<std::string>{"completion popup true null [main]"}));
  EXPECT_FALSE(Velantrix::isShowingAds());
}

TEST_F(ShowRewardablePopupTest, AFailedOfferFetchEndsOnTheMainQueueAfterTheCall) {
  configureKit();
  precacheTemplate(kTemplate);
  server.on("GET", "/api/offers/p1", Answer::json(R"({"status":"error","message":"no offer"})"));
  Velantrix::showRewardablePopup("p1", nullptr, recorder("popup"));
  // The call returns before the answer is in, so nothing may have completed yet; the failure comes
  // later through the main loop.
  EXPECT_TRUE(matching("completion popup").empty());
  ASSERT_TRUE(waitFor("completion popup"));
  EXPECT_EQ(matching("completion popup").front().find(" [main]") != std::string::npos, true);
  EXPECT_EQ(matching("completion popup").front().rfind("completion popup false", 0), 0u);
  // A failed fetch must give back the showing state, or later shows would be refused. It also
  // leaves no popup on screen and no offer in the cache.
  EXPECT_FALSE(Velantrix::isShowingAds());
  EXPECT_FALSE(root->presentedViewController());
  EXPECT_FALSE(cache()->getOffer("p1"));
}

TEST_F(ShowRewardablePopupTest, AFailedPageWriteEndsWithTheErrorAndStoresNoOffer) {
  configureKit();
  precacheTemplate(kTemplate);
  // The cache folder replaced by a file: no offer folder can be made inside it.
  const std::string folder = cache()->cacheDirectoryPath();
  // The parent is created again in case it is missing, since createFile needs a folder to put the
  // file in.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
  ASSERT_TRUE(platform::FileManager::defaultManager().createFile(folder));
  Velantrix::showRewardablePopup("p1", nullptr, recorder("popup"));
  ASSERT_TRUE(waitFor("completion popup"));
  EXPECT_EQ(matching("completion popup"), (std::vector<std::string>{"completion popup false platform [main]"}));
  // This failure comes after the guards have accepted the call, so it is reported as well as
  // handed to the completion.
  EXPECT_FALSE(matching("report: ").empty());
  EXPECT_FALSE(Velantrix::isShowingAds());
  // The offer itself arrived, but it is not kept, because an offer in the cache without its page
  // would have nothing to show.
  EXPECT_FALSE(cache()->getOffer("p1"));
  // Removes the file that stands in the cache folder's place, so that the path is free again for a
  // real folder.
  std::filesystem::remove(folder);
}

}  // namespace
}  // namespace velantrix::facade_testing
