// The video attempt's error cell, written by the video download (URL session queue) and the
// end-card batch ("CacheClientQueue") on two threads: what each failure leaves in it, which
// of two failures wins, and the attempt's hold on its controller.
// Not a TSan suite: the test server's connection threads and the cache's file writes reuse
// descriptor numbers, an order TSan cannot see and reports as a race.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "Middleware/CampaignController.h"
#include "Middleware/Precaching/PrecachingTestSupport.h"
#include "support/CreativeFixtures.h"
#include "support/ZipTestArchives.h"

namespace velantrix::precaching_test {
namespace {

using testsupport::Answer;
using std::chrono::milliseconds;

class VideoAttemptTest : public PrecachingFixture {
 protected:
  void SetUp() override {
    PrecachingFixture::SetUp();
    server.host("/v.mp4", "video");
    server.host("/static/ec/index.html", "<img src=\"{{customImage}}\">", "text/html");
    server.host("/static/img/a.png", "a");
    server.host("/static/img/c.png", "c");
  }

  platform::Json videoJSON() {
    return {{"videoUrl", server.url("/v.mp4")},
            {"endAssets", {{server.url("/static/img/a.png")}}},
            {"endUrl", {server.url("/static/ec/index.html")}},
            {"customImage", server.url("/static/img/c.png")}};
  }

  // Runs one precache and waits for its completion.
  Done run(const platform::Json& json, std::shared_ptr<Campaign>* made = nullptr) {
    auto record = campaign(json);
    if (made) *made = record;
    auto controller = CampaignController::make(record, client, "p1");
    Done done;
    controller->precache(callerQueue, done.callback());
    EXPECT_TRUE(waitFor(done));
    return done;
  }

  // A port on which nothing listens: the connection is refused at once.
  std::string refused(const std::string& path) const { return "https://127.0.0.1:1" + path; }
};

TEST_F(VideoAttemptTest, EveryFailureInTheCellIsRetriedAndTheLastAttemptDecidesOnTheMainQueue) {
  struct Case {
    const char* name;
    std::function<void(platform::Json&, const std::string& folder)> arrange;
    std::function<void(const ErrorPtr&)> expectError;
    std::size_t videoRequests;
    std::size_t reports;
  };
  const std::vector<Case> cases = {
      {"video URL is no URL",
       [](platform::Json& json, const std::string&) { json["videoUrl"] = ""; },
       [](const ErrorPtr& e) { EXPECT_TRUE(isInternalError(e, std::nullopt)); }, 0, 3},
      {"empty custom image: its file fails although the video arrives",
       [](platform::Json& json, const std::string&) { json["customImage"] = ""; },
       [](const ErrorPtr& e) { EXPECT_TRUE(isInternalError(e, std::nullopt)); }, 3, 0},
      {"empty end URL",
       [](platform::Json& json, const std::string&) { json["endUrl"] = {""}; },
       [](const ErrorPtr& e) { EXPECT_TRUE(isInternalError(e, std::nullopt)); }, 3, 0},
      {"video download fails",
       [this](platform::Json& json, const std::string&) { json["videoUrl"] = server.url("/missing.mp4"); },
       [](const ErrorPtr& e) {
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(e->domain(), platform::kURLErrorDomain);
         EXPECT_EQ(e->code(), platform::urlerror::kBadServerResponse);
       },
       0, 3},
      {"an end-card file arrives but cannot be saved: no file error, still a failure",
       [](platform::Json&, const std::string& folder) {
         fs::create_directories(folder);
         testsupport::writeFile(folder + "/static", "in the way");
       },
       [](const ErrorPtr& e) { EXPECT_TRUE(isInternalError(e, "Can't precache or save files.")); }, 3, 0},
      {"the video arrives but cannot be written",
       [](platform::Json&, const std::string& folder) { fs::create_directories(folder + ".mp4"); },
       [](const ErrorPtr& e) {
         ASSERT_NE(e, nullptr);
         EXPECT_EQ(asVelantrixError(e), nullptr);
       },
       3, 3},  // the cache reports each failed write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    server.clearRequests();
    platform::Json json = videoJSON();
    auto record = campaign(json);
    c.arrange(json, root + "/" + record->identifier);
    // The arranged folder belongs to this identifier: keep it for the record the JSON builds.
    auto rebuilt = campaign(json);
    rebuilt->identifier = record->identifier;
    auto controller = CampaignController::make(rebuilt, client, "p1");
    Done done;
    controller->precache(callerQueue, done.callback());
    ASSERT_TRUE(waitFor(done));
    EXPECT_FALSE(done.get<0>());
    c.expectError(done.get<1>());
    EXPECT_TRUE(done.arrivedOnMainQueue());
    EXPECT_EQ(done.callCount(), 1u);
    EXPECT_EQ(server.hits("/v.mp4"), c.videoRequests);
    EXPECT_EQ(eventsStartingWith("log: Trying to precache video and endcard for placement id: p1").size(), 3u);
    EXPECT_EQ(eventsStartingWith("report: ").size(), c.reports);
  }
}

TEST_F(VideoAttemptTest, AnEndCardThatArrivesAfterAFailedAttemptIsRewrittenAgainAndTheCallSucceeds) {
  server.on("GET", "/v.mp4",
            std::vector<Answer>{Answer::bytes("video").closedAfterHeaders(), Answer::bytes("video").truncated(2),
                                Answer::bytes("video")});
  std::shared_ptr<Campaign> record;
  Done done = run(videoJSON(), &record);
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);
  EXPECT_TRUE(done.arrivedOnMainQueue());
  EXPECT_EQ(server.hits("/static/ec/index.html"), 3u);
  EXPECT_EQ(readText(root + "/" + record->identifier + "/static/ec/index.html"), "<img src=\"../img/c.png\">");
}

// The order of the two failures is forced: the server holds back the later one until the
// earlier one has been stored.
TEST_F(VideoAttemptTest, OfTwoFailuresTheOneThatEndsLastIsReported) {
  auto waitUntil = [](const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(2));
  };
  // Video refused at once, end card failing after it: the end card's error.
  {
    SCOPED_TRACE("end card last");
    auto calls = std::make_shared<std::atomic<std::size_t>>(0);
    server.on("GET", "/static/img/a.png", [this, calls, waitUntil](const testsupport::RecordedRequest&) {
      // The video's failure is reported once it is in the cell (the downloader's own reports of
      // this file's failures do not count).
      const std::size_t attempt = ++*calls;
      waitUntil([&] {
        return eventsStartingWith("report: ").size() - eventsStartingWith("report: Can't download file from: ").size() >=
               attempt;
      });
      return Answer::notFound();
    });
    platform::Json json = videoJSON();
    json["videoUrl"] = refused("/v.mp4");
    Done done = run(json);
    ASSERT_NE(done.get<1>(), nullptr);
    EXPECT_EQ(done.get<1>()->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(done.get<1>()->code(), platform::urlerror::kBadServerResponse);
  }
  // End card refused at once, the video failing after it: the video's error.
  {
    SCOPED_TRACE("video last");
    server.on("GET", "/v.mp4", [this, waitUntil](const testsupport::RecordedRequest&) {
      // The batch leaves the registry inside "CacheClientQueue"; a sync there then waits for
      // its end, which stores the end card's failure.
      waitUntil([&] { return client->cacheClient->numberOfDownloadQueues() == 0; });
      client->cacheClient->dispatchQueue()->sync([] {});
      return Answer::notFound();
    });
    platform::Json json = videoJSON();
    json["endAssets"] = {{refused("/static/img/a.png")}};
    Done done = run(json);
    ASSERT_NE(done.get<1>(), nullptr);
    EXPECT_EQ(done.get<1>()->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(done.get<1>()->code(), platform::urlerror::kBadServerResponse);
  }
}

TEST_F(VideoAttemptTest, AFailedEndCardBesideAVideoThatArrivedFailsTheAttempt) {
  platform::Json json = videoJSON();
  json["endAssets"] = {{server.url("/static/img/missing.png")}};
  Done done = run(json);
  EXPECT_FALSE(done.get<0>());
  ASSERT_NE(done.get<1>(), nullptr);
  EXPECT_EQ(done.get<1>()->code(), platform::urlerror::kBadServerResponse);
  EXPECT_EQ(server.hits("/v.mp4"), 3u);
}

TEST_F(VideoAttemptTest, AVideoControllerReleasedDuringItsAttemptStillCompletes) {
  server.on("GET", "/v.mp4", Answer::bytes("video").delayed(milliseconds(200)));
  auto record = campaign(videoJSON());
  auto controller = CampaignController::make(record, client, "p1");
  std::weak_ptr<CampaignController> watch = controller;
  Done done;
  controller->precache(callerQueue, done.callback());
  controller.reset();
  EXPECT_FALSE(watch.expired());  // the attempt holds it until its final step
  ASSERT_TRUE(waitFor(done));
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.queue(), callerQueue);
  EXPECT_TRUE(platform::MainLoop::runUntil([&] { return watch.expired(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace velantrix::precaching_test
