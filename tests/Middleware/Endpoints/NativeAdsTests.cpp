// The native-ad answer's records: one ad per "result" element, in order, each carrying the
// placement id as the caller gave it (not as it was encoded for the URL).
#include <gtest/gtest.h>

#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "Model/NativeAdAccess.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

class NativeAdsTest : public EndpointFixture {};

TEST_F(NativeAdsTest, EveryElementBecomesAnAdOfTheRequestedPlacement) {
  const std::string placement = "home screen/top&1";
  server.on("GET", "/api/sdk/native",
            Answer::json(R"({"status":"success","result":[
                {"impressionId":"i1","info":{"appName":"First"},"assets":[{}]},
                {"impressionId":"i2"},
                {}]})"));
  testsupport::TestFuture<HTTPClient::NativeAds, HTTPClient::ErrorPtr> done;
  client->getNativeAds(placement, {{"creativeType", "both"}}, 2, {}, done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(done.get<1>(), nullptr);
  const HTTPClient::NativeAds& ads = done.get<0>();
  ASSERT_EQ(ads.size(), 3u);
  EXPECT_EQ(ads[0]->impressionID(), "i1");
  EXPECT_EQ(ads[0]->appName(), "First");
  EXPECT_EQ(ads[0]->assets().size(), 1u);
  EXPECT_EQ(ads[1]->impressionID(), "i2");
  EXPECT_EQ(ads[2]->impressionID(), "");
  for (const auto& ad : ads) {
    EXPECT_EQ(NativeAdAccess::placementID(*ad), placement);
    EXPECT_FALSE(NativeAdAccess::appIconFilePath(*ad).has_value());  // nothing downloaded yet
  }
  waitHandled();
  EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace velantrix::endpoints_test
