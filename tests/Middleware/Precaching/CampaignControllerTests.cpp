// The campaign precaching controller: the cache hit, the playable path with its retries and its
// never-retried unpacking errors, and the video path with its end card.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "Middleware/CampaignController.h"
#include "Middleware/EndCardRewriter.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "support/CreativeFixtures.h"
#include "support/FsyncCounter.h"
#include "platform/zip/Zip.h"
#include "support/ZipTestArchives.h"

namespace velantrix::precaching_test {
namespace {

using testsupport::Answer;

// Adds helpers to the shared fixture, which supplies the client, the local server, the caller's
// queue, the cache root and the recorded log and report events. Tests host the creatives, precache
// a record and then compare the files, the requests, the queue of the completion and the events.
class CampaignControllerTest : public PrecachingFixture {
 protected:
  // The placement does not choose where files go in these tests; it appears in the log texts,
  // where it is checked.
  std::shared_ptr<CampaignController> controller(const std::shared_ptr<Campaign>& record,
                                                 const std::string& placement = "p1") {
    return CampaignController::make(record, client, placement);
  }

  // Precaches the record for the caller's queue and waits (running the main queue) for its end.
  Done precacheAndWait(const std::shared_ptr<Campaign>& record) {
    // The controller must stay in this variable until the wait ends, because one that is released
    // while its batch runs never completes. A failed wait is only recorded here, so callers assert
    // isReady() before they read the result.
    auto c = controller(record);
    Done done;
    c->precache(callerQueue, done.callback());
    EXPECT_TRUE(waitFor(done));
    return done;
  }

  // With the defaults the path of the base URL, "/b/1", is the beginning of the archive's path, so
  // it is cut from the cache paths. Tests that loop over records replace the fixed hash, so that
  // no case can match another one.
  platform::Json playableJSON(const std::string& zipPath = "/b/1/bundle.zip", const std::string& base = "/b/1") {
    return {{"type", "playable"}, {"hash", "h-play"}, {"tag", "<p>TAG</p>"},
            {"baseUrl", server.url(base)}, {"zippedUrl", server.url(zipPath)}};
  }

  // Builds the archive on disk and serves its bytes. The temporary folder is new for each call, so
  // the fixed file name cannot clash.
  void hostZip(const std::string& path, const std::vector<testsupport::ZipEntryShape>& entries) {
    const std::string file = testsupport::makeTempDir("zip") + "/a.zip";
    testsupport::writeZip(file, entries);
    server.host(path, testsupport::readFile(file), "application/zip");
  }

  // Follows the identifier the record has at the time of the call, and a cache hit replaces that
  // identifier.
  std::string folder(const Campaign& record) const { return root + "/" + record.identifier; }
};

// ---- Cache hit -------------------------------------------------------------------------------

TEST_F(CampaignControllerTest, AHashHitTakesTheCachedIdentifierAndCompletesAtOnceWithoutARequest) {
  auto cached = campaign({{"hash", "same"}});
  // The cached campaign is already used and belongs to another placement, and it is a hit all the
  // same: only the hash is compared.
  cached->setUsed(true);
  client->cacheClient->add(cached, "other-placement");

  auto record = campaign({{"hash", "same"}, {"type", "playable"}, {"zippedUrl", server.url("/z.zip")}});
  auto c = controller(record);
  Done done;
  c->precache(callerQueue, done.callback());
  ASSERT_TRUE(done.isReady());  // before precache() returned, on this thread
  EXPECT_EQ(done.thread(), std::this_thread::get_id());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  EXPECT_EQ(record->identifier, cached->identifier);
  // The archive URL of the record is not hosted, so an attempt to download it would show both here
  // and in the result.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(events.events().empty());
}

TEST_F(CampaignControllerTest, AnEmptyHashMatchesNoCachedCampaign) {
  // Were two empty hashes a match, the new record would take over this campaign's identifier and
  // finish without its video. The kept identifier and the single request below rule that out.
  client->cacheClient->add(campaign({{"hash", ""}}), "p1");
  server.host("/v.mp4", "video");
  auto record = campaign({{"videoUrl", server.url("/v.mp4")}});
  const std::string ownIdentifier = record->identifier;
  Done done = precacheAndWait(record);
  ASSERT_TRUE(done.isReady());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(record->identifier, ownIdentifier);
  EXPECT_EQ(server.hits("/v.mp4"), 1u);
}

// ---- Playable --------------------------------------------------------------------------------

TEST_F(CampaignControllerTest, APlayableIsUnpackedBesideItsArchiveAndWrappedInIndexHTML) {
  // Holds files in two folders and an empty folder, so the unpacking has to create directories as
  // well as files. The empty folder does not appear in the list below, which names files only.
  hostZip("/b/1/bundle.zip", {testsupport::zipEntry("js/app.js", "var a;"), testsupport::zipEntry("img/a.png", "png"),
                              testsupport::zipFolder("empty/")});
  auto record = campaign(playableJSON());
  // The counter runs for the whole process, so only the difference across the precaching says
  // anything.
  const std::size_t syncsBefore = testsupport::fsyncCalls();
  Done done = precacheAndWait(record);
  ASSERT_TRUE(done.isReady());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  // A batch that succeeds at the first attempt reports on the caller's queue, unlike one that had
  // to be retried.
  EXPECT_EQ(done.queue(), callerQueue);
  // The cache is wiped at every start: none of its writes is synced.
  EXPECT_EQ(testsupport::fsyncCalls(), syncsBefore);
  // The base URL's path is gone from the cache paths; the archive stays.
  EXPECT_EQ(filesBelow(folder(*record)),
            (std::vector<std::string>{"bundle.zip", "img/a.png", "index.html", "js/app.js"}));
  // The tag is put between the body tags as given, without escaping.
  EXPECT_EQ(readText(folder(*record) + "/index.html"), "<html><body><p>TAG</p></body></html>");
  // The whole list is compared, so an extra retry, a report or a changed order would fail here.
  EXPECT_EQ(events.events(), (std::vector<std::string>{
                                 "log: Trying to precache HTML files for placement id: p1",
                                 "log: HTML files successufully downloaded and saved to disk for placement id: p1"}));
}

// Cutting "/b/1" from "/b/1/bundle.zip" leaves "bundle.zip" at the top of the campaign's folder,
// and since entries are unpacked beside the archive, js/app.js lands there too. When nothing is
// cut, both go below "b/1". The index page stays at the top in either case.
TEST_F(CampaignControllerTest, ThePartOfThePathToRemoveFollowsTheBaseURL) {
  struct Case {
    const char* name;
    std::string baseURL;  // a path of the server, or a text as it is
    // False passes baseURL to the record as it stands, which is how the empty text and the text
    // that is no URL get through.
    bool onServer;
    std::string tag;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"base path removed", "/b/1", true, "x", {"bundle.zip", "index.html", "js/app.js"}},
      {"root removes nothing", "/", true, "x", {"b/1/bundle.zip", "b/1/js/app.js", "index.html"}},
      {"empty removes nothing", "", false, "x", {"b/1/bundle.zip", "b/1/js/app.js", "index.html"}},
      {"no URL removes nothing", "not a url", false, "x", {"b/1/bundle.zip", "b/1/js/app.js", "index.html"}},
      {"empty tag", "/b/1", true, "", {"bundle.zip", "index.html", "js/app.js"}},
  };
  // Hosted once for all cases: the archive stays the same and only the record changes.
  hostZip("/b/1/bundle.zip", {testsupport::zipEntry("js/app.js", "var a;")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Json json = playableJSON();
    json["baseUrl"] = c.onServer ? server.url(c.baseURL) : c.baseURL;
    json["tag"] = c.tag;
    // Each case needs its own hash, or a record cached under an equal one could answer in place of
    // a download.
    json["hash"] = c.name;
    auto record = campaign(json);
    // Held until the end of the round, since the completion depends on a living controller.
    auto made = controller(record);
    Done done;
    made->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done.get<0>());
    EXPECT_EQ(filesBelow(folder(*record)), c.files);
    EXPECT_EQ(readText(folder(*record) + "/index.html"), "<html><body>" + c.tag + "</body></html>");
  }
}

TEST_F(CampaignControllerTest, TheBaseURLPathIsCutFromInsideTheArchivePathOnlyAtWholeSegments) {
  struct Case {
    const char* zipPath;
    std::vector<std::string> files;
  };
  // In the first path "/b/1" is followed by a slash and is cut from the middle, which leaves
  // "cdn/bundle.zip". In the second the same four characters are only the start of "/b/10", so
  // nothing is cut; a plain text search would leave "cdn0/bundle.zip".
  const std::vector<Case> cases = {
      {"/cdn/b/1/bundle.zip", {"cdn/bundle.zip", "cdn/js/app.js", "index.html"}},
      {"/cdn/b/10/bundle.zip", {"cdn/b/10/bundle.zip", "cdn/b/10/js/app.js", "index.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zipPath);
    hostZip(c.zipPath, {testsupport::zipEntry("js/app.js", "var a;")});
    platform::Json json = playableJSON(c.zipPath, "/b/1");
    json["hash"] = c.zipPath;
    auto record = campaign(json);
    Done done = precacheAndWait(record);
    ASSERT_TRUE(done.isReady());
    EXPECT_TRUE(done.get<0>());
    EXPECT_EQ(filesBelow(folder(*record)), c.files);
  }
}

TEST_F(CampaignControllerTest, APlayableDownloadDroppedTwiceSucceedsOnTheThirdAttemptOnTheMainQueue) {
  const std::string file = testsupport::makeTempDir("zip") + "/a.zip";
  testsupport::writeZip(file, {testsupport::zipEntry("a.js", "1")});
  const std::string bytes = testsupport::readFile(file);
  // The answers are used in turn: one cut short, one closed after its headers, then the whole
  // archive. Both failures are transport errors on the file, the kind that leads to another
  // attempt.
  server.on("GET", "/b/1/bundle.zip",
            std::vector<Answer>{Answer::bytes(bytes).truncated(5), Answer::bytes(bytes).closedAfterHeaders(),
                                Answer::bytes(bytes)});
  auto record = campaign(playableJSON());
  Done done = precacheAndWait(record);
  ASSERT_TRUE(done.isReady());
  EXPECT_TRUE(done.get<0>());
  // After a retry the completion comes on the main queue instead of the queue passed to precache.
  // Callers cannot rely on their own queue for every outcome.
  EXPECT_TRUE(done.arrivedOnMainQueue());
  EXPECT_EQ(server.hits("/b/1/bundle.zip"), 3u);
  // The text is logged at the start of each attempt, so counting it counts the attempts. The tests
  // below use it in the same way, also where no request reaches the server.
  EXPECT_EQ(eventsStartingWith("log: Trying").size(), 3u);
  EXPECT_TRUE(fs::exists(folder(*record) + "/a.js"));
}

TEST_F(CampaignControllerTest, AFailedPlayableBatchRetriesOnlyWhenAFileCarriesAnError) {
  // An empty zippedUrl forms no URL: a file error in every attempt.
  {
    SCOPED_TRACE("no URL");
    platform::Json json = playableJSON();
    json["zippedUrl"] = "";
    Done done = precacheAndWait(campaign(json));
    ASSERT_TRUE(done.isReady());
    EXPECT_FALSE(done.get<0>());
    EXPECT_TRUE(isInternalError(done.get<1>(), "Can't precache or save files."));
    EXPECT_TRUE(done.arrivedOnMainQueue());
    // Three attempts are the limit, and they are used up although the same URL fails each time:
    // the retry looks at whether a file has an error, not at its cause.
    EXPECT_EQ(eventsStartingWith("log: Trying to precache HTML files").size(), 3u);
  }
  // The archive cannot be saved (a file stands where its folder must go): no file error, so
  // no retry, and the caller's queue.
  {
    SCOPED_TRACE("not saved");
    // Drops the attempts logged by the first part, so the count below belongs to this record
    // alone.
    events.clear();
    server.host("/c/bundle.zip", "zip");
    // The base "/" cuts nothing, so the archive would have to go to "c/bundle.zip" inside the
    // campaign's folder.
    platform::Json json = playableJSON("/c/bundle.zip", "/");
    auto record = campaign(json);
    // The root must exist before a plain file can take the name of the campaign's folder.
    fs::create_directories(root);
    testsupport::writeFile(folder(*record), "in the way");
    Done done = precacheAndWait(record);
    ASSERT_TRUE(done.isReady());
    EXPECT_FALSE(done.get<0>());
    EXPECT_TRUE(isInternalError(done.get<1>(), "Can't precache or save files."));
    // The error is the same as in the first part; the queue and the single attempt are what tell
    // the two failures apart.
    EXPECT_EQ(done.queue(), callerQueue);
    EXPECT_EQ(eventsStartingWith("log: Trying to precache HTML files").size(), 1u);
  }
}

TEST_F(CampaignControllerTest, UnpackingErrorsAreReportedOnceAndNeverRetried) {
  struct Case {
    const char* name;
    std::string path;
    std::vector<testsupport::ZipEntryShape> entries;
    long code;
  };
  // The first archive is well formed and refused for its extension alone. In the second the entry
  // starts in the campaign's folder, so "../../escaped.js" climbs past the cache root to its
  // parent. The link is refused for being a link, before its target matters.
  const std::vector<Case> cases = {
      {"not a zip extension", "/u/bundle.tar", {testsupport::zipEntry("a.js", "1")},
       platform::ziperror::kUnsupportedFileType},
      {"entry leaves the folder", "/u/evil.zip", {testsupport::zipEntry("../../escaped.js", "1")},
       platform::ziperror::kUnsafeEntry},
      {"link entry", "/u/link.zip", {testsupport::zipSymlink("l", "/etc/passwd")}, platform::ziperror::kUnsafeEntry},
      {"bad CRC", "/u/crc.zip", {testsupport::zipLying("a.js", "12345", 7, std::nullopt)},
       platform::ziperror::kCorruptEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    hostZip(c.path, c.entries);
    platform::Json json = playableJSON(c.path, "/u");
    json["hash"] = c.name;
    auto record = campaign(json);
    auto made = controller(record);
    Done done;
    made->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done));
    EXPECT_FALSE(done.get<0>());
    ASSERT_NE(done.get<1>(), nullptr);
    // Domain and code are those of the unpacking itself, not the general error that a failed
    // download or save gives.
    EXPECT_EQ(done.get<1>()->domain(), platform::kZipErrorDomain);
    EXPECT_EQ(done.get<1>()->code(), c.code);
    EXPECT_EQ(done.queue(), callerQueue);
    // The download worked, so another one would bring the same bytes; one request and one report
    // show that the flow stops here.
    EXPECT_EQ(server.hits(c.path), 1u);
    EXPECT_EQ(eventsStartingWith("report: ").size(), 1u);
    // The page is written only after a complete unpacking, so a failed one leaves no index.html
    // that could be taken for a ready creative.
    EXPECT_FALSE(fs::exists(folder(*record) + "/index.html"));
    EXPECT_FALSE(fs::exists(root + "/escaped.js"));
    // This is where the climbing entry would land: two levels above the campaign's folder is the
    // parent of the root. The line before covers an unpacking that starts one level deeper.
    EXPECT_FALSE(fs::exists(fs::path(root).parent_path() / "escaped.js"));
  }
}

TEST_F(CampaignControllerTest, AFailedIndexPageWriteIsReportedAndNotRetried) {
  // The archive unpacks without error but leaves a folder named index.html, so the page cannot be
  // written as a file of that name. This isolates a failure in the last step.
  hostZip("/b/1/bundle.zip", {testsupport::zipFolder("index.html/"), testsupport::zipEntry("index.html/x", "1")});
  auto record = campaign(playableJSON());
  Done done = precacheAndWait(record);
  ASSERT_TRUE(done.isReady());
  EXPECT_FALSE(done.get<0>());
  ASSERT_NE(done.get<1>(), nullptr);
  EXPECT_EQ(asVelantrixError(done.get<1>()), nullptr);  // the file system's error, unchanged
  EXPECT_EQ(server.hits("/b/1/bundle.zip"), 1u);
  EXPECT_EQ(eventsStartingWith("report: ").size(), 1u);
}

TEST_F(CampaignControllerTest, APlayableControllerReleasedWhileItsBatchRunsNeverCompletes) {
  // The archive is answered only once the controller is gone.
  auto released = std::make_shared<std::atomic<bool>>(false);
  // The handler shares ownership of the flag, so the flag stays valid however long the server
  // keeps the handler. The deadline keeps a failing test from blocking the server forever.
  server.on("GET", "/b/1/bundle.zip", [released](const testsupport::RecordedRequest&) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*released && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Answer::bytes("zip");
  });
  auto c = controller(campaign(playableJSON()));
  Done done;
  c->precache(callerQueue, done.callback());
  // Drops the test's reference while the request is still held back, so the batch has to finish
  // without its controller.
  c.reset();
  *released = true;
  // The batch ends (and unregisters) with nobody left to tell.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return client->cacheClient->numberOfDownloadQueues() == 0; },
                                           std::chrono::seconds(10)));
  platform::DispatchQueue::main()->async([] {});
  // Gives work that was already queued on the main queue and the caller's queue the chance to run,
  // so a late completion would be counted below and not slip past the test.
  callerQueue->sync([] {});
  platform::MainLoop::runUntilIdle();
  EXPECT_EQ(done.callCount(), 0u);
  // The message of a successful save starts this way, so nothing was logged as saved after the
  // release either.
  EXPECT_EQ(eventsStartingWith("log: HTML").size(), 0u);
}

// ---- Video and end card ----------------------------------------------------------------------

TEST_F(CampaignControllerTest, AVideoWithoutEndCardIsStoredUnderItsIdentifierAndExtension) {
  struct Case {
    const char* name;
    std::string path;
    std::size_t bytes;
    // Whole kilobytes, rounded down: 1023 / 1024 is 0 and 2048 / 1024 is 2.
    std::string kilobytes;
    // The file name is the identifier, a dot and the extension of the URL. Without an extension
    // the dot remains, so "/v/video" is stored under a name that ends in ".".
    std::string suffix;
  };
  const std::vector<Case> cases = {
      {"1023 bytes", "/v/a.mp4", 1023, "0", ".mp4"},
      {"2048 bytes", "/v/b.mov", 2048, "2", ".mov"},
      {"no extension", "/v/video", 10, "0", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    server.host(c.path, std::string(c.bytes, 'v'));
    platform::Json json = {{"videoUrl", server.url(c.path)}, {"hash", c.name}, {"endUrl", {server.url("/e.html")}}};
    auto record = campaign(json);  // an end URL without end assets: the video alone
    // A placement other than the default shows that the log texts carry the one given to the
    // controller.
    auto made = controller(record, "p9");
    Done done;
    made->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done));
    EXPECT_TRUE(done.get<0>());
    EXPECT_EQ(done.get<1>(), nullptr);
    EXPECT_EQ(done.queue(), callerQueue);
    EXPECT_EQ(readText(root + "/" + record->identifier + c.suffix), std::string(c.bytes, 'v'));
    // The lookup needs only the identifier and finds the file whatever its extension, including
    // the name that ends in a dot.
    EXPECT_EQ(client->cacheClient->getFilePath(record->identifier), root + "/" + record->identifier + c.suffix);
    EXPECT_EQ(server.hits("/e.html"), 0u);
    EXPECT_EQ(events.events(),
              (std::vector<std::string>{"log: Trying to precache video and endcard for placement id: p9",
                                        "log: Video successufully downloaded. Size " + c.kilobytes +
                                            "KB  Placement id: p9",
                                        "log: Video successufully saved to disk for placement id: p9"}));
  }
}

TEST_F(CampaignControllerTest, TheEndCardIsDownloadedBesideTheVideoAndItsPageRewritten) {
  const std::string origin = server.baseURL();
  // Four assets, numbered 0 to 3; with the custom image and the page that makes the six files
  // expected below.
  testsupport::EndCard card = testsupport::endCard(origin, 4);
  server.host("/v.mp4", "video");
  const std::vector<std::string> assetURLs = testsupport::hostEndCard(server, origin, card, testsupport::pngImage(4, 4));
  // Both end card keys hold two choices, and only the first of each is used: the first list of
  // assets and the first page. The second ones are not hosted and must not be asked for.
  auto record = campaign({{"videoUrl", origin + "/v.mp4"},
                          {"endAssets", {assetURLs, {origin + "/unused.png"}}},
                          {"endUrl", {origin + card.pagePath, origin + "/second.html"}},
                          {"customImage", origin + card.customImagePath}});
  const std::size_t syncsBefore = testsupport::fsyncCalls();
  Done done = precacheAndWait(record);
  ASSERT_TRUE(done.isReady());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.queue(), callerQueue);
  // Neither the video, the end card's files nor its rewritten page is synced.
  EXPECT_EQ(testsupport::fsyncCalls(), syncsBefore);
  EXPECT_EQ(server.hits("/unused.png") + server.hits("/second.html"), 0u);
  const std::string dir = folder(*record);
  // The paths on the server are kept below the campaign's folder, so links between the files can
  // be relative. The video is not in the list, because it is stored next to this folder and not
  // inside it.
  EXPECT_EQ(filesBelow(dir), (std::vector<std::string>{"static/css/asset2.css", "static/ec/index.html",
                                                      "static/img/asset0.png", "static/img/asset3.png",
                                                      "static/img/custom.png", "static/js/asset1.js"}));
  const std::string page = readText(dir + "/static/ec/index.html");
  // Builds the list of URLs the page is rewritten against: the assets, then the custom image, then
  // the page itself.
  std::vector<std::string> batch = assetURLs;
  batch.push_back(origin + card.customImagePath);
  batch.push_back(origin + card.pagePath);
  // The expected text comes from the rewriter's pass-by-pass form, applied to the original page,
  // so the stored page must match it byte for byte.
  EXPECT_EQ(page, EndCardRewriter::rewriteByPasses(card.page, batch, origin + card.customImagePath));
  // This and the next check do not depend on the rewriter: no absolute link to the server is left,
  // and the custom image is reached from static/ec by going up one folder and into img.
  EXPECT_EQ(page.find(origin), std::string::npos);
  EXPECT_NE(page.find("<img src=\"../img/custom.png\">"), std::string::npos);
  EXPECT_EQ(eventsStartingWith("log: End card HTML files successufully downloaded and saved to disk for placement id: p1")
                .size(),
            1u);
}

}  // namespace
}  // namespace velantrix::precaching_test
