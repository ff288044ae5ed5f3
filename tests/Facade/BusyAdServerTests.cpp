// The kit's questions and reports to the ad server while a precache's files come slowly from
// that same host: they never wait behind the creative downloads.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Facade/FacadeTestSupport.h"
#include "support/CreativeFixtures.h"
#include "support/TestFuture.h"

namespace velantrix::facade_testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class BusyAdServerTest : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    internal::setCampaignPrecacheFactoryForTesting(nullptr);  // the kit's own precache
  }
};

TEST_F(BusyAdServerTest, CanViewAndAReportCompleteWhileSlowCreativesHoldTheHostsConnections) {
  configureKit();
  const std::string origin = server.baseURL();
  // Each file of the campaign takes about 3 s, a few bytes at a time: more of them than a host's
  // connections, all at once.
  const auto slow = [](std::string bytes, std::string type) {
    return Answer::bytes(std::move(bytes), std::move(type)).dripped(64, 100ms);
  };
  testsupport::EndCard card = testsupport::endCard(origin, 10);
  platform::Json endAssets = platform::Json::array();
  for (const auto& asset : card.assets) {
    server.on("GET", asset.path, slow(std::string(1920, 'a'), asset.contentType));
    endAssets.push_back(origin + asset.path);
  }
  server.on("GET", card.pagePath, slow(card.page, "text/html"));
  server.on("GET", card.customImagePath, slow(std::string(1920, 'i'), "image/png"));
  server.on("GET", "/media/video.mp4", slow(std::string(1920, 'v'), "video/mp4"));
  platform::Json campaign = {{"campaignId", "c1"},
                             {"impressionId", "imp-c1"},
                             {"type", "video"},
                             {"hash", "h1"},
                             {"videoUrl", origin + "/media/video.mp4"},
                             {"endAssets", platform::Json::array({endAssets})},
                             {"endUrl", {origin + card.pagePath}},
                             {"customImage", origin + card.customImagePath}};
  server.on("GET", "/api/campaigns", Answer::json(platform::Json{{"status", "success"}, {"data", {campaign}}}.dump()));
  server.on("GET", "/api/canView/p", Answer::text("true"));
  server.on("POST", "/api/impressions/imp-0", Answer::json(R"({"status":"success"})"));

  Velantrix::precacheCampaigns("p", platform::DispatchQueue::main(), recorder("campaigns"));
  ASSERT_TRUE(server.waitForHits("/media/video.mp4", 1, 10s)) << "the files are under way";
  ASSERT_FALSE(has("completion campaigns"));

  const auto asked = Clock::now();
  Velantrix::canView("p", platform::DispatchQueue::main(), recorder("canView"));
  testsupport::TestFuture<bool, ErrorPtr> reported;
  internal::sharedClient()->httpClient->reportImpression("imp-0", reported.callback());
  ASSERT_TRUE(waitFor("completion canView"));
  EXPECT_LT(Clock::now() - asked, 1s);
  ASSERT_TRUE(reported.wait());
  EXPECT_LT(Clock::now() - asked, 1s);
  EXPECT_TRUE(reported.get<0>()) << describe(reported.get<1>());
  EXPECT_EQ(matching("completion canView"), std::vector<std::string>{"completion canView true null [main]"});
  EXPECT_FALSE(has("completion campaigns")) << "the files were still coming";

  // The slow files still arrive, each once: the precache succeeds on its first attempt.
  ASSERT_TRUE(waitFor("completion campaigns", 30s));
  EXPECT_EQ(matching("completion campaigns"), std::vector<std::string>{"completion campaigns true null [main]"});
  EXPECT_EQ(server.hits("/media/video.mp4"), 1u);
  for (const auto& asset : card.assets) EXPECT_EQ(server.hits(asset.path), 1u) << asset.path;
  EXPECT_EQ(server.hits("/api/logError"), 0u);
}

}  // namespace
}  // namespace velantrix::facade_testing
