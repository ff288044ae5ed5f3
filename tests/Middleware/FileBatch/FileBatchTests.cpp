/*
 * Checks how URLs become files below an identifier's folder, first as a plain text rule and then
 * as whole batches against a local HTTPS server. The rule cases ask FileDownloader directly for a
 * destination or a source URL. The batch tests start a batch, wait on its future, and then compare
 * the flag and the File records with the disk, the requests the server saw and the captured error
 * reports. Entries without a usable destination are expected to fail before a request is sent,
 * failed transfers to carry an error and a report, and failed writes to carry neither.
 */
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Extensions/ErrorExtensions.h"
#include "FileBatchTestSupport.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLSession.h"
#include "support/ChildRun.h"
#include "velantrix/VelantrixError.h"

namespace velantrix::filebatchtest {
namespace {

using namespace std::chrono_literals;

// ---- The URL-to-file rule -------------------------------------------------------------------

struct RuleCase {
  const char* name;
  std::string source;
  // Cut out once, at the first place where it matches whole segments; slashes at its ends make no
  // difference. With "/b/1", the path /b/10/b/1/b/1/x becomes /b/10/b/1/x: "b/10" is no match, the
  // first "b/1" goes and the second stays.
  std::string pathToRemove;
  std::optional<std::string> expected;  // relative to the base; none: no destination
};

class URLToFileRule : public ::testing::TestWithParam<RuleCase> {};

// The expected text is appended to the base, so "" stands for the folder itself, while an absent
// value means that the URL must be refused.
TEST_P(URLToFileRule, GivesThePathBelowTheFolderOrNone) {
  const std::string base = "/cache/com.velantrix/ID";
  FileDownloader downloader;
  const auto& c = GetParam();
  const auto destination = downloader.destinationURL(c.source, base, c.pathToRemove);
  if (!c.expected) {
    // The message is evaluated only when the check fails, that is when a destination exists, so an
    // empty optional is never dereferenced here.
    EXPECT_FALSE(destination) << destination->path();
    return;
  }
  ASSERT_TRUE(destination);
  EXPECT_TRUE(destination->isFileURL());
  EXPECT_EQ(destination->path(), base + *c.expected);
}

// Escapes are not decoded for the file name, so %2E%2E is an ordinary name, while a literal "." or
// ".." segment refuses the whole URL, even where it only leads the path after the removal. A "?"
// ends the path but a "#" does not. The NUL case passes its length, 24, because a plain C string
// would end at the NUL. The control-byte literals are split so that the "b" after them isn't read
// as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    FileDownloader, URLToFileRule,
    ::testing::Values(
        RuleCase{"EscapeKeptAsWritten", "https://cdn.test/img/a%20b.png", "", "/img/a%20b.png"},
        RuleCase{"BlankStaysABlank", "https://cdn.test/img/a b.png", "", "/img/a b.png"},
        RuleCase{"QueryDropped", "https://cdn.test/x.png?v=2&w=3", "", "/x.png"},
        RuleCase{"NumberSignJoinsTheName", "https://cdn.test/a#b.png", "", "/a#b.png"},
        RuleCase{"SubfoldersKept", "https://cdn.test/a/b/c.js", "", "/a/b/c.js"},
        RuleCase{"NoPathIsTheFolderItself", "https://cdn.test", "", ""},
        RuleCase{"RootPathIsTheFolderItself", "https://cdn.test/", "", ""},
        RuleCase{"LeadingPathRemovedOnce", "https://cdn.test/p/p/x.html", "/p", "/p/x.html"},
        RuleCase{"PathToRemoveAbsent", "https://cdn.test/q/x.html", "/p", "/q/x.html"},
        RuleCase{"PathToRemoveInsideThePath", "https://cdn.test/cdn/b/1/bundle.zip", "/b/1", "/cdn/bundle.zip"},
        RuleCase{"FirstWholeSegmentsOnly", "https://cdn.test/b/10/b/1/b/1/x", "/b/1", "/b/10/b/1/x"},
        RuleCase{"PathToRemoveNotOnABoundary", "https://cdn.test/bundles/v1.zip", "/bundle", "/bundles/v1.zip"},
        RuleCase{"PathToRemoveEndsInsideASegment", "https://cdn.test/cdn/b/10/x.js", "/b/1", "/cdn/b/10/x.js"},
        RuleCase{"PathToRemoveWithTrailingSlash", "https://cdn.test/bundle/v1.zip", "/bundle/", "/v1.zip"},
        RuleCase{"PathToRemoveWithoutLeadingSlash", "https://cdn.test/cdn/b/1/x.js", "b/1", "/cdn/x.js"},
        RuleCase{"PathToRemoveOnlySlashes", "https://cdn.test/a/x.js", "//", "/a/x.js"},
        RuleCase{"WholePathRemoved", "https://cdn.test/bundle", "/bundle", ""},
        RuleCase{"EncodedDotsStayLiteral", "https://cdn.test/%2E%2E/x", "", "/%2E%2E/x"},
        RuleCase{"DotDotSegment", "https://cdn.test/a/../../../etc/passwd", "", std::nullopt},
        RuleCase{"DotDotAfterRemoval", "https://cdn.test/p/../x", "/p", std::nullopt},
        RuleCase{"DotSegment", "https://cdn.test/./x", "", std::nullopt},
        RuleCase{"TrailingDotDot", "https://cdn.test/a/..", "", std::nullopt},
        RuleCase{"NUL", std::string("https://cdn.test/a\0b.png", 24), "", std::nullopt},
        RuleCase{"ControlByte", "https://cdn.test/a\x01" "b.png", "", std::nullopt},
        RuleCase{"DeleteByte", "https://cdn.test/a\x7f" "b.png", "", std::nullopt},
        RuleCase{"EmptyText", "", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An escape already in the text is encoded again: "%20" becomes "%2520", a blank "%20" and "#"
// "%23", while "?" still starts the query. One decoding therefore gives back the text as written,
// which is also how the file is named.
TEST(FileDownloader, TheSourceURLIsTheWholeTextEncodedOnce) {
  FileDownloader downloader;
  EXPECT_EQ(downloader.sourceURL("https://cdn.test/a%20b c#d?q=1")->absoluteString(),
            "https://cdn.test/a%2520b%20c%23d?q=1");
  EXPECT_FALSE(downloader.sourceURL(""));
}

// ---- Batches ----------------------------------------------------------------------------------

TEST_F(FileBatchTest, AnEmptyListCompletesAtOnceWithTrueAndTouchesNothing) {
  // With nothing to download, the completion runs on the calling thread inside precacheFiles, and
  // neither a folder nor a queue is made.
  auto done = precache("ID", {});
  EXPECT_TRUE(done.isReady());  // before precacheFiles returned
  EXPECT_EQ(done.thread(), std::this_thread::get_id());
  EXPECT_TRUE(done.get<0>());
  EXPECT_TRUE(done.get<1>().empty());
  EXPECT_FALSE(fs::exists(folder("ID")));
  EXPECT_EQ(cache_->numberOfDownloadQueues(), 0u);
}

TEST_F(FileBatchTest, FilesArriveInTheirFoldersAndTheRecordsKeepTheURLOrder) {
  // The first URL is answered last, so records kept in order of completion would fail the
  // comparison with urls below.
  server_.on("GET", "/slow/first.html", Answer::html("<p>first</p>").delayed(300ms));
  server_.host("/img/a%20b.png", "PNG");
  server_.host("/js/app.js", "js();");
  const std::vector<std::string> urls = {server_.url("/slow/first.html"), server_.url("/img/a b.png"),
                                         server_.url("/js/app.js?v=7")};
  // A blank written as such is sent as %20; the file keeps the blank.
  auto done = precache("ID", urls);
  // The delayed answer is still outstanding here, which is what lets the test see an unfinished
  // batch and its one queue.
  EXPECT_FALSE(done.isReady());
  EXPECT_EQ(cache_->numberOfDownloadQueues(), 1u);
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.callCount(), 1u);
  // Unlike the empty batch, one with files completes on the cache's own queue.
  EXPECT_EQ(done.queue(), cache_->dispatchQueue());
  EXPECT_TRUE(done.get<0>());
  const Files& files = done.get<1>();
  ASSERT_EQ(files.size(), 3u);
  const std::vector<std::string> expected = {"/slow/first.html", "/img/a b.png", "/js/app.js"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The record keeps the URL text as the caller gave it, "?v=7" included, though the destination
    // drops the query.
    EXPECT_EQ(files[i]->sourcePath, urls[i]);
    EXPECT_TRUE(files[i]->isDownloaded);
    EXPECT_FALSE(files[i]->error);
    EXPECT_EQ(files[i]->destinationPath, folder("ID") + expected[i]);
  }
  EXPECT_EQ(readFile(folder("ID") + "/slow/first.html"), "<p>first</p>");
  EXPECT_EQ(readFile(folder("ID") + "/img/a b.png"), "PNG");
  // Nothing half-received stays behind.
  EXPECT_EQ(filesBelow(folder("ID")), (std::vector<std::string>{"img/a b.png", "js/app.js", "slow/first.html"}));
  // The batch's queue is already gone when its completion has been delivered.
  EXPECT_EQ(cache_->numberOfDownloadQueues(), 0u);
  EXPECT_TRUE(reports_.messages().empty());
}

TEST_F(FileBatchTest, AnEntryWithoutAURLFailsAloneAndTheBatchEndsOnceAfterTheRest) {
  // The delay keeps the good file busy long after the two bad entries have failed, so a batch that
  // ended at the first failure would be caught.
  server_.on("GET", "/late.png", Answer::bytes("late").delayed(200ms));
  // The first entry has no text and the third has ".." segments, so neither gets a destination.
  auto done = precache("ID", {"", server_.url("/late.png"), "https://cdn.test/../x/../../y"});
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.callCount(), 1u);
  EXPECT_FALSE(done.get<0>());
  const Files& files = done.get<1>();
  ASSERT_EQ(files.size(), 3u);
  for (std::size_t i : {0u, 2u}) {
    EXPECT_FALSE(files[i]->isDownloaded);
    ASSERT_TRUE(files[i]->error);
    EXPECT_EQ(files[i]->error->domain(), VelantrixError::errorDomain);
    EXPECT_EQ(files[i]->error->code(), 2);
    EXPECT_EQ(errorMessage(*files[i]->error), "Unexpected internal error. Domain: com.velantrix Code: 2");
  }
  EXPECT_TRUE(files[1]->isDownloaded);
  // The refused entries sent no request, and unlike a failed transfer they are not reported
  // either.
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(reports_.messages().empty());
}

TEST_F(FileBatchTest, OneFileForURLsThatDifferOnlyInTheirQueryAndARepeatedURL) {
  server_.host("/same.css", "body{}");
  // All three entries map to same.css, since the query is no part of the path. In whatever order
  // they are written, one whole file must remain, and no temporary one beside it.
  auto done = precache("ID", {server_.url("/same.css?a=1"), server_.url("/same.css?a=2"), server_.url("/same.css?a=1")});
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(done.get<0>());
  for (const auto& file : done.get<1>()) EXPECT_EQ(file->destinationPath, folder("ID") + "/same.css");
  EXPECT_EQ(filesBelow(folder("ID")), std::vector<std::string>{"same.css"});
  EXPECT_EQ(readFile(folder("ID") + "/same.css"), "body{}");
}

TEST_F(FileBatchTest, FailedDownloadsCarryTheirErrorAndLeaveNoFile) {
  server_.on("GET", "/missing.png", Answer::html("<h1>Not here</h1>", 404));
  // The body is cut to 1000 of its 4096 bytes, so part of it may have arrived when the download
  // fails; that part must not stay on disk.
  server_.on("GET", "/cut.png", Answer::bytes(std::string(4096, 'c')).truncated(1000));
  struct Case {
    std::string name;
    std::string url;
    std::string domain;
    long code;  // 0: any
  };
  // A port nothing listens on: taken from a server that is gone.
  std::string refusedURL;
  {
    // The inner scope destroys the server before its URL is used.
    testsupport::TestServer gone;
    refusedURL = gone.url("/refused.png");
  }
  for (const auto& c : std::vector<Case>{
           {"404 with a body", server_.url("/missing.png"), platform::kURLErrorDomain, platform::urlerror::kBadServerResponse},
           {"truncated body", server_.url("/cut.png"), platform::kURLErrorDomain, 0},
           {"refused port", refusedURL, platform::kURLErrorDomain, platform::urlerror::kCannotConnectToHost}}) {
    SCOPED_TRACE(c.name);
    // Each case expects exactly one report, so those of the previous case have to go first.
    reports_.clear();
    // Starts at a value that can't pass for the expected 0, so the check also fails if the
    // completion never stored a count.
    std::size_t reportsWhenCompleted = 99;
    BatchDone done;
    auto callback = done.callback();
    cache_->precacheFiles("F", {c.url}, "", std::make_shared<FileDownloader>(),
                          [&, callback](bool all, const Files& files) {
                            // Counted before callback wakes the waiting test. The other way round,
                            // the test could read the number before it is stored.
                            reportsWhenCompleted = reports_.messages().size();
                            callback(all, files);
                          });
    ASSERT_TRUE(done.wait());
    EXPECT_FALSE(done.get<0>());
    const auto& file = *done.get<1>().at(0);
    EXPECT_FALSE(file.isDownloaded);
    EXPECT_FALSE(file.destinationPath);
    ASSERT_TRUE(file.error);
    EXPECT_EQ(file.error->domain(), c.domain);
    if (c.code != 0) {
      EXPECT_EQ(file.error->code(), c.code) << file.error->debugDescription();
    }
    // The caller hears first; the report follows.
    EXPECT_EQ(reportsWhenCompleted, 0u);
    // The report follows the completion at an unknown distance, so this polls for up to 500 times
    // 2 ms, about one second, and stops at the first message.
    for (int i = 0; i < 500 && reports_.messages().empty(); ++i) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(reports_.messages().size(), 1u);
    EXPECT_EQ(reports_.messages()[0], "Can't download file from: " + c.url + " " + errorMessage(*file.error));
    EXPECT_TRUE(filesBelow(folder("F")).empty());
  }
}

TEST_F(FileBatchTest, NothingIsWrittenThroughASymbolicLinkOrOutsideTheFolder) {
  server_.host("/link/x.png", "X");
  server_.host("/x.png", "X");
  const std::string outside = testsupport::makeTempDir("outside");
  fs::create_directories(folder("ID"));
  // The link sits inside the batch's folder, so /link/x.png looks harmless as text and only a look
  // at the disk shows that it leads outside.
  fs::create_directory_symlink(outside, folder("ID") + "/link");
  auto done = precache("ID", {server_.url("/link/x.png"), server_.url("/link/../../x.png")});
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.get<0>());
  for (const auto& file : done.get<1>()) EXPECT_FALSE(file->isDownloaded);
  // The link's target is walked separately, because filesBelow doesn't follow links and the walk
  // over the cache would miss a file written through it.
  EXPECT_TRUE(filesBelow(outside).empty());
  EXPECT_TRUE(filesBelow(caches_ + "/com.velantrix").empty());
  // Both entries are refused before anything is fetched, not when the file is written.
  EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(FileBatchTest, AnIdentifierWithSlashesGetsSubfoldersAndOneThatWouldLeaveTheCacheFailsEveryFile) {
  server_.host("/x.png", "X");
  const std::string outside = testsupport::makeTempDir("outside");
  fs::create_directories(cache_->cacheDirectoryPath());
  // This lets "linked/p" leave the cache without any dots in the identifier.
  fs::create_directory_symlink(outside, folder("linked"));
  struct Case {
    std::string identifier;
    bool downloads;
  };
  // Empty segments and control bytes are refused, not tidied up: "home//banner" does not become
  // "home/banner". One bad part fails the batch's file with the same code as an unusable URL.
  for (const Case& c : std::vector<Case>{{"home/banner", true},
                                         {"a/b/c", true},
                                         {"../elsewhere", false},
                                         {"home/../../elsewhere", false},
                                         {"home//banner", false},
                                         {"home/", false},
                                         {"home/\x01", false},
                                         {"linked/p", false}}) {
    SCOPED_TRACE(c.identifier);
    // The count checked for a refused identifier must not include the requests of earlier cases.
    server_.clearRequests();
    auto done = precache(c.identifier, {server_.url("/x.png")});
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.get<0>(), c.downloads);
    const File& file = *done.get<1>().at(0);
    if (c.downloads) {
      EXPECT_EQ(file.destinationPath, folder(c.identifier) + "/x.png");
      EXPECT_EQ(readFile(folder(c.identifier) + "/x.png"), "X");
    } else {
      ASSERT_TRUE(file.error);
      EXPECT_EQ(file.error->code(), 2);
      EXPECT_EQ(server_.requestCount(), 0u);
    }
  }
  EXPECT_TRUE(filesBelow(outside).empty());
  // The walk starts at the caches folder, one level above the cache's own, so a stray "elsewhere"
  // next to it would be counted too. The two files are a/b/c/x.png and home/banner/x.png.
  EXPECT_EQ(filesBelow(caches_).size(), 2u) << "only the two good batches wrote";
}

TEST_F(FileBatchTest, AFileThatCannotBeWrittenIsNotDownloadedAndHasNoError) {
  server_.host("/dir", "D");
  // The folder has content, so neither a rename over it nor a plain remove can clear the way.
  fs::create_directories(folder("ID") + "/dir/inside");  // a folder where the file should go
  auto done = precache("ID", {server_.url("/dir")});
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.get<0>());
  const auto& file = *done.get<1>().at(0);
  EXPECT_FALSE(file.isDownloaded);
  // The transfer itself went well, so there is no error to give. A caller has to look at
  // isDownloaded; a null error alone doesn't mean that the file is there.
  EXPECT_FALSE(file.error);
  EXPECT_TRUE(fs::is_directory(folder("ID") + "/dir/inside"));
  EXPECT_TRUE(filesBelow(folder("ID")).empty());
}

// A full or read-only disk is a file that cannot be written, like a folder in the way: not
// downloaded, no error, nothing reported, nothing left behind; the other files go on. Each
// disk is made in a child process of its own.
class FileBatchFaultyDiskTest : public FileBatchTest, public ::testing::WithParamInterface<testsupport::DiskFault> {};

TEST_P(FileBatchFaultyDiskTest, AFileThatCannotBeWrittenIsNotDownloadedAndNotReported) {
  // 1 << 20 is 1,048,576 bytes, sixteen times the 65,536 given to the faulty disk below, so this
  // file can't fit, while the other one needs a single byte.
  server_.host("/big.png", std::string(1 << 20, 'b'));
  server_.host("/small.png", "s");
  // The folder is there already, so the write itself fails, not the making of the folder.
  fs::create_directories(folder("ID"));
  // On false the test ends here; the rest is meant only for the process that has the faulty disk.
  if (!testsupport::onFaultyDisk(GetParam(), caches_, 64 * 1024)) return;
  auto done = precache("ID", {server_.url("/big.png"), server_.url("/small.png")});
  ASSERT_TRUE(done.wait(20s));
  // A report would come after the batch's end, from the URL session's queue.
  platform::URLSession::shared()->delegateQueue()->sync([] {});
  EXPECT_FALSE(done.get<0>());
  const File& big = *done.get<1>().at(0);
  EXPECT_FALSE(big.isDownloaded);
  EXPECT_FALSE(big.destinationPath);
  EXPECT_EQ(big.error, nullptr) << errorMessage(*big.error);
  EXPECT_TRUE(reports_.messages().empty()) << reports_.messages().front();
  const File& small = *done.get<1>().at(1);
  // Written or not, the small file has no error, as a failed write doesn't set one.
  EXPECT_EQ(small.error, nullptr);
  switch (GetParam()) {
    case testsupport::DiskFault::FileSizeLimit:  // below the limit
      EXPECT_TRUE(small.isDownloaded);
      EXPECT_EQ(filesBelow(folder("ID")), std::vector<std::string>{"small.png"});
      break;
    // Here even one byte can't be written, so both files fail.
    case testsupport::DiskFault::ReadOnly:
      EXPECT_FALSE(small.isDownloaded);
      EXPECT_TRUE(filesBelow(folder("ID")).empty());
      break;
    case testsupport::DiskFault::Full:  // it finds room or not, by when it is written
      // Either outcome passes, but record and disk must agree: the file is there exactly when
      // isDownloaded says so.
      EXPECT_EQ(filesBelow(folder("ID")), small.isDownloaded ? std::vector<std::string>{"small.png"}
                                                             : std::vector<std::string>{});
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, FileBatchFaultyDiskTest,
                         ::testing::Values(testsupport::DiskFault::FileSizeLimit, testsupport::DiskFault::Full,
                                           testsupport::DiskFault::ReadOnly),
                         [](const auto& info) { return std::string(testsupport::name(info.param)); });

}  // namespace
}  // namespace velantrix::filebatchtest
