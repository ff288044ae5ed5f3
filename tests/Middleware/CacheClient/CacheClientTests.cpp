/*
 * Checks a cache that keeps campaigns, offers and a popup template in memory, and videos and HTML
 * pages in a "com.velantrix" folder under a Caches path. The fixture supplies a fresh temporary
 * Caches folder, and creating a cache wipes the kit's folder inside it, so files seeded before
 * creation test the wipe and files seeded afterwards test writes and lookups. Writes return null
 * on success; a failed one returns an error, is reported once and leaves the earlier record of
 * that key alone. Pages are put on disk by the tests themselves, because the page lookup reads the
 * folder anew on each call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/CacheClient.h"
#include "Model/Campaign.h"
#include "Model/RewardableOffer.h"
#include "ReportCapture.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Settings.h"
#include "support/TestEnvironment.h"

namespace velantrix {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so comparing the result with non-empty content also
// proves that the file exists.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& content = "x") {
  fs::create_directories(fs::path(path).parent_path());
  // The stream is a temporary that closes at the end of the statement, so the content is on disk
  // before the caller goes on. An existing file is replaced.
  std::ofstream(path, std::ios::binary) << content;
}

std::shared_ptr<Campaign> campaign(const std::string& hash = "", const std::string& campaignID = "c") {
  platform::Json json = platform::Json::object();
  // An empty hash leaves the key out of the JSON altogether, so the default campaign has no hash
  // field rather than a blank one.
  if (!hash.empty()) json["hash"] = hash;
  json["campaignId"] = campaignID;
  return std::make_shared<Campaign>(json);
}

class CacheClientTest : public ::testing::Test {
 protected:
  // Each call wipes root_ again. A test that makes a second cache loses the files of the first,
  // and anything meant to be in the way of a write has to be put there after this call.
  std::shared_ptr<CacheClient> makeCache() { return CacheClient::make(caches_); }

  // A video written from memory, or as the video download does: received into a file, then
  // moved into place.
  enum class Write { Data, ReceivedFile };
  // Returns null on success, as the cache's own methods do, so tests can run the same checks over
  // both ways of writing.
  std::shared_ptr<const platform::Error> writeVideo(CacheClient& cache, Write how, const std::string& content,
                                                    const std::string& key, const std::string& extension) {
    if (how == Write::Data) return cache.add(platform::dataFromString(content), key, extension);
    (void)cache.videoDownloadFolder();  // as the download does first
    // Beside the cache folder, which a test may have blocked.
    const std::string received = caches_ + "/.download-" + std::to_string(++receivedFiles_);
    writeFile(received, content);
    // The cache takes over the received file whether or not it can place it: after a failure the
    // file must be gone too, so the caller has nothing to clean up.
    auto error = cache.addReceivedFile(received, key, extension);
    EXPECT_FALSE(fs::exists(received)) << "moved into place or removed";
    return error;
  }
  static constexpr Write kWrites[] = {Write::Data, Write::ReceivedFile};
  static const char* name(Write how) { return how == Write::Data ? "from memory" : "a received file"; }

  // Must stay declared before root_, which is built from it; members are initialised in the order
  // of their declaration.
  const std::string caches_ = testsupport::makeTempDir("caches");
  const std::string root_ = caches_ + "/com.velantrix";
  // Collects reports for the whole test. Loops that count them per case must clear it at the start
  // of the case.
  ReportCapture reports_;
  int receivedFiles_ = 0;
};

// --- The folder and its wipe -----------------------------------------------------------------

TEST_F(CacheClientTest, CreationWipesWhatAnEarlierProcessLeftAndNothingBesideIt) {
  writeFile(root_ + "/OLD.mp4");
  writeFile(root_ + "/OLD/page/index.html");
  writeFile(caches_ + "/host-file.txt");
  // Shares its first characters with the cache folder's name, so a wipe that went by prefix would
  // be caught here.
  writeFile(caches_ + "/com.velantrix-other/keep");

  auto cache = makeCache();
  EXPECT_EQ(cache->cacheDirectoryPath(), root_);
  // The folder itself is gone, not just its content. It comes back with the first write or with a
  // call for the download folder.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_TRUE(fs::exists(caches_ + "/host-file.txt"));
  EXPECT_TRUE(fs::exists(caches_ + "/com.velantrix-other/keep"));
  EXPECT_EQ(cache->getHTMLPath("OLD"), std::nullopt);
}

TEST_F(CacheClientTest, DefaultCacheLivesInTheAppsOwnCachesFolder) {
  const std::string caches = platform::FileManager::defaultManager().cachesDirectory();
  // The bundle identifier stands between the Caches folder and the kit's own, so apps that share
  // one Caches folder do not wipe each other's files. The "com.velantrix" placed directly under
  // Caches below must survive for that reason.
  const std::string own = caches + "/" + platform::Settings::get().bundleIdentifier + "/com.velantrix";
  writeFile(own + "/stale.mp4");
  writeFile(caches + "/com.velantrix/another-kit-user.mp4");
  auto cache = CacheClient::make();
  EXPECT_EQ(cache->cacheDirectoryPath(), own);
  EXPECT_FALSE(fs::exists(own + "/stale.mp4"));
  EXPECT_TRUE(fs::exists(caches + "/com.velantrix/another-kit-user.mp4"));
}

TEST_F(CacheClientTest, ABundleIdentifierThatNamesNoFolderGivesNoCacheFolderAndRemovesNothing) {
  const std::string caches = platform::FileManager::defaultManager().cachesDirectory();
  writeFile(caches + "/com.velantrix/keep");
  // An identifier pasted in unchecked could lead here: ".." would turn "caches/../com.velantrix"
  // into this folder, and an empty one would lead to the folder seeded above.
  writeFile(fs::path(caches).parent_path().string() + "/com.velantrix/keep");
  const platform::SettingsValues saved = platform::Settings::get();
  for (const std::string& identifier : testsupport::kIdentifiersNamingNoFolder) {
    SCOPED_TRACE("bundle identifier \"" + identifier + "\"");
    platform::SettingsValues settings = saved;
    settings.bundleIdentifier = identifier;
    platform::Settings::set(settings);
    reports_.clear();
    auto cache = CacheClient::make();
    EXPECT_EQ(cache->cacheDirectoryPath(), "");
    EXPECT_NE(cache->add(platform::dataFromString("v"), "ID", "mp4"), nullptr);
    // Creating the cache and the refused write together give a single report.
    EXPECT_EQ(reports_.messages().size(), 1u);
  }
  // Settings are shared by the whole process, so the saved values go back before the final checks.
  platform::Settings::set(saved);
  EXPECT_TRUE(fs::exists(caches + "/com.velantrix/keep"));
  EXPECT_TRUE(fs::exists(fs::path(caches).parent_path().string() + "/com.velantrix/keep"));
}

TEST_F(CacheClientTest, WipeRemovesALinkedRootWithoutFollowingIt) {
  const std::string elsewhere = testsupport::makeTempDir("elsewhere");
  writeFile(elsewhere + "/precious");
  fs::create_directory_symlink(elsewhere, root_);

  makeCache();
  // symlink_status looks at the link itself. A plain exists call on the path would follow it and
  // miss a link whose target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root_)));
  EXPECT_TRUE(fs::exists(elsewhere + "/precious"));
}

TEST_F(CacheClientTest, UnsafeCachesFoldersGiveNoFolderAndRemoveNothing) {
  // A relative Caches folder would be resolved against the working directory: seed one there.
  const std::string workDir = testsupport::makeTempDir("cwd");
  writeFile(workDir + "/rel/com.velantrix/keep");
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process. It is changed so that "rel" would lead to
  // the seeded folder, and is set back after the loop.
  fs::current_path(workDir);

  // The first two are not absolute, and the rest come down to the file system's root: "/tmp/.." is
  // "/", which would put the cache at "/com.velantrix".
  for (const std::string caches : {"", "rel", "/", "//", "/..", "/tmp/.."}) {
    SCOPED_TRACE("caches folder \"" + caches + "\"");
    reports_.clear();
    auto cache = CacheClient::make(caches);
    EXPECT_EQ(cache->cacheDirectoryPath(), "");
    EXPECT_EQ(cache->folderPath("ID"), std::nullopt);
    EXPECT_EQ(cache->getHTMLPath("ID"), std::nullopt);
    EXPECT_NE(cache->add(platform::dataFromString("v"), "ID", "mp4"), nullptr);
    EXPECT_EQ(cache->getFilePath("ID"), std::nullopt);
    EXPECT_EQ(reports_.messages().size(), 1u);
  }
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(workDir + "/rel/com.velantrix/keep"));
  // With an empty root, a write under the bare name "ID.mp4" would land in the working directory.
  EXPECT_FALSE(fs::exists(workDir + "/ID.mp4"));
}

TEST_F(CacheClientTest, FolderPathTakesSubfoldersButNothingThatLeavesTheRoot) {
  auto cache = makeCache();
  // Only whole components made of dots are refused, so "..a" and "b." pass. "%2F" is an ordinary
  // part of a name here and is not decoded into a slash.
  for (const std::string good : {"A1-B2", ".hidden", "home/banner", "a/b/c", "..a/b.", "x y/%2F"}) {
    EXPECT_EQ(cache->folderPath(good), root_ + "/" + good) << good;
  }
  // The explicit length keeps the zero byte, at which the literal would otherwise end. The literal
  // "a\x01" "b" is split because the hex escape would take the following "b" as another digit.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", "../x", "a/..", "a/./b", "a//b", "/abs", "a/",
                                                         std::string("a\0b", 3), "a\x01" "b", "a\x7f", "a\nb"}) {
    EXPECT_EQ(cache->folderPath(bad), std::nullopt) << bad;
    EXPECT_EQ(cache->getHTMLPath(bad), std::nullopt) << bad;
  }
}

// --- Campaigns -------------------------------------------------------------------------------

TEST_F(CacheClientTest, UnknownPlacementHoldsNothing) {
  auto cache = makeCache();
  EXPECT_EQ(cache->getNumberOfCampaigns("p"), 0u);
  EXPECT_TRUE(cache->getCampaigns("p").empty());
  EXPECT_EQ(cache->getNextCampaign("p"), nullptr);
}

TEST_F(CacheClientTest, UsedCampaignsStayListedButAreNotReady) {
  auto cache = makeCache();
  // Two records of the same server campaign, plus a third.
  auto first = campaign("h", "same");
  // Same hash and same campaign id as the first record, yet counted separately: the cache does not
  // merge duplicates.
  auto second = campaign("h", "same");
  auto third = campaign("", "other");
  cache->add(first, "p");
  cache->add(second, "p");
  cache->add(third, "p");
  cache->add(campaign(), "q");
  EXPECT_EQ(cache->getNumberOfCampaigns("p"), 3u);

  // The cache holds the same objects as the test, so marking one used changes the count without
  // telling the cache. Of the three campaigns two remain ready, and the next one is the earliest
  // of those.
  first->markUsed();
  EXPECT_EQ(cache->getNumberOfCampaigns("p"), 2u);
  EXPECT_EQ(cache->getNextCampaign("p"), second);
  // getNextCampaign does not take the campaign.
  EXPECT_EQ(cache->getNextCampaign("p"), second);

  second->markUsed();
  third->markUsed();
  EXPECT_EQ(cache->getNumberOfCampaigns("p"), 0u);
  EXPECT_EQ(cache->getNextCampaign("p"), nullptr);
  // The list keeps the order of adding and includes used campaigns; only the count and the next
  // campaign skip them.
  EXPECT_EQ(cache->getCampaigns("p"), (std::vector<std::shared_ptr<Campaign>>{first, second, third}));
  EXPECT_EQ(cache->getNumberOfCampaigns("q"), 1u);
}

TEST_F(CacheClientTest, CampaignListIsACopy) {
  auto cache = makeCache();
  cache->add(campaign(), "p");
  auto list = cache->getCampaigns("p");
  list.clear();
  // Adding a null campaign is ignored. The size of 1 below thus shows two things: clearing the
  // copy removed nothing, and the null added nothing.
  cache->add(std::shared_ptr<Campaign>(), "p");
  EXPECT_EQ(cache->getCampaigns("p").size(), 1u);
}

TEST_F(CacheClientTest, CampaignForHashFindsUsedOnesAndNeverMatchesTheEmptyHash) {
  auto cache = makeCache();
  auto noHash = campaign("");
  auto used = campaign("H1");
  auto later = campaign("H1");
  cache->add(noHash, "p");
  cache->add(used, "p");
  cache->add(later, "p");
  used->markUsed();

  // The earliest match wins even though it is used and a ready one with the same hash follows it.
  EXPECT_EQ(cache->getCampaign("H1"), used);
  // The campaign without a hash is in the list, so a plain comparison of strings could have
  // matched it here.
  EXPECT_EQ(cache->getCampaign(""), nullptr);
  EXPECT_EQ(cache->getCampaign("h1"), nullptr);
  EXPECT_EQ(cache->getCampaign("H"), nullptr);
}

TEST_F(CacheClientTest, CampaignForHashSearchesEveryPlacement) {
  auto cache = makeCache();
  auto inP = campaign("shared");
  auto inQ = campaign("shared");
  auto onlyQ = campaign("only-q");
  cache->add(campaign("x"), "p");
  cache->add(inP, "p");
  cache->add(inQ, "q");
  cache->add(onlyQ, "q");
  EXPECT_EQ(cache->getCampaign("only-q"), onlyQ);
  auto found = cache->getCampaign("shared");
  // Which placement is searched first is left open, so either campaign is accepted.
  EXPECT_TRUE(found == inP || found == inQ);
}

// --- Offers and template -----------------------------------------------------------------------

TEST_F(CacheClientTest, LaterOfferReplacesTheEarlierOne) {
  auto cache = makeCache();
  // Both offers come from the same empty JSON, so only their pointers tell them apart in the
  // checks below.
  auto first = std::make_shared<const RewardableOffer>(platform::Json::object());
  auto second = std::make_shared<const RewardableOffer>(platform::Json::object());
  EXPECT_EQ(cache->getOffer("p"), nullptr);
  cache->add(first, "p");
  cache->add(second, "p");
  cache->add(first, "q");
  EXPECT_EQ(cache->getOffer("p"), second);
  EXPECT_EQ(cache->getOffer("q"), first);
}

TEST_F(CacheClientTest, TemplateIsAbsentUntilSet) {
  auto cache = makeCache();
  EXPECT_EQ(cache->rewardablePopup(), std::nullopt);
  cache->setRewardablePopup("");
  // An empty template counts as set, which is different from the absent value before it.
  EXPECT_EQ(cache->rewardablePopup(), "");
  cache->setRewardablePopup("<html>{{title}}</html>");
  EXPECT_EQ(cache->rewardablePopup(), "<html>{{title}}</html>");
}

TEST_F(CacheClientTest, ClearCacheEmptiesCampaignsAndFilesButKeepsOffersAndTemplate) {
  auto cache = makeCache();
  auto offer = std::make_shared<const RewardableOffer>(platform::Json::object());
  cache->add(campaign("h"), "p");
  cache->add(offer, "p");
  cache->setRewardablePopup("t");
  ASSERT_EQ(cache->add(platform::dataFromString("v"), "ID", "mp4"), nullptr);

  cache->clearCache();
  EXPECT_TRUE(cache->getCampaigns("p").empty());
  EXPECT_EQ(cache->getCampaign("h"), nullptr);
  EXPECT_EQ(cache->getFilePath("ID"), std::nullopt);
  // The folder goes along with the recorded path, whereas the offer and the template below must
  // still be there.
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_EQ(cache->getOffer("p"), offer);
  EXPECT_EQ(cache->rewardablePopup(), "t");
}

// --- Video files -------------------------------------------------------------------------------

TEST_F(CacheClientTest, VideoWriteCreatesTheFolderAndRecordsThePath) {
  auto cache = makeCache();
  ASSERT_FALSE(fs::exists(root_));
  EXPECT_EQ(cache->getFilePath("ID"), std::nullopt);

  // The file name is the key, a dot and the extension, directly under the root: "ID" and "mp4"
  // give "ID.mp4". The root does not exist at this point, so the write has to create it.
  EXPECT_EQ(cache->add(platform::dataFromString("first"), "ID", "mp4"), nullptr);
  EXPECT_EQ(cache->getFilePath("ID"), root_ + "/ID.mp4");
  EXPECT_EQ(readFile(root_ + "/ID.mp4"), "first");

  // A second write under the key replaces the file and keeps the path.
  EXPECT_EQ(cache->add(platform::dataFromString("second"), "ID", "mp4"), nullptr);
  EXPECT_EQ(cache->getFilePath("ID"), root_ + "/ID.mp4");
  EXPECT_EQ(readFile(root_ + "/ID.mp4"), "second");
  EXPECT_TRUE(reports_.messages().empty());
}

TEST_F(CacheClientTest, AReceivedVideoIsMovedIntoPlaceFromTheDownloadFolder) {
  auto cache = makeCache();
  ASSERT_FALSE(fs::exists(root_));
  EXPECT_EQ(cache->videoDownloadFolder(), root_);
  EXPECT_TRUE(fs::is_directory(root_));  // the download task needs it

  // The second pass writes under the same key, so it also checks that a received file replaces one
  // already in place.
  for (const std::string content : {"first", "second"}) {
    SCOPED_TRACE(content);
    const std::string received = root_ + "/.download-" + content;
    writeFile(received, content);
    EXPECT_EQ(cache->addReceivedFile(received, "ID", "mp4"), nullptr);
    EXPECT_EQ(cache->getFilePath("ID"), root_ + "/ID.mp4");
    EXPECT_EQ(readFile(root_ + "/ID.mp4"), content);
    EXPECT_FALSE(fs::exists(received));
  }
  EXPECT_TRUE(reports_.messages().empty());
  // Without a cache folder there is nowhere to receive a video.
  EXPECT_EQ(CacheClient::make("relative/caches")->videoDownloadFolder(), std::nullopt);
}

TEST_F(CacheClientTest, EmptyExtensionKeepsTheDotAndAQueryStaysInTheName) {
  auto cache = makeCache();
  // The dot is added even before an empty extension, giving "ID.". The extension is not trimmed
  // either, so the query in "mp4?sig=1" becomes part of the file name.
  EXPECT_EQ(cache->add(platform::dataFromString("v"), "ID", ""), nullptr);
  EXPECT_EQ(cache->getFilePath("ID"), root_ + "/ID.");
  EXPECT_TRUE(fs::is_regular_file(root_ + "/ID."));
  EXPECT_EQ(cache->add(platform::dataFromString("v"), "Q", "mp4?sig=1"), nullptr);
  EXPECT_EQ(cache->getFilePath("Q"), root_ + "/Q.mp4?sig=1");
}

TEST_F(CacheClientTest, FailedWriteIsReportedAndNotRecorded) {
  struct Blocker {
    const char* name;
    void (*block)(const std::string& root);
  };
  const Blocker blockers[] = {
      // A regular file where the cache folder should be.
      {"FileInPlaceOfTheFolder", [](const std::string& root) { writeFile(root, "not a folder"); }},
      // A folder where the video should be.
      {"FolderInPlaceOfTheFile", [](const std::string& root) { fs::create_directories(root + "/ID.mp4/inner"); }},
  };
  for (const Write how : kWrites) {
    for (const auto& blocker : blockers) {
      SCOPED_TRACE(std::string(blocker.name) + ", " + name(how));
      auto cache = makeCache();
      reports_.clear();
      // Has to follow makeCache, whose wipe would remove the blocker.
      blocker.block(root_);

      auto error = writeVideo(*cache, how, "v", "ID", "mp4");
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(cache->getFilePath("ID"), std::nullopt);
      // One report, carrying the same message as the returned error, so a failure is neither
      // silent nor reported twice.
      EXPECT_EQ(reports_.messages(), (std::vector<std::string>{errorMessage(*error)}));
      // Takes the blocker away so that the next case does not inherit it.
      fs::remove_all(root_);
    }
  }
}

TEST_F(CacheClientTest, FailedRewriteKeepsTheEarlierFileAndRecord) {
  for (const Write how : kWrites) {
    SCOPED_TRACE(name(how));
    auto cache = makeCache();
    ASSERT_EQ(writeVideo(*cache, how, "good", "ID", "mp4"), nullptr);
    // The other video name of the key is blocked by a folder.
    fs::create_directories(root_ + "/ID.mov");
    // The key "ID" already points to "ID.mp4". This write fails on the folder "ID.mov", and the
    // record must go on naming the earlier file, with its content untouched.
    EXPECT_NE(writeVideo(*cache, how, "v", "ID", "mov"), nullptr);
    EXPECT_EQ(cache->getFilePath("ID"), root_ + "/ID.mp4");
    EXPECT_EQ(readFile(root_ + "/ID.mp4"), "good");
  }
}

TEST_F(CacheClientTest, KeysThatWouldLeaveTheFolderAreFailedWrites) {
  struct Case {
    std::string key;
    std::string extension;
  };
  // From "caches/com.velantrix", the key "../../escape" leads to "escape.mp4" beside the Caches
  // folder. The extension "x/../../../escape" leads to "escape" in the same place, its first ".."
  // only undoing "ID.x". "a/b" would stay inside the root but is refused too, since a video key
  // may not name a subfolder, unlike the argument of folderPath.
  const Case cases[] = {{"", "mp4"},        {".", "mp4"},          {"..", "mp4"},
                        {"../../escape", "mp4"}, {"a/b", "mp4"},   {"ID", "x/../../../escape"},
                        {std::string("ID\0x", 4), "mp4"}, {"ID", std::string("m\0p4", 4)}};
  auto cache = makeCache();
  for (const Write how : kWrites) {
    for (const auto& c : cases) {
      SCOPED_TRACE("key \"" + c.key + "\" extension \"" + c.extension + "\", " + name(how));
      reports_.clear();
      EXPECT_NE(writeVideo(*cache, how, "v", c.key, c.extension), nullptr);
      EXPECT_EQ(cache->getFilePath(c.key), std::nullopt);
      EXPECT_EQ(reports_.messages().size(), 1u);
    }
  }
  // Nothing landed beside or above the cache folder.
  std::set<std::string> besideRoot;
  for (const auto& entry : fs::directory_iterator(caches_)) besideRoot.insert(entry.path().filename().string());
  // The folder may exist, since asking for the download folder creates it, or may not. Nothing
  // else is allowed, which also rules out leftover ".download-" files.
  EXPECT_TRUE(besideRoot.empty() || besideRoot == std::set<std::string>{"com.velantrix"});
  EXPECT_FALSE(fs::exists(fs::path(caches_).parent_path() / "escape.mp4"));
  EXPECT_FALSE(fs::exists(fs::path(caches_).parent_path() / "escape"));
}

// --- HTML page lookup --------------------------------------------------------------------------

TEST_F(CacheClientTest, HTMLPathIsAbsentWithoutAFolderOrAPage) {
  auto cache = makeCache();
  EXPECT_EQ(cache->getHTMLPath("missing"), std::nullopt);
  writeFile(root_ + "/ID/asset.png");
  // The ending is matched with its case and only at the end of the name, so "UPPER.HTML",
  // "page.Htm" and "page.html.bak" are no pages.
  writeFile(root_ + "/ID/UPPER.HTML");
  writeFile(root_ + "/ID/page.Htm");
  writeFile(root_ + "/ID/page.html.bak");
  EXPECT_EQ(cache->getHTMLPath("ID"), std::nullopt);
  // Taken as a path, ".." would search the whole Caches folder.
  EXPECT_EQ(cache->getHTMLPath(".."), std::nullopt);
}

TEST_F(CacheClientTest, HTMLPathGoesByTheNameAloneSoAFolderNamedLikeAPageCounts) {
  auto cache = makeCache();
  writeFile(root_ + "/ID/asset.png");
  // The lookup does not check for a regular file, so this folder is returned as if it were a page.
  fs::create_directories(root_ + "/ID/folder.html");
  EXPECT_EQ(cache->getHTMLPath("ID"), root_ + "/ID/folder.html");
}

TEST_F(CacheClientTest, HTMLPathFindsNestedAndHiddenPages) {
  auto cache = makeCache();
  writeFile(root_ + "/NEST/static/img/a.png");
  writeFile(root_ + "/NEST/static/deep/end.htm");
  // The search goes down through subfolders, and the result is the full path to the page, not one
  // relative to the key's folder.
  EXPECT_EQ(cache->getHTMLPath("NEST"), root_ + "/NEST/static/deep/end.htm");

  writeFile(root_ + "/HIDDEN/.page.html");
  EXPECT_EQ(cache->getHTMLPath("HIDDEN"), root_ + "/HIDDEN/.page.html");
}

TEST_F(CacheClientTest, HTMLPathTakesTheFirstPageOfTheWalkAndReadsTheDiskEachTime) {
  auto cache = makeCache();
  writeFile(root_ + "/ID/b.htm");
  writeFile(root_ + "/ID/a.html");
  writeFile(root_ + "/ID/sub/c.html");
  // The walk's own order decides, not the alphabet.
  std::string firstPage;
  // The order in which a folder lists its entries is not fixed, so the expected page is worked out
  // with the same enumeration and the same two endings. Entries are relative to the walked folder,
  // hence the prefix added in the check below.
  const auto walk = platform::FileManager::defaultManager().enumerate(root_ + "/ID");
  ASSERT_TRUE(walk.has_value());
  for (const auto& entry : *walk) {
    if (entry.ends_with(".html") || entry.ends_with(".htm")) {
      firstPage = entry;
      break;
    }
  }
  EXPECT_EQ(cache->getHTMLPath("ID"), root_ + "/ID/" + firstPage);

  // With both top-level pages deleted, the same cache object must find the nested one, which a
  // remembered result would prevent.
  fs::remove(root_ + "/ID/b.htm");
  fs::remove(root_ + "/ID/a.html");
  EXPECT_EQ(cache->getHTMLPath("ID"), root_ + "/ID/sub/c.html");
}

// --- Queue and batch registry ------------------------------------------------------------------

TEST_F(CacheClientTest, BatchCompletionsRunOnItsOwnSerialQueue) {
  auto cache = makeCache();
  ASSERT_NE(cache->dispatchQueue(), nullptr);
  EXPECT_EQ(cache->dispatchQueue()->label(), "CacheClientQueue");
  EXPECT_EQ(cache->dispatchQueue()->kind(), platform::DispatchQueue::Kind::Serial);
  // The queue belongs to one cache object; a second cache gets another, although both may carry
  // the same label.
  EXPECT_NE(makeCache()->dispatchQueue(), cache->dispatchQueue());
}

TEST_F(CacheClientTest, BatchRegistryUnregistersByIdentityOnce) {
  auto cache = makeCache();
  auto first = std::make_shared<platform::OperationQueue>();
  auto second = std::make_shared<platform::OperationQueue>();
  cache->registerDownloadQueue(first);
  cache->registerDownloadQueue(second);
  // A null queue is ignored, so the count below is 2 and not 3.
  cache->registerDownloadQueue(nullptr);
  EXPECT_EQ(cache->numberOfDownloadQueues(), 2u);
  EXPECT_TRUE(cache->unregisterDownloadQueue(first));
  EXPECT_FALSE(cache->unregisterDownloadQueue(first));
  // An equally empty but different queue does not match, because registration goes by the object
  // itself. The result tells the caller whether this very call removed the entry, so a second
  // attempt gives false.
  EXPECT_FALSE(cache->unregisterDownloadQueue(std::make_shared<platform::OperationQueue>()));
  EXPECT_EQ(cache->numberOfDownloadQueues(), 1u);
}

}  // namespace
}  // namespace velantrix
