// The hourly retry of the auto-caching placements, on the manual clock.
#include <gtest/gtest.h>

#include "Facade/FacadeTestSupport.h"

namespace velantrix::facade_testing {
namespace {

using platform::Json;

const char* kNoCampaigns = R"({"status":"success","data":[]})";

class AutoCachingTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    platform::Clock::useManualClock();
  }

  // Configures with the auto-caching list ["a"] while the server has no campaign; the first
  // pass fails with internalError and arms the timer.
  void configureWithFailingList() {
    server.on("GET", "/api/campaigns", Answer::json(kNoCampaigns));
    configureKit(Json::parse(R"([{"id": "a", "type": "rewarded_video"}])"));
    ASSERT_TRUE(platform::MainLoop::runUntil([] { return internal::isAutoCachingTimerPendingForTesting(); }));
    ASSERT_EQ(server.hits("/api/campaigns"), 1u);
  }

  // Waits for the fetches to reach n and for the check after the last one to have run.
  bool fetchesReach(std::size_t n) {
    return platform::MainLoop::runUntil([&] { return server.hits("/api/campaigns") >= n; }) &&
           platform::MainLoop::runUntil([&] { return internal::precachingPlacementsForTesting().empty(); }) &&
           (platform::MainLoop::runUntilIdle(), true);
  }
  bool noFetchBeyond(std::size_t n) {
    return !platform::MainLoop::runUntil([&] { return server.hits("/api/campaigns") > n; },
                                         std::chrono::milliseconds(150));
  }
};

TEST_F(AutoCachingTest, TheTimerFiresOnTheHourFiveTimesInARowAndTheSixthResets) {
  configureWithFailingList();
  platform::Clock::advance(3599.999);
  EXPECT_TRUE(noFetchBeyond(1));
  for (int firing = 1; firing <= 5; ++firing) {
    SCOPED_TRACE(firing);
    platform::Clock::advance(firing == 1 ? 0.001 : 3600.0);
    ASSERT_TRUE(fetchesReach(1 + firing));
    EXPECT_EQ(internal::autoCachingTimerCountForTesting(), firing);
    EXPECT_TRUE(internal::isAutoCachingTimerPendingForTesting());  // armed again by the failure
  }
  platform::Clock::advance(3600.0);
  EXPECT_TRUE(noFetchBeyond(6));
  EXPECT_EQ(internal::autoCachingTimerCountForTesting(), 0);
  EXPECT_FALSE(internal::isAutoCachingTimerPendingForTesting());
}

TEST_F(AutoCachingTest, OnlyAnInternalErrorOfAListedPlacementArmsTheTimer) {
  struct Case {
    const char* name;
    const char* placement;
    Answer answer;
    bool autoCaching;
    bool arms;
  };
  const Case cases[] = {
      {"server error text", "a", Answer::json(R"({"status":"error","error":"busy"})"), true, true},
      {"invalid answer", "a", Answer::json(R"({"status":"odd"})"), true, true},
      {"transport failure", "a", Answer::json(kNoCampaigns).truncated(3), true, false},
      {"not JSON", "a", Answer::text("<html>"), true, false},
      {"placement not listed", "b", Answer::json(kNoCampaigns), true, false},
      {"auto-caching switched off", "a", Answer::json(kNoCampaigns), false, false},
  };
  // The list is ["a"], and a fetch of "a" succeeds during configure, so nothing is pending.
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"c0"})));
  configureKit(Json::parse(R"([{"id": "a", "type": "rewarded_video"}])"));
  ASSERT_TRUE(fetchesReach(1));
  auto queue = platform::DispatchQueue::makeSerial("host.queue");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& campaign : cache()->getCampaigns("a")) campaign->setUsed(true);  // "a" not ready
    Velantrix::setAutoCaching(c.autoCaching);
    server.on("GET", "/api/campaigns", c.answer);
    const std::string name = "r" + std::to_string(round++);
    Velantrix::precacheCampaigns(c.placement, queue, recorder(name));
    ASSERT_TRUE(waitFor("completion " + name));
    platform::MainLoop::runUntil([] { return internal::isAutoCachingTimerPendingForTesting(); },
                                 std::chrono::milliseconds(c.arms ? 5000 : 100));
    EXPECT_EQ(internal::isAutoCachingTimerPendingForTesting(), c.arms);
    if (c.arms) {
      // A second failure while one is pending arms no other: the retry still comes on the hour
      // of the first.
      const std::size_t before = server.hits("/api/campaigns");
      platform::Clock::advance(1800.0);
      Velantrix::precacheCampaigns(c.placement, queue, recorder(name + "-again"));
      ASSERT_TRUE(waitFor("completion " + name + "-again"));
      ASSERT_TRUE(fetchesReach(before + 1));
      platform::Clock::advance(1800.0);
      ASSERT_TRUE(fetchesReach(before + 2));
      // Cancel what the retry armed, for the next case: a ready list cancels it.
      server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"ok" + std::to_string(round)})));
      Velantrix::precacheCampaigns("a", queue, recorder(name + "-ready"));
      ASSERT_TRUE(waitFor("completion " + name + "-ready"));
      ASSERT_TRUE(platform::MainLoop::runUntil([] { return !internal::isAutoCachingTimerPendingForTesting(); }));
    }
  }
}

TEST_F(AutoCachingTest, AReadyListCancelsAPendingTimerAndResetsTheCountOtherwiseKeepsIt) {
  configureWithFailingList();
  // The first firing's fetch succeeds: the list is ready with no timer pending, so the count stays.
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"c1"})));
  platform::Clock::advance(3600.0);
  ASSERT_TRUE(fetchesReach(2));
  EXPECT_FALSE(internal::isAutoCachingTimerPendingForTesting());
  EXPECT_EQ(internal::autoCachingTimerCountForTesting(), 1);

  // Not ready again, a failure arms a new timer; then a ready list cancels it and resets.
  cache()->getCampaigns("a")[0]->setUsed(true);
  server.on("GET", "/api/campaigns", Answer::json(kNoCampaigns));
  Velantrix::precacheCampaigns("a", platform::DispatchQueue::main(), recorder("fail"));
  ASSERT_TRUE(waitFor("completion fail"));
  ASSERT_TRUE(internal::isAutoCachingTimerPendingForTesting());
  EXPECT_EQ(internal::autoCachingTimerCountForTesting(), 1);

  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"c2"})));
  Velantrix::precacheCampaigns("a", platform::DispatchQueue::main(), recorder("ok"));
  ASSERT_TRUE(waitFor("completion ok"));
  EXPECT_FALSE(internal::isAutoCachingTimerPendingForTesting());
  EXPECT_EQ(internal::autoCachingTimerCountForTesting(), 0);
  platform::Clock::advance(7200.0);
  EXPECT_TRUE(noFetchBeyond(4));
}

TEST_F(AutoCachingTest, AnEmptyListIsAlwaysReady) {
  server.on("GET", "/api/campaigns", Answer::json(kNoCampaigns));
  configureKit(Json::parse(R"([{"id": "x", "type": "native"}])"));
  Velantrix::precacheCampaigns("x", platform::DispatchQueue::main(), recorder("x"));
  ASSERT_TRUE(waitFor("completion x"));
  platform::MainLoop::runUntilIdle();
  EXPECT_FALSE(internal::isAutoCachingTimerPendingForTesting());
}

}  // namespace
}  // namespace velantrix::facade_testing
