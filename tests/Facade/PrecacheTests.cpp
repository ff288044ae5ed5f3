// Campaign precaching through the facade: when it fetches, what it asks for, how one fetch's
// campaigns end up in the cache, and that every call completes once and frees its placement.
#include <gtest/gtest.h>

#include "Facade/FacadeTestSupport.h"

namespace velantrix::facade_testing {
namespace {

using platform::Json;

// Drives campaign precaching through the public calls and compares it with two records: the events
// kept by the recorders and the delegate, and the requests seen by the local server. Tests call
// configureKit and register the campaigns answer before precaching, and those that need to control
// timing turn off autoSucceed, so that each campaign stays pending until the script reports it.
// Completions arrive later on the chosen queue, so tests run the main loop until the expected
// event shows up. The placement list and the cache are shared state behind the facade, which is
// why several tests check them after a call ends.
class PrecacheTest : public FacadeFixture {
 protected:
  void precache(const std::string& placement, const std::string& name,
                platform::DispatchQueuePtr queue = platform::DispatchQueue::main()) {
    Velantrix::precacheCampaigns(placement, std::move(queue), recorder(name));
  }
};

// A fetch happens when no campaign is ready, or when one is ready, auto-caching is off and that
// same placement is on screen. With one ready, {1, false, "p"} fetches, but {1, true, "p"} and {1,
// false, "other"} do not; with two ready, even {2, false, "p"} does not.
TEST_F(PrecacheTest, CountRuleDecidesWhetherToFetch) {
  struct Case {
    int ready;
    bool autoCaching;
    std::optional<std::string> showing;
    bool fetches;
  };
  const Case cases[] = {
      {0, true, std::nullopt, true},   {0, false, "p", true},          {0, false, "other", true},
      {1, true, std::nullopt, false},  {1, true, "p", false},          {1, false, "p", true},
      {1, false, "other", false},      {1, false, std::nullopt, false}, {2, false, "p", false},
      {2, true, "p", false},
  };
  configureKit();
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"fresh"})));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ready " << c.ready << " autoCaching " << c.autoCaching << " showing "
                                    << c.showing.value_or("none"));
    const std::string placement = "p";
    // Each case gets a fresh placement list: a new cache over the same placement name.
    internal::setShowingPlacement(c.showing ? std::optional<std::string>(*c.showing == "p" ? placement : *c.showing)
                                            : std::nullopt);
    Velantrix::setAutoCaching(c.autoCaching);
    // Campaigns left by earlier rounds stay in the cache. Marking them used takes them out of the
    // ready count, so that only the ones added next count towards c.ready.
    for (const auto& campaign : cache()->getCampaigns(placement)) campaign->setUsed(true);
    // The round number keeps ids distinct between cases, for example cached-4-0 and cached-5-0.
    for (int i = 0; i < c.ready; ++i) addCachedCampaign(placement, "cached-" + std::to_string(round) + "-" + std::to_string(i));
    server.clearRequests();
    events.clear();
    const std::string name = "r" + std::to_string(round++);
    // The log grows over all rounds, so the search below starts at this offset; otherwise the line
    // from the first fetching case would satisfy every later one.
    const std::size_t logBefore = Velantrix::getLog().size();
    precache(placement, name);
    ASSERT_TRUE(waitFor("completion " + name));
    EXPECT_EQ(server.hits("/api/campaigns"), c.fetches ? 1u : 0u);
    // A call that needs no fetch still completes with success, so the outcome is the same in both
    // kinds of case and only the request count and the log tell them apart.
    EXPECT_EQ(matching("completion"), (std::vector<std::string>{"completion " + name + " true null [main]"}));
    ASSERT_TRUE(waitFor("didPrecache p"));
    const bool logged = Velantrix::getLog().find("Fetch campaigns", logBefore) != std::string::npos;
    EXPECT_EQ(logged, c.fetches);
  }
}

// A placement can be held by one precache at a time. A second call gets kit 5 through its
// completion and the delegate, while the first goes on until its own campaign reports.
TEST_F(PrecacheTest, RefusalsComeOnBothChannelsAndLeaveTheRunningPrecacheAlone) {
  // Before configure: notConfigured, nothing sent, nothing listed.
  precache("p", "early");
  ASSERT_TRUE(waitFor("completion early"));
  EXPECT_TRUE(has("completion early false kit 1 [main]"));
  EXPECT_TRUE(has("didFailPrecache p kit 1 [main]"));
  EXPECT_TRUE(internal::precachingPlacementsForTesting().empty());

  configureKit();
  script->autoSucceed = false;
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"c1"})));
  events.clear();
  precache("p", "running");
  // Waiting for the pending campaign proves that the first call is past its fetch and still holds
  // "p" when the second one comes in.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return script->pendingCount() == 1; }));
  precache("p", "second");
  // A native-ad precache of another placement holds that one the same way.
  ASSERT_TRUE(internal::tryBeginPrecaching("n"));
  precache("n", "third");
  ASSERT_TRUE(waitFor("completion third"));
  ASSERT_TRUE(waitFor("completion second"));
  EXPECT_TRUE(has("completion second false kit 5 [main]"));
  EXPECT_TRUE(has("completion third false kit 5 [main]"));
  EXPECT_TRUE(has("didFailPrecache p kit 5 [main]"));
  EXPECT_FALSE(has("completion running"));
  // The test took "n" by hand, so it must also give it back; no precache was accepted that would
  // do so.
  internal::endPrecaching("n");

  ASSERT_TRUE(script->report("c1", true, nullptr));
  ASSERT_TRUE(waitFor("completion running"));
  EXPECT_TRUE(has("completion running true null [main]"));
  // A single request shows that the refused second call was turned away before it reached the
  // server.
  EXPECT_EQ(server.hits("/api/campaigns"), 1u);
  EXPECT_TRUE(Velantrix::isCampaignReady("p"));
}

// Used campaigns do not count as ready, so this call fetches, yet they are still in the
// placement's cache and must be named in the request. Campaigns of another placement are left out,
// and the space in "old 2" is sent as %20.
TEST_F(PrecacheTest, TheRequestNamesEveryCachedCampaignShownOnesIncluded) {
  configureKit();
  addCachedCampaign("p", "old-1", /*used=*/true);
  addCachedCampaign("p", "old 2", /*used=*/true);
  addCachedCampaign("other", "elsewhere", /*used=*/true);
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"new"})));
  precache("p", "fetch");
  ASSERT_TRUE(waitFor("completion fetch"));
  auto requests = server.requests("/api/campaigns");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].target.find("numOfCampaigns=1&cachedCampaignIds=old-1&cachedCampaignIds=old%202"),
            std::string::npos)
      << requests[0].target;
  EXPECT_EQ(requests[0].target.find("elsewhere"), std::string::npos);
  EXPECT_EQ(Velantrix::getLog().find("Fetch campaigns from the server.\n"),
            Velantrix::getLog().find("Fetch campaigns"));
}

// The batch's success is true if at least one campaign was saved, while its error is whatever the
// last report carried. The two can therefore go together: a and b saved, then c failed, gives
// "true kit 2", whereas c failing first gives "true null".
TEST_F(PrecacheTest, ABatchSucceedsWhenOneCampaignIsSavedAndTakesTheLastReportsError) {
  struct Report {
    const char* campaign;
    bool success;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;  // in the order they arrive
    bool success;
    const char* error;
    std::vector<std::string> cached;  // campaign ids in cache order
  };
  const Case cases[] = {
      {"all saved, in finish order", {{"c", true}, {"a", true}, {"b", true}}, true, "null", {"c", "a", "b"}},
      {"failure last", {{"a", true}, {"b", true}, {"c", false}}, true, "kit 2", {"a", "b"}},
      {"failure first", {{"c", false}, {"b", true}, {"a", true}}, true, "null", {"b", "a"}},
      {"all failed", {{"b", false}, {"a", false}, {"c", false}}, false, "kit 2", {}},
  };
  configureKit();
  script->autoSucceed = false;
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"a", "b", "c"})));
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A placement of its own gives each case an empty cache, so that all three campaigns are
    // fetched and the cached list holds this round's only.
    const std::string placement = "p" + std::to_string(round++);
    events.clear();
    precache(placement, "batch");
    // All three must be pending before the first report, so that the order in c.reports alone
    // decides the order of finishing.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return script->pendingCount() == 3; }));
    for (const Report& r : c.reports) {
      ASSERT_TRUE(script->report(r.campaign, r.success, r.success ? nullptr : VelantrixError::internalError("x")));
    }
    ASSERT_TRUE(waitFor("completion batch"));
    EXPECT_EQ(matching("completion"),
              (std::vector<std::string>{std::string("completion batch ") + (c.success ? "true " : "false ") + c.error +
                                        " [main]"}));
    std::vector<std::string> cached;
    for (const auto& campaign : cache()->getCampaigns(placement)) cached.push_back(campaign->campaignID);
    EXPECT_EQ(cached, c.cached);
    // The delegate message follows the success flag and not the error: the "failure last" case
    // expects didPrecache although its completion carries kit 2.
    EXPECT_TRUE(has(c.success ? "didPrecache " + placement : "didFailPrecache " + placement));
  }
}

// With seven campaigns, five start and two wait for a free slot. Each report frees one slot, and
// the completion comes once, after all seven are done.
TEST_F(PrecacheTest, AtMostFiveCampaignsOfOneFetchArePrecachedAtOnce) {
  configureKit();
  script->autoSucceed = false;
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"a", "b", "c", "d", "e", "f", "g"})));
  precache("p", "wide");
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return script->pendingCount() == 5; }));
  // The width holds: nothing more starts until one reports.
  EXPECT_FALSE(platform::MainLoop::runUntil([&] { return script->pendingCount() > 5; }, std::chrono::milliseconds(100)));
  ASSERT_TRUE(script->report("a", true, nullptr));
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return script->pendingCount() == 5; }));
  for (const char* id : {"b", "c", "d", "e", "f", "g"}) {
    // The report is retried until the script accepts it, because a campaign that was waiting for a
    // slot may not have started yet when its turn comes.
    ASSERT_TRUE(platform::MainLoop::runUntil([&] { return script->report(id, true, nullptr); }));
  }
  ASSERT_TRUE(waitFor("completion wide"));
  EXPECT_EQ(cache()->getNumberOfCampaigns("p"), 7u);
  EXPECT_EQ(matching("completion wide").size(), 1u);
}

// The completion runs on the host's serial queue while delegate messages stay on the main queue.
// The inner call would get kit 5 if the placement were freed only after the completion returned.
TEST_F(PrecacheTest, ABackgroundQueueGetsTheCompletionAndAReentrantPrecacheIsAccepted) {
  configureKit();
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"a"})));
  auto queue = platform::DispatchQueue::makeSerial("host.queue");
  Velantrix::precacheCampaigns("p", queue, [this, queue](bool success, ErrorPtr error) {
    recorder("first")(success, error);
    // Accepted: the placement left the list before the completion ran. One is ready and
    // auto-caching is on, so it succeeds at once.
    Velantrix::precacheCampaigns("p", queue, recorder("again"));
  });
  ASSERT_TRUE(waitFor("completion again"));
  EXPECT_TRUE(has("completion first true null [host.queue]"));
  EXPECT_TRUE(has("completion again true null [host.queue]"));
  // The second completion runs on another queue and may come before its delegate message, so the
  // main loop is run until both messages are in.
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return matching("didPrecache").size() == 2; }));
  EXPECT_EQ(matching("didPrecache"), (std::vector<std::string>{"didPrecache p [main]", "didPrecache p [main]"}));
  const std::string log = Velantrix::getLog();
  EXPECT_NE(log.find("Campaigns successfully fetched from server.\n"), std::string::npos);
  EXPECT_NE(log.find("Campaign files successfully saved to disk for placement id: p\n"), std::string::npos);
  EXPECT_NE(log.find("Precaching finished for placement id: p\n"), std::string::npos);
}

TEST_F(PrecacheTest, ADroppedOrStalledServerFailsTheFetchAndFreesThePlacement) {
  configureKit();
  auto settings = platform::Settings::get();
  // The ceiling limits the whole transfer, not the gap between bytes. The dripping answer sends
  // something every 200 milliseconds and so is never silent for long, but it is still cut off
  // after half a second.
  settings.transferCeilingSeconds = 0.5;
  platform::Settings::set(settings);
  struct Case {
    const char* name;
    Answer answer;
  };
  const Case cases[] = {
      {"connection dropped mid-body", Answer::json(campaignsAnswer({"a"})).truncated(10)},
      {"server never answers", Answer::json(campaignsAnswer({"a"})).delayed(std::chrono::seconds(5))},
      {"server drips forever", Answer::json(campaignsAnswer({"a"})).dripped(1, std::chrono::milliseconds(200))},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(round++);
    server.on("GET", "/api/campaigns", c.answer);
    events.clear();
    precache("p", name);
    ASSERT_TRUE(waitFor("completion " + name, std::chrono::seconds(5)));
    EXPECT_TRUE(has("completion " + name + " false platform [main]"));
    // All cases use "p", so a placement left on the list would make the next round fail with kit 5
    // instead of a platform error.
    EXPECT_TRUE(internal::precachingPlacementsForTesting().empty());
    EXPECT_FALSE(Velantrix::isCampaignReady("p"));
  }
  server.stop();
}

// Readiness needs both conditions: a cached campaign alone is not enough before configure, and
// after it the answer turns false again once the only campaign is marked used.
TEST_F(PrecacheTest, IsCampaignReadyNeedsConfigureAndAnUnshownCampaign) {
  addCachedCampaign("p", "a");
  EXPECT_FALSE(Velantrix::isCampaignReady("p"));
  configureKit();
  EXPECT_TRUE(Velantrix::isCampaignReady("p"));
  cache()->getCampaigns("p")[0]->setUsed(true);
  EXPECT_FALSE(Velantrix::isCampaignReady("p"));
}

}  // namespace
}  // namespace velantrix::facade_testing
