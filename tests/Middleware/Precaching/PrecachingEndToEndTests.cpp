// One campaigns answer (a video campaign with a 20-asset end card, and a playable) and one
// native-ad answer, precached from the local HTTPS test server; every file checked on disk, and
// then, with the server gone, the cached pages opened in headless Chromium: every image, script
// and style sheet must load from the cache folder.
#include <gtest/gtest.h>

#include "Middleware/CampaignController.h"
#include "Middleware/NativeAdController.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "Model/NativeAdAccess.h"
#include "platform/network/Reachability.h"
#include "support/CreativeFixtures.h"
#include "support/HeadlessBrowser.h"
#include "support/ZipTestArchives.h"
#include "velantrix/VelantrixNativeAd.h"
#include "velantrix/VelantrixNativeAdAsset.h"

namespace velantrix::precaching_test {
namespace {

using testsupport::Answer;

// Takes API answers all the way to files on disk: a session is started, campaigns and native ads
// are fetched through the client, each goes to a controller of its own, and the cache folders are
// compared with what the server sent out. The server is stopped only after all precaching has
// completed, so the pages opened last can use nothing but the disk. The second test skips the
// controllers and opens a page with one script left out.
class PrecachingEndToEndTest : public PrecachingFixture {
 protected:
  // The override is set first, so the network already counts as reachable over WiFi while the base
  // fixture sets itself up.
  void SetUp() override {
    platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::ReachableViaWiFi);
    PrecachingFixture::SetUp();
  }
  // Reverse order of SetUp: the fixture goes down with the override still in place. The reset
  // matters because the override is static and would carry over into later tests of the process.
  void TearDown() override {
    PrecachingFixture::TearDown();
    platform::Reachability::resetForTesting();
  }

  // A failed ASSERT in here leaves only this helper; the calling test records the failure but runs
  // on.
  void startSession() {
    server.on("POST", "/api/init", Answer::json(R"({"status":"success","token":"t-1","isTest":true})"));
    testsupport::TestFuture<bool, std::optional<HTTPClient::Placements>, ErrorPtr> started;
    client->httpClient->setUp(platform::Json::object(), started.callback());
    ASSERT_TRUE(started.wait());
    ASSERT_TRUE(started.get<0>());
  }
};

TEST_F(PrecachingEndToEndTest, CampaignsAndNativeAdsArePrecachedAndTheirPagesLoadFromTheCacheAlone) {
  ASSERT_TRUE(testsupport::headlessBrowserAvailable()) << "the chromium package is missing (scripts/setup)";
  startSession();
  const std::string origin = server.baseURL();

  // The video campaign: its video is dropped twice before it arrives.
  const std::string video(300 * 1024, 'v');
  // Each request takes the next answer: headers and then a closed connection, 1000 bytes and then
  // a cut, and finally the whole video. Two attempts fail and the third succeeds, which gives the
  // three hits expected below.
  server.on("GET", "/media/video.mp4",
            std::vector<Answer>{Answer::bytes(video).closedAfterHeaders(), Answer::bytes(video).truncated(1000),
                                Answer::bytes(video, "video/mp4")});
  testsupport::EndCard card = testsupport::endCard(origin, 20);
  const platform::Json endAssets = testsupport::hostEndCard(server, origin, card, testsupport::pngImage(7, 7));

  // The playable: a bundle of scripts, styles and images zipped under the base URL's path.
  testsupport::PlayableBundle bundle = testsupport::playableBundle(9);
  std::vector<testsupport::ZipEntryShape> entries;
  for (const auto& file : bundle.files) entries.push_back(testsupport::zipEntry(file.path, file.bytes));
  const std::string zipFile = testsupport::makeTempDir("bundle") + "/bundle.zip";
  testsupport::writeZip(zipFile, entries);
  server.host("/playables/p1/bundle.zip", testsupport::readFile(zipFile), "application/zip");

  // The order counts: the checks below take index 0 for the video campaign and index 1 for the
  // playable.
  platform::Json answer = {
      {"status", "success"},
      {"data",
       {{{"type", "video"}, {"hash", "hv"}, {"videoUrl", origin + "/media/video.mp4"},
         {"endAssets", {endAssets}}, {"endUrl", {origin + card.pagePath}},
         {"customImage", origin + card.customImagePath}},
        {{"type", "playable"}, {"hash", "hp"}, {"tag", bundle.tag},
         {"baseUrl", origin + "/playables/p1"}, {"zippedUrl", origin + "/playables/p1/bundle.zip"}}}}};
  server.on("GET", "/api/campaigns", Answer::json(answer.dump()));

  testsupport::TestFuture<HTTPClient::Campaigns, ErrorPtr> fetched;
  client->httpClient->getCampaigns("placement-1", 1, {}, fetched.callback());
  ASSERT_TRUE(fetched.wait());
  ASSERT_EQ(fetched.get<1>(), nullptr);
  const HTTPClient::Campaigns campaigns = fetched.get<0>();
  ASSERT_EQ(campaigns.size(), 2u);

  std::vector<std::shared_ptr<CampaignController>> controllers;
  std::vector<Done> completions(2);
  // Both precaches are started before either is waited for, so the retries of the video overlap
  // with the work on the playable.
  for (std::size_t i = 0; i < campaigns.size(); ++i) {
    controllers.push_back(CampaignController::make(campaigns[i], client, "placement-1"));
    controllers[i]->precache(callerQueue, completions[i].callback());
  }
  for (Done& done : completions) {
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done.get<0>());
    EXPECT_EQ(done.get<1>(), nullptr);
    // The video's two failed attempts must not complete on their own; the callback runs once for
    // the whole precache.
    EXPECT_EQ(done.callCount(), 1u);
  }
  EXPECT_TRUE(completions[0].arrivedOnMainQueue());  // after its retries
  EXPECT_EQ(completions[1].queue(), callerQueue);
  EXPECT_EQ(server.hits("/media/video.mp4"), 3u);
  EXPECT_EQ(server.hits(card.pagePath), 3u);  // each attempt downloads the end card again

  // The identifier names two things side by side: the video as identifier.mp4 and the folder for
  // the end card. The video is therefore not part of the folder's listing.
  const std::string videoFolder = root + "/" + campaigns[0]->identifier;
  const std::string playableFolder = root + "/" + campaigns[1]->identifier;
  EXPECT_EQ(readText(videoFolder + ".mp4"), video);
  // The page and the custom image are not among card.assets, so they are added by hand. substr(1)
  // drops the leading slash, turning a path like /static/a.png into static/a.png, the relative
  // form that filesBelow gives.
  std::vector<std::string> expectedCard = {"static/ec/index.html", "static/img/custom.png"};
  for (const auto& asset : card.assets) {
    expectedCard.push_back(asset.path.substr(1));
    EXPECT_EQ(readText(videoFolder + asset.path), asset.bytes) << asset.path;
  }
  std::sort(expectedCard.begin(), expectedCard.end());
  // Comparing the full list also catches stray files, such as leftovers of the two failed
  // attempts.
  EXPECT_EQ(filesBelow(videoFolder), expectedCard);
  const std::string page = readText(videoFolder + card.pagePath);
  // The saved page is not the served one: no link to the server may remain and the placeholder
  // must be filled in, or the page could not load once the server is gone.
  EXPECT_EQ(page.find(origin), std::string::npos);
  EXPECT_EQ(page.find("{{customImage}}"), std::string::npos);

  // Neither name comes from bundle.files: the archive stays in the folder after unpacking, and
  // index.html is written around the campaign's tag.
  std::vector<std::string> expectedBundle = {"bundle.zip", "index.html"};
  for (const auto& file : bundle.files) {
    expectedBundle.push_back(file.path);
    EXPECT_EQ(readText(playableFolder + "/" + file.path), file.bytes) << file.path;
  }
  std::sort(expectedBundle.begin(), expectedBundle.end());
  EXPECT_EQ(filesBelow(playableFolder), expectedBundle);
  EXPECT_EQ(readText(playableFolder + "/index.html"), "<html><body>" + bundle.tag + "</body></html>");

  // Native ads: assets and icons of two ads into the placement's folder.
  server.host("/native/1/main.png", testsupport::pngImage(10, 5), "image/png");
  server.host("/native/1/clip.mp4", "clip", "video/mp4");
  server.host("/native/icons/1.png", testsupport::pngImage(3, 3), "image/png");
  server.host("/native/2/main.png", testsupport::pngImage(11, 5), "image/png");
  platform::Json nativeAnswer = {
      {"status", "success"},
      {"result",
       {{{"info", {{"appIcon", origin + "/native/icons/1.png"}}},
         {"assets",
          {{{"type", "image"}, {"url", origin + "/native/1/main.png"}},
           {{"type", "video"}, {"url", origin + "/native/1/clip.mp4"}}}}},
        {{"info", {{"appIcon", ""}}}, {"assets", {{{"type", "image"}, {"url", origin + "/native/2/main.png"}}}}}}}};
  server.on("GET", "/api/sdk/native", Answer::json(nativeAnswer.dump()));
  testsupport::TestFuture<HTTPClient::NativeAds, ErrorPtr> nativeFetched;
  client->httpClient->getNativeAds("native-9", {}, 5, {}, nativeFetched.callback());
  ASSERT_TRUE(nativeFetched.wait());
  ASSERT_EQ(nativeFetched.get<1>(), nullptr);
  const HTTPClient::NativeAds ads = nativeFetched.get<0>();
  ASSERT_EQ(ads.size(), 2u);
  // The vector keeps the controllers alive beyond the loop. One released during its download would
  // complete with an error instead of mapping its files.
  std::vector<std::shared_ptr<NativeAdController>> nativeControllers;
  std::vector<Done> nativeDone(ads.size());
  for (std::size_t i = 0; i < ads.size(); ++i) {
    nativeControllers.push_back(NativeAdController::make(ads[i], client, "native-9"));
    nativeControllers[i]->precache(callerQueue, nativeDone[i].callback());
  }
  for (Done& done : nativeDone) {
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done.get<0>());
    EXPECT_EQ(done.queue(), callerQueue);
  }
  const std::string nativeFolder = root + "/native-9";
  // Both ads share the placement's folder. The URL's path is kept below it, so the two files named
  // main.png do not overwrite each other.
  EXPECT_EQ(filesBelow(nativeFolder),
            (std::vector<std::string>{"native/1/clip.mp4", "native/1/main.png", "native/2/main.png",
                                      "native/icons/1.png"}));
  EXPECT_EQ(ads[0]->assets()[0]->filePath(), nativeFolder + "/native/1/main.png");
  EXPECT_EQ(ads[0]->assets()[1]->filePath(), nativeFolder + "/native/1/clip.mp4");
  EXPECT_EQ(NativeAdAccess::appIconFilePath(*ads[0]), nativeFolder + "/native/icons/1.png");
  // The icon was hosted as a real PNG because the ad must yield an image from it, not just a path.
  ASSERT_NE(ads[0]->appIconImage(), nullptr);
  EXPECT_EQ(ads[1]->assets()[0]->filePath(), nativeFolder + "/native/2/main.png");
  // The second ad's empty appIcon leaves it without an icon path, yet its precache succeeded.
  EXPECT_EQ(NativeAdAccess::appIconFilePath(*ads[1]), std::nullopt);

  // The network is gone: whatever the pages load must come from the cache folder.
  server.stop();
  for (const std::string& cached : {videoFolder + card.pagePath, playableFolder + "/index.html"}) {
    SCOPED_TRACE(cached);
    // No document means that the browser failed, which is kept apart from a page that rendered but
    // lacks an asset; that shows in the title.
    auto document = testsupport::dumpDOM(cached);
    ASSERT_TRUE(document.has_value()) << "chromium did not render the page";
    EXPECT_EQ(testsupport::titleOf(*document), "all loaded");
  }
}

// The browser check itself must see a missing asset, or the test above proves nothing.
TEST_F(PrecachingEndToEndTest, TheBrowserCheckNamesAnAssetThatDidNotLoad) {
  ASSERT_TRUE(testsupport::headlessBrowserAvailable()) << "the chromium package is missing (scripts/setup)";
  const std::string folder = testsupport::makeTempDir("page");
  testsupport::PlayableBundle bundle = testsupport::playableBundle(3);
  for (const auto& file : bundle.files) {
    // The folder is made even for the file that is left out, so the script itself is all that is
    // missing. The name must match one in the bundle, or nothing would be left out and the title
    // check would fail.
    fs::create_directories(fs::path(folder + "/" + file.path).parent_path());
    if (file.path != "js/playable1.js") testsupport::writeFile(folder + "/" + file.path, file.bytes);
  }
  // Same wrapper around the tag as in the cached playable's index.html, so the check is tried on
  // the kind of page it judges above.
  testsupport::writeFile(folder + "/index.html", "<html><body>" + bundle.tag + "</body></html>");
  auto document = testsupport::dumpDOM(folder + "/index.html");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(testsupport::titleOf(*document), "missing: js/playable1.js");
}

}  // namespace
}  // namespace velantrix::precaching_test
