// The facade's native-ad operations against the local HTTPS test ad server: the request, the
// shared in-progress rule, downloads and their failures, binding a host's view, the host's own
// reports, and the whole path from precache to a tapped view in a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FacadeTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "support/CreativeFixtures.h"
#include "velantrix/VelantrixMediaView.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdOptions.h"
#include "velantrix/VelantrixNativeAdView.h"
#include "velantrix/VelantrixServerParameter.h"

namespace velantrix::facade_testing {
namespace {

using NativeAds = std::vector<std::shared_ptr<VelantrixNativeAd>>;

// Stages ads and image files on the local server, precaches them through the facade, and compares
// the event log, the received ads and the server's hit counts with exact expectations. A recording
// completion links the steps: it files the ads under a name in a shared store, then logs one line
// that the test waits for before it reads the store. Answers have to be staged before the call
// that needs them, and configureKit comes first except where a refusal before it is being tested.
// Hit counts are read after waiting for the expected traffic, so an extra request shows up as a
// wrong number.
class NativeAdTest : public FacadeFixture {
 protected:
  // The four report endpoints are answered for imp-1, the impression of ad "1". A test that
  // reports on another ad has to stage its own answers.
  void SetUp() override {
    FacadeFixture::SetUp();
    platform::Application::shared().resetForTesting();
    platform::Screen::main().setSize(375, 667);
    for (const char* path : {"/api/impressions/imp-1", "/api/impressions/imp-1/click", "/api/impressions/imp-1/started",
                             "/api/impressions/imp-1/finished"})
      server.on("POST", path, Answer::json(R"({"status":"success"})"));
  }
  // Application and screen are process-wide singletons, so opened URLs and the screen size set
  // here would otherwise carry over into the next test.
  void TearDown() override {
    FacadeFixture::TearDown();
    platform::Application::shared().resetForTesting();
    platform::Screen::main().resetForTesting();
  }

  // One ad per id; its icon and image are hosted by the server unless listed in `missing`.
  platform::Json adJson(const std::string& id) {
    // The derived names tie this to the other helpers: id "1" gives impression imp-1, matching the
    // endpoints in SetUp, and the paths /icons/1.png and /img/1.png, which have to equal those in
    // hostFiles or the downloads find nothing.
    return {{"impressionId", "imp-" + id},
            {"trackingUrl", "https://track.example/" + id},
            {"cta", "Get " + id},
            {"info", {{"adId", id}, {"appName", "App " + id}, {"rating", 4.5}, {"reviews", 12},
                      {"appIcon", server.url("/icons/" + id + ".png")}}},
            {"assets", platform::Json::array({{{"type", "image"}, {"url", server.url("/img/" + id + ".png")}}})}};
  }
  // The two sizes differ on purpose: a width of 3 identifies the icon and a width of 8 the image,
  // so a test can tell which file ended up where.
  void hostFiles(const std::string& id) {
    server.host("/icons/" + id + ".png", testsupport::pngImage(3, 3), "image/png");
    server.host("/img/" + id + ".png", testsupport::pngImage(8, 4), "image/png");
  }
  // The answer does not look at the query, so a test receives exactly the ads it lists here,
  // whatever count its request carries.
  void answerAds(const std::vector<std::string>& ids) {
    platform::Json result = platform::Json::array();
    for (const auto& id : ids) result.push_back(adJson(id));
    server.on("GET", "/api/sdk/native", Answer::json(platform::Json{{"status", "success"}, {"result", result}}.dump()));
  }

  // The logged line reads name, number of ads, error and queue, for example "completion p 1 null
  // [main]" on success or "completion second 0 kit 5 [main]" for a refusal.
  Velantrix::NativeAdsCompletion adsRecorder(const std::string& name) {
    // Holds what it writes into: a completion may still run on its queue when a test ends.
    return [log = eventLog, store = receivedStore, name](NativeAds ads, ErrorPtr error) {
      {
        // Storing comes before logging because tests read the store without this lock once waitFor
        // has seen the event. In the reverse order a test could wake up and find no ads.
        std::lock_guard lock(store->mutex);
        store->ads[name] = ads;
      }
      log->add("completion " + name + " " + std::to_string(ads.size()) + " " + describe(error) + " [" +
               queueName() + "]");
    };
  }
  // Configures the kit and precaches ad "1", its files hosted, for a placement with the default
  // options, as recorder "p". The ad, or null once a check has failed.
  NativeAds::value_type precacheOneAd(const std::string& placement) {
    configureKit();
    answerAds({"1"});
    hostFiles("1");
    // Null options select the defaults, which download the assets; callers rely on that when they
    // read file paths.
    Velantrix::precacheNativeAds(placement, nullptr, platform::DispatchQueue::main(), adsRecorder("p"));
    // The ASSERT macros work only in functions returning void, so this helper records the failure
    // itself and returns null, and its callers assert on the result.
    if (!waitFor("completion p")) {
      ADD_FAILURE() << "no completion for " << placement;
      return nullptr;
    }
    EXPECT_EQ(matching("completion p"), std::vector<std::string>{"completion p 1 null [main]"});
    // A failed EXPECT does not stop the function, so an empty batch can reach this point and must
    // not be indexed.
    return received["p"].empty() ? nullptr : received["p"][0];
  }
  std::shared_ptr<VelantrixNativeAdOptions> options(bool download = true, std::int64_t count = 1) {
    auto o = std::make_shared<VelantrixNativeAdOptions>();
    o->setShouldDownloadAssets(download);
    o->setNumberOfAdsToPrecache(count);
    return o;
  }

  struct ReceivedAds {
    std::mutex mutex;
    std::map<std::string, NativeAds> ads;
  };
  // Shared ownership lets a late completion write into the store after the fixture is gone.
  const std::shared_ptr<ReceivedAds> receivedStore = std::make_shared<ReceivedAds>();
  // An alias that keeps the tests short. It has to stay below receivedStore, since members are
  // initialised in declaration order and this one dereferences the pointer.
  std::map<std::string, NativeAds>& received = receivedStore->ads;
};

// Only the upper end is limited: 10 and 6 become 5, while 0 and -3 pass through unchanged to the
// request.
TEST_F(NativeAdTest, TheRequestCarriesTheClampedCountAndTheCreativeType) {
  configureKit();
  answerAds({"1"});
  struct Case {
    std::int64_t asked, sent;
  };
  int n = 0;
  for (const Case& c : std::vector<Case>{{10, 5}, {6, 5}, {5, 5}, {0, 0}, {-3, -3}}) {
    auto o = options(false, c.asked);
    // The first round asks for "video" and the rest for "both". The counter goes up before the
    // query is checked, which is why the same round is n == 0 here and n == 1 there.
    o->setCreativeType(n == 0 ? "video" : "both");
    // Dropping earlier requests lets the size check below prove that this round sent exactly one.
    server.clearRequests();
    const std::string name = "c" + std::to_string(n++);
    Velantrix::precacheNativeAds("native-1", o, platform::DispatchQueue::main(), adsRecorder(name));
    // The limited value must also be readable on the caller's own options object, not just in the
    // query.
    EXPECT_EQ(o->numberOfAdsToPrecache(), c.sent) << "asked " << c.asked;
    ASSERT_TRUE(waitFor("completion " + name));
    auto requests = server.requests("/api/sdk/native");
    ASSERT_EQ(requests.size(), 1u);
    const std::string query = requests[0].query.value_or("");
    EXPECT_NE(query.find("numOfCampaigns=" + std::to_string(c.sent)), std::string::npos) << query;
    EXPECT_NE(query.find(std::string("creativeType=") + (n == 1 ? "video" : "both")), std::string::npos) << query;
  }
}

TEST_F(NativeAdTest, WithoutDownloadsTheAdsComeBackWithNoFilesAndTheDelegateHearsFirst) {
  configureKit();
  answerAds({"1", "2"});
  // The files of ad "1" are available, so the zero hits at the end mean that no download was
  // attempted, not that one failed.
  hostFiles("1");
  // These options ask for one ad, yet both ads in the answer are delivered: the count goes into
  // the request and does not trim the result.
  Velantrix::precacheNativeAds("native-1", options(false), platform::DispatchQueue::main(), adsRecorder("p"));
  ASSERT_TRUE(waitFor("completion p"));
  EXPECT_EQ(matching("didPrecache native-1"), std::vector<std::string>{"didPrecache native-1 [main]"});
  EXPECT_EQ(matching("completion p"), std::vector<std::string>{"completion p 2 null [main]"});
  // Comparing positions in the full log gives the order. The two checks above establish that both
  // lines are present, so neither search should run to the end.
  const auto all = events.events();
  EXPECT_LT(std::find(all.begin(), all.end(), "didPrecache native-1 [main]"),
            std::find(all.begin(), all.end(), "completion p 2 null [main]"));
  ASSERT_EQ(received["p"].size(), 2u);
  EXPECT_EQ(received["p"][0]->assets()[0]->filePath(), std::nullopt);
  EXPECT_EQ(received["p"][0]->appIconImage(), nullptr);
  EXPECT_EQ(server.hits("/img/1.png"), 0u);
}

TEST_F(NativeAdTest, RefusalsBeforeConfigureAndWhileAnyPrecacheOfThePlacementRuns) {
  Velantrix::precacheNativeAds("native-1", nullptr, platform::DispatchQueue::main(), adsRecorder("early"));
  ASSERT_TRUE(waitFor("completion early"));
  EXPECT_EQ(matching("completion early"), std::vector<std::string>{"completion early 0 kit 1 [main]"})
      << "notConfigured";
  configureKit();

  // The delay keeps the first precache running while the next two calls are made; with an instant
  // answer they might start normally instead of being refused.
  server.on("GET", "/api/sdk/native",
            Answer::json(platform::Json{{"status", "success"}, {"result", {adJson("1")}}}.dump())
                .delayed(std::chrono::milliseconds(300)));
  Velantrix::precacheNativeAds("native-1", options(false), platform::DispatchQueue::main(), adsRecorder("first"));
  Velantrix::precacheNativeAds("native-1", options(false), platform::DispatchQueue::main(), adsRecorder("second"));
  // Native ads and campaigns share one in-progress mark per placement, so a campaign precache is
  // refused with the same code 5.
  Velantrix::precacheCampaigns("native-1", platform::DispatchQueue::main(), recorder("campaign"));
  ASSERT_TRUE(waitFor("completion first"));
  EXPECT_EQ(matching("completion second"), std::vector<std::string>{"completion second 0 kit 5 [main]"});
  EXPECT_EQ(matching("completion campaign"), std::vector<std::string>{"completion campaign false kit 5 [main]"});
  // Only the campaign refusal tells the delegate; a refused native precache does not.
  EXPECT_EQ(matching("didFailPrecache").size(), 1u);

  // A running campaign precache blocks native ads too; once it ends a native precache starts.
  server.on("GET", "/api/campaigns",
            Answer::json(campaignsAnswer({"c1"})).delayed(std::chrono::milliseconds(300)));
  Velantrix::precacheCampaigns("native-1", platform::DispatchQueue::main(), recorder("campaign2"));
  Velantrix::precacheNativeAds("native-1", options(false), platform::DispatchQueue::main(), adsRecorder("blocked"));
  ASSERT_TRUE(waitFor("completion blocked"));
  EXPECT_EQ(matching("completion blocked"), std::vector<std::string>{"completion blocked 0 kit 5 [main]"});
  // The mark is released when the campaign precache ends, so the next call has to wait for this
  // completion or it would be refused as well.
  ASSERT_TRUE(waitFor("completion campaign2"));
  Velantrix::precacheNativeAds("native-1", options(false), platform::DispatchQueue::main(), adsRecorder("after"));
  ASSERT_TRUE(waitFor("completion after"));
  EXPECT_EQ(matching("completion after"), std::vector<std::string>{"completion after 1 null [main]"});
}

// Ads 1 and 3 are fully hosted and ad 2 lacks its image. The batch then delivers no ads at all,
// although the images of the other two are still fetched.
TEST_F(NativeAdTest, OneAdsFailedDownloadFailsTheBatchAndKeepsTheOthersFiles) {
  configureKit();
  answerAds({"1", "2", "3"});
  hostFiles("1");
  hostFiles("3");
  server.host("/icons/2.png", testsupport::pngImage(3, 3), "image/png");  // its image is missing: a 404
  Velantrix::precacheNativeAds("native-1", options(true, 3), platform::DispatchQueue::main(), adsRecorder("p"));
  ASSERT_TRUE(waitFor("completion p"));
  auto done = matching("completion p");
  ASSERT_EQ(done.size(), 1u);
  // Searching backwards from position 0 is a prefix test: the line must start with zero ads. The
  // next check looks for " null " and so requires some error without fixing which one.
  EXPECT_EQ(done[0].rfind("completion p 0 ", 0), 0u) << done[0];
  EXPECT_EQ(done[0].find(" null "), std::string::npos) << done[0];
  EXPECT_EQ(matching("didFailPrecache native-1").size(), 1u);
  // A failure has to clear the in-progress mark too, or later precaches of this placement would be
  // refused for good.
  EXPECT_TRUE(internal::precachingPlacementsForTesting().empty());
  EXPECT_EQ(server.hits("/img/1.png"), 1u);
  EXPECT_EQ(server.hits("/img/3.png"), 1u);
}

TEST_F(NativeAdTest, APlacementIdWithASlashGetsItsFilesInASubfolderOfTheCache) {
  auto ad = precacheOneAd("home/banner");
  ASSERT_TRUE(ad);
  EXPECT_EQ(matching("didPrecache"), std::vector<std::string>{"didPrecache home/banner [main]"});
  // The slash becomes a directory level, and the URL's path is appended below it: placement
  // home/banner and /img/1.png give home/banner/img/1.png under the cache directory.
  const std::string folder = cache()->cacheDirectoryPath() + "/home/banner";
  EXPECT_EQ(ad->assets()[0]->filePath(), folder + "/img/1.png");
  EXPECT_EQ(NativeAdAccess::appIconFilePath(*ad), folder + "/icons/1.png");
  ASSERT_NE(ad->appIconImage(), nullptr);
  EXPECT_EQ(ad->appIconImage()->width(), 3);
  EXPECT_TRUE(platform::FileManager::defaultManager().fileExists(folder + "/img/1.png"));
}

TEST_F(NativeAdTest, PopulateBindsPicksOptionsByClassAndRefusesBeforeConfigure) {
  auto view = VelantrixNativeAdView::make();
  auto label = platform::Label::make();
  view->addSubview(label);
  view->setAppNameLabel(label);
  // Building the ad straight from JSON keeps the server out of this test, which is about binding
  // alone.
  auto ad = NativeAdAccess::makeAd(adJson("1"), "native-1");

  std::vector<std::string> outcomes;
  // Capturing by reference works because populateNativeAdView runs the completion before it
  // returns; the outcomes are read right after each call.
  auto record = [&](bool success, ErrorPtr error) { outcomes.push_back((success ? "true " : "false ") + describe(error)); };
  Velantrix::populateNativeAdView(view, ad, std::nullopt, record);
  EXPECT_EQ(outcomes, std::vector<std::string>{"false kit 1"});
  // A refusal must leave the view as it was: no ad attached and no label text written.
  EXPECT_EQ(view->nativeAd(), nullptr);
  EXPECT_EQ(label->text(), std::nullopt);

  configureKit();
  auto first = std::make_shared<VelantrixServerParameter>();
  auto second = std::make_shared<VelantrixServerParameter>();
  auto media = VelantrixMediaViewOptions::make();
  // Two server parameters show which one wins, and the media options between them meet a view with
  // no media view connected yet, which must not make the binding fail.
  std::vector<std::shared_ptr<VelantrixAdOptions>> list = {first, media, std::make_shared<VelantrixNativeAdOptions>(),
                                                          second};
  Velantrix::populateNativeAdView(view, ad, list, record);
  EXPECT_EQ(outcomes.back(), "true null") << "completes before it returns";
  EXPECT_EQ(view->serverParameter(), second) << "the later one wins";
  EXPECT_EQ(label->text(), "App 1");

  // Media options go to a connected media view only; no options keep what was set.
  auto mediaView = VelantrixMediaView::make();
  view->addSubview(mediaView);
  view->setMediaView(mediaView);
  // Binding the same ad again is allowed, and this time the media options have somewhere to go.
  Velantrix::populateNativeAdView(view, ad, list, record);
  EXPECT_EQ(mediaView->options(), media);
  Velantrix::populateNativeAdView(view, ad, std::nullopt, record);
  EXPECT_EQ(mediaView->options(), media);
  EXPECT_EQ(view->serverParameter(), second);
}

TEST_F(NativeAdTest, HostReportsSendOneRequestEachAndNothingBeforeConfigure) {
  // This call must be dropped, not queued until configure: the two impressions sent later have to
  // give a count of 2, not 3.
  Velantrix::reportNativeAdImpression("imp-1");
  configureKit();
  auto parameter = std::make_shared<VelantrixServerParameter>();
  parameter->setParameters(VelantrixServerParameter::Parameters{{"clickId", "c9"}});
  Velantrix::reportNativeAdImpression("imp-1");
  Velantrix::reportNativeAdImpression("imp-1");
  Velantrix::reportNativeAdVideoStarted("imp-1");
  Velantrix::reportNativeAdVideoEnded("imp-1");
  Velantrix::reportNativeAdClick("imp-1");
  Velantrix::reportNativeAdClick("imp-1", parameter);
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1/click", 2));
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1", 2));
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1/finished", 1));
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1/started", 1));
  // An empty block run synchronously waits behind work already on the session's delegate queue, so
  // surplus reports have a chance to arrive before the exact counts are checked.
  internal::sharedClient()->httpClient->urlSession()->delegateQueue()->sync([] {});
  EXPECT_EQ(server.hits("/api/impressions/imp-1"), 2u) << "nothing was sent before configure";
  EXPECT_EQ(server.hits("/api/impressions/imp-1/started"), 1u);
  std::vector<std::string> clicks;
  for (const auto& r : server.requests("/api/impressions/imp-1/click")) clicks.push_back(r.target);
  // The two clicks may reach the server in either order. Sorting puts the bare "click?" first, as
  // it is a prefix of the other target.
  std::sort(clicks.begin(), clicks.end());
  // The query mark is present even without parameters, and a pair is followed by "&", so clickId
  // c9 gives "?clickId=c9&".
  EXPECT_EQ(clicks, (std::vector<std::string>{"/api/impressions/imp-1/click?", "/api/impressions/imp-1/click?clickId=c9&"}));
}

TEST_F(NativeAdTest, PrecachedAdShownInAWindowReportsOneImpressionAndOneClick) {
  auto ad = precacheOneAd("native-1");
  ASSERT_TRUE(ad);
  ASSERT_TRUE(ad->assets()[0]->filePath());

  auto window = platform::Window::make();
  auto root = platform::ViewController::make();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  auto view = VelantrixNativeAdView::make({0, 0, 375, 300});
  auto icon = platform::ImageView::make({0, 0, 40, 40});
  auto image = platform::ImageView::make({0, 50, 200, 100});
  auto button = platform::Button::make({0, 200, 100, 40});
  for (const std::shared_ptr<platform::View>& v : std::vector<std::shared_ptr<platform::View>>{icon, image, button})
    view->addSubview(v);
  view->setIconImageView(icon);
  view->setImageView(image);
  view->setCallToActionButton(button);
  bool bound = false;
  Velantrix::populateNativeAdView(view, ad, std::nullopt, [&](bool success, ErrorPtr) { bound = success; });
  ASSERT_TRUE(bound);
  ASSERT_TRUE(icon->image());
  // The widths tell the files apart: 3 is the icon and 8 the image, so swapped bindings would fail
  // here.
  EXPECT_EQ(icon->image()->width(), 3) << "the downloaded icon";
  ASSERT_TRUE(image->image());
  EXPECT_EQ(image->image()->width(), 8);

  // Leaving the window and coming back counts as the same showing; the second appearance must not
  // send another impression.
  root->view()->addSubview(view);
  view->removeFromSuperview();
  root->view()->addSubview(view);
  // Both taps open the tracking URL, which is why two opened URLs are expected below, but just the
  // first is reported as a click.
  ASSERT_TRUE(button->tap());
  ASSERT_TRUE(button->tap());
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1", 1));
  ASSERT_TRUE(server.waitForHits("/api/impressions/imp-1/click", 1));
  // Both reports are in; nothing further may follow.
  internal::sharedClient()->httpClient->urlSession()->delegateQueue()->sync([] {});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(server.hits("/api/impressions/imp-1"), 1u);
  EXPECT_EQ(server.hits("/api/impressions/imp-1/click"), 1u);
  EXPECT_EQ(platform::Application::shared().openedURLs(), std::vector<std::string>(2, "https://track.example/1"));
  window.reset();
}

}  // namespace
}  // namespace velantrix::facade_testing
