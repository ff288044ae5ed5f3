// The video download: a plain GET, received into a file, under a platform background task that
// is ended exactly once, after the completion has returned (or when the background time runs out
// first), whatever the outcome; a status that is not 2xx fails and leaves no file; https only;
// the creative body cap.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/ZipTestArchives.h"

namespace velantrix::endpoints_test {
namespace {

using platform::Application;
using testsupport::Answer;

// Each test downloads from a local server through the fixture's download(), whose completion reads
// and removes the file and records the application's background task counts at that moment. The
// future carries this outcome to the test, which compares it with the task lists afterwards. The
// future is filled from inside the completion, so wait() can return before the task has ended;
// waitHandled() has to come before any check of ended tasks.
struct DownloadOutcome {
  std::optional<std::string> data;  // the received file's bytes
  HTTPClient::ErrorPtr error;
  std::size_t activeTasksDuring = 0;  // background tasks still running inside the completion
  std::size_t endedTasksDuring = 0;
};
using DownloadFuture = testsupport::TestFuture<DownloadOutcome>;

// Looks only at the folder itself, not into subfolders, and throws if the folder does not exist.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class DownloadTest : public EndpointFixture {
 protected:
  // The received file is read and removed in the completion, as its owner.
  DownloadFuture download(const std::string& url) {
    DownloadFuture done;
    // The completion uses the fixture through this, so a test must wait for its download before it
    // ends.
    client->downloadFile(url, folder, [this, callback = done.callback()](std::optional<std::string> file,
                                                                         HTTPClient::ErrorPtr e) {
      std::optional<std::string> data;
      if (file) {
        EXPECT_EQ(std::filesystem::path(*file).parent_path(), std::filesystem::path(folder));
        data = testsupport::readFile(*file);
        // Removing the file before the callback runs lets the tests expect an empty folder after a
        // success as well as after a failure.
        std::filesystem::remove(*file);
      }
      callback({std::move(data), std::move(e), Application::shared().activeBackgroundTasks().size(),
                Application::shared().endedBackgroundTasks().size()});
    });
    return done;
  }

  const std::string folder = testsupport::makeTempDir("downloads");

  // Exactly one task was begun for the download, it ran through the completion and was ended
  // once afterwards.
  void expectCoveredOnce(DownloadFuture& done) {
    // The counts cover the whole application, not just this download, so this helper fits only
    // when a single download has run since the last reset.
    EXPECT_EQ(done.get<0>().activeTasksDuring, 1u);
    EXPECT_EQ(done.get<0>().endedTasksDuring, 0u);
    EXPECT_TRUE(Application::shared().activeBackgroundTasks().empty());
    const auto ended = Application::shared().endedBackgroundTasks();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].endCalls, 1u);
    EXPECT_FALSE(ended[0].expired);
  }
};

struct StatusCase {
  const char* name;
  Answer answer;
  std::optional<std::string> data;  // absent: the download fails
  long errorCode = 0;               // kURLErrorDomain code when it fails
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class DownloadOutcomeTest : public DownloadTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(DownloadOutcomeTest, OnlyA2xxBodyIsTheFileAndTheTaskEndsOnceAfterTheCompletion) {
  const StatusCase& c = GetParam();
  server.on("GET", "/files/v.mp4", c.answer);
  // The length is given because the text holds a zero byte: 5 + 1 + 5 = 11. Without it the string
  // would end at "moved". Only the redirect case leads here.
  server.host("/files/moved.mp4", std::string("moved\0video", 11));

  DownloadFuture done = download(server.url("/files/v.mp4"));
  ASSERT_TRUE(done.wait());
  waitHandled();
  EXPECT_EQ(done.callCount(), 1u);
  EXPECT_EQ(done.queue(), session->delegateQueue());
  const DownloadOutcome& outcome = done.get<0>();
  if (c.data) {
    EXPECT_EQ(outcome.error, nullptr);
    ASSERT_TRUE(outcome.data.has_value());
    EXPECT_EQ(*outcome.data, *c.data);
  } else {
    EXPECT_FALSE(outcome.data.has_value());
    ASSERT_NE(outcome.error, nullptr);
    // The failure must be the platform's own URL error, not one of the kit's errors.
    EXPECT_EQ(asVelantrixError(outcome.error), nullptr);
    EXPECT_EQ(outcome.error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code(), c.errorCode);
  }
  expectCoveredOnce(done);
  // A failure leaves no file behind.
  EXPECT_TRUE(entries(folder).empty());
  // The download reports nothing itself; its caller does.
  EXPECT_TRUE(reports().empty());
}

// The literal is split because "f" is a hex digit and would otherwise be read as part of \x18. The
// length is 4 + 8 + 2 = 14, needed since the text starts with a zero byte.
const std::string kBinary("\x00\x00\x00\x18" "ftypmp42\xFF\xFE", 14);

// The third value picks the branch in the test: "" for NoContent means a file that exists and is
// empty, while nullopt means the download fails with the code that follows. The names become test
// name suffixes, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, DownloadOutcomeTest,
    ::testing::Values(
        StatusCase{"OK", Answer::bytes(kBinary, "video/mp4"), kBinary},
        StatusCase{"OKGzipped", Answer::bytes("abc", "video/mp4").gzipped(), "abc"},
        StatusCase{"NoContent", Answer::withStatus(204), ""},
        StatusCase{"RedirectFollowed", Answer::redirect("/files/moved.mp4"), std::string("moved\0video", 11)},
        StatusCase{"NotFoundPage", Answer::html("<h1>Not here</h1>", 404), std::nullopt,
                   platform::urlerror::kBadServerResponse},
        StatusCase{"ServerErrorWithBody", Answer::bytes(kBinary, "video/mp4", 500), std::nullopt,
                   platform::urlerror::kBadServerResponse},
        StatusCase{"ClosedMidBody", Answer::bytes(std::string(4096, 'v'), "video/mp4").truncated(100), std::nullopt,
                   platform::urlerror::kNetworkConnectionLost}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, ABadStatusNamesTheStatusAndTheURL) {
  server.on("GET", "/files/v.mp4", Answer::html("gone", 410));
  DownloadFuture done = download(server.url("/files/v.mp4"));
  ASSERT_TRUE(done.wait());
  ASSERT_NE(done.get<0>().error, nullptr);
  const auto& info = done.get<0>().error->userInfo();
  EXPECT_EQ(info.at("NSDebugDescription"), "HTTP status 410");
  EXPECT_EQ(info.at("NSErrorFailingURLStringKey"), server.url("/files/v.mp4"));
}

TEST_F(DownloadTest, TheCreativeCapAppliesNotTheAPICap) {
  // The current settings are read, changed and written back whole, so that the other values stay
  // as they were.
  platform::SettingsValues settings = platform::Settings::get();
  settings.apiBodyCapBytes = 100;
  settings.creativeBodyCapBytes = 1000;
  platform::Settings::set(settings);
  // 1000 bytes is ten times the API cap and exactly the creative cap, so success shows both which
  // cap applies and that the limit itself is still allowed.
  server.host("/files/at-cap.mp4", std::string(1000, 'a'));
  server.host("/files/over-cap.mp4", std::string(1001, 'b'));
  // A chunked body announces no length up front, so the excess can be noticed only while the bytes
  // arrive.
  server.on("GET", "/files/over-cap-chunked.mp4", Answer::bytes(std::string(1500, 'c')).chunkedBody());

  DownloadFuture atCap = download(server.url("/files/at-cap.mp4"));
  ASSERT_TRUE(atCap.wait());
  EXPECT_EQ(atCap.get<0>().error, nullptr);
  ASSERT_TRUE(atCap.get<0>().data.has_value());
  EXPECT_EQ(atCap.get<0>().data->size(), 1000u);

  for (const char* path : {"/files/over-cap.mp4", "/files/over-cap-chunked.mp4"}) {
    SCOPED_TRACE(path);
    DownloadFuture over = download(server.url(path));
    ASSERT_TRUE(over.wait());
    EXPECT_FALSE(over.get<0>().data.has_value());
    ASSERT_NE(over.get<0>().error, nullptr);
    EXPECT_EQ(over.get<0>().error->code(), platform::urlerror::kDataLengthExceedsMaximum);
  }
  waitHandled();
  EXPECT_TRUE(Application::shared().activeBackgroundTasks().empty());
  // One download at the cap and two over it: the failed ones had a task that ended too.
  EXPECT_EQ(Application::shared().endedBackgroundTasks().size(), 3u);
}

TEST_F(DownloadTest, OnlyHTTPSIsFetched) {
  testsupport::TestServer::Options plain;
  plain.identity = testsupport::TestServer::Identity::PlainHTTP;
  testsupport::TestServer http(plain);
  http.host("/v.mp4", "video");
  for (const std::string& url : {http.url("/v.mp4"), std::string("file:///etc/hostname"),
                                 std::string("ftp://127.0.0.1/v.mp4"), std::string("files/v.mp4")}) {
    SCOPED_TRACE(url);
    // Clears the tasks of the previous URL, since expectCoveredOnce expects exactly one ended
    // task.
    Application::shared().resetForTesting();
    DownloadFuture done = download(url);
    ASSERT_TRUE(done.wait());
    waitHandled();
    EXPECT_FALSE(done.get<0>().data.has_value());
    ASSERT_NE(done.get<0>().error, nullptr);
    EXPECT_EQ(done.get<0>().error->code(), platform::urlerror::kUnsupportedURL);
    // Even a refused URL gets its background task, still running during the completion and ended
    // once after it.
    expectCoveredOnce(done);
  }
  EXPECT_EQ(http.requestCount(), 0u);
}

TEST_F(DownloadTest, WhenBackgroundTimeRunsOutTheTaskEndsThenAndNotAgain) {
  // The delay leaves time to expire the task while the answer is outstanding; waiting for the hit
  // below makes sure the request is already under way.
  server.on("GET", "/files/slow.mp4", Answer::bytes("video").delayed(std::chrono::milliseconds(300)));
  DownloadFuture done = download(server.url("/files/slow.mp4"));
  ASSERT_TRUE(server.waitForHits("/files/slow.mp4", 1));
  ASSERT_EQ(Application::shared().activeBackgroundTasks().size(), 1u);

  Application::shared().expireBackgroundTasks();
  EXPECT_TRUE(Application::shared().activeBackgroundTasks().empty());
  ASSERT_EQ(Application::shared().endedBackgroundTasks().size(), 1u);
  EXPECT_TRUE(Application::shared().endedBackgroundTasks()[0].expired);

  // The download itself goes on and still delivers.
  ASSERT_TRUE(done.wait());
  waitHandled();
  EXPECT_EQ(done.get<0>().error, nullptr);
  ASSERT_TRUE(done.get<0>().data.has_value());
  EXPECT_EQ(*done.get<0>().data, "video");
  const auto ended = Application::shared().endedBackgroundTasks();
  // Still one entry with one end call: the completion that came after the expiry did not end the
  // task again.
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].endCalls, 1u);
}

TEST_F(DownloadTest, DownloadsRunSideBySideEachUnderItsOwnTask) {
  for (int i = 0; i < 4; ++i) server.host("/files/" + std::to_string(i) + ".mp4", "video " + std::to_string(i));
  std::vector<DownloadFuture> downloads;
  // All four are started before the first is waited for, so that they can overlap; the number in
  // each body would reveal answers delivered to the wrong download.
  for (int i = 0; i < 4; ++i) downloads.push_back(download(server.url("/files/" + std::to_string(i) + ".mp4")));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(downloads[i].wait());
    ASSERT_TRUE(downloads[i].get<0>().data.has_value());
    EXPECT_EQ(*downloads[i].get<0>().data, "video " + std::to_string(i));
  }
  waitHandled();
  EXPECT_TRUE(Application::shared().activeBackgroundTasks().empty());
  const auto ended = Application::shared().endedBackgroundTasks();
  ASSERT_EQ(ended.size(), 4u);
  for (const auto& task : ended) EXPECT_EQ(task.endCalls, 1u);
}

}  // namespace
}  // namespace velantrix::endpoints_test
