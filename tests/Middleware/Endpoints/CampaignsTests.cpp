// The campaigns answer's records: one Campaign per "data" element, in order, none dropped.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "Model/Campaign.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

// One canned JSON answer goes through the client's parser, and the records that arrive in the
// future are compared by position with the elements they came from. The reports are read last,
// after waitHandled, so that a report made while the answer was handled would count too.
class CampaignsTest : public EndpointFixture {};

TEST_F(CampaignsTest, EveryElementBecomesARecordInTheAnswersOrder) {
  server.on("GET", "/api/campaigns",
            Answer::json(R"({"status":"success","extra":1,"data":[
                {"campaignId":"c1","videoUrl":"https://cdn.example/1.mp4","type":"video"},
                {"campaignId":"c2","type":"playable","zippedUrl":"https://cdn.example/2.zip"},
                {}]})"));
  testsupport::TestFuture<HTTPClient::Campaigns, HTTPClient::ErrorPtr> done;
  client->getCampaigns("p1", 1, {"c0"}, done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.get<1>(), nullptr);
  const HTTPClient::Campaigns& campaigns = done.get<0>();
  // This has to be an assertion, because the checks below index up to campaigns[2], which would be
  // out of range with fewer records.
  ASSERT_EQ(campaigns.size(), 3u);  // more than asked for
  EXPECT_EQ(campaigns[0]->campaignID, "c1");
  EXPECT_EQ(campaigns[0]->videoURL, "https://cdn.example/1.mp4");
  EXPECT_EQ(campaigns[1]->campaignID, "c2");
  EXPECT_TRUE(campaigns[1]->isPlayable());
  EXPECT_EQ(campaigns[2]->campaignID, "");  // an empty object: the record's defaults
  EXPECT_FALSE(campaigns[2]->isUsed());
  // A set drops duplicates, so a size of 3 at the end proves the identifiers differ, including
  // that of the record built from the empty object.
  std::set<std::string> identifiers;
  for (const auto& campaign : campaigns) {
    EXPECT_EQ(campaign->identifier.size(), 36u);
    identifiers.insert(campaign->identifier);
  }
  EXPECT_EQ(identifiers.size(), 3u);
  waitHandled();
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace velantrix::endpoints_test
