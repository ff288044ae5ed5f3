// The offer (built from the whole answer object) and the popup template (any UTF-8 body).
#include <gtest/gtest.h>

#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "Model/RewardableOffer.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

class OfferTest : public EndpointFixture {
 protected:
  std::shared_ptr<const RewardableOffer> fetch() {
    testsupport::TestFuture<std::shared_ptr<const RewardableOffer>, HTTPClient::ErrorPtr> done;
    client->getRewardableOffer("p1", done.callback());
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.get<1>(), nullptr);
    return done.get<0>();
  }
};

TEST_F(OfferTest, TheWholeTopLevelObjectIsTheOffer) {
  server.on("GET", "/api/offers/p1",
            std::vector<Answer>{
                Answer::json(R"({"status":"success","impressionId":"imp-9","trackingUrl":"https://t.example/c?a=1",
                                 "offer":{"title":"Win \u20ac","coins":5}})"),
                Answer::json(R"({"status":"success"})")});
  const auto full = fetch();
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->impressionID, "imp-9");
  EXPECT_EQ(full->trackingURL, "https://t.example/c?a=1");
  EXPECT_EQ(full->offer, (platform::Json{{"title", "Win \xE2\x82\xAC"}, {"coins", 5}}));
  EXPECT_EQ(full->identifier.size(), 36u);

  // Only "status": an offer of defaults, with an identifier of its own.
  const auto bare = fetch();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->impressionID, "");
  EXPECT_EQ(bare->trackingURL, "");
  EXPECT_EQ(bare->offer, platform::Json::object());
  EXPECT_NE(bare->identifier, full->identifier);
  waitHandled();
  EXPECT_TRUE(reports().empty());
}

struct TemplateCase {
  const char* name;
  Answer answer;
  std::optional<std::string> html;  // absent: not text
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class PopupTemplateTest : public EndpointFixture, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(PopupTemplateTest, AnyUTF8BodyIsTheTemplate) {
  const TemplateCase& c = GetParam();
  server.on("GET", "/api/rewardedPopup", c.answer);
  testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> done;
  client->getRewardablePopup([&, callback = done.callback()](std::optional<std::string> html, HTTPClient::ErrorPtr e) {
    events.add("completion");
    callback(std::move(html), std::move(e));
  });
  ASSERT_TRUE(done.wait());
  waitHandled();
  EXPECT_EQ(done.callCount(), 1u);
  EXPECT_EQ(done.queue(), session->delegateQueue());
  EXPECT_EQ(done.get<0>(), c.html);
  if (c.html) {
    EXPECT_EQ(done.get<1>(), nullptr);
    EXPECT_EQ(events.events(), std::vector<std::string>{"completion"});
  } else {
    EXPECT_EQ(kitMessage(done.get<1>()), "Invalid server response.");
    EXPECT_EQ(events.events(), (std::vector<std::string>{
                                   "completion", "report: Invalid server response from /api/rewardedPopup/"}));
    const auto logs = uploadedLogs(1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logCarries(logs[0], "Invalid server response from /api/rewardedPopup/")) << logs[0];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopupTemplateTest,
    ::testing::Values(
        TemplateCase{"Page", Answer::html("<html><h1>{{title}}</h1> \xE2\x82\xAC</html>"),
                     "<html><h1>{{title}}</h1> \xE2\x82\xAC</html>"},
        TemplateCase{"Empty", Answer::html(""), ""},
        // Judged as text only, so an error object or an error page is taken as the template.
        TemplateCase{"JSONErrorObject", Answer::json(R"({"status":"error","error":"x"})"),
                     R"({"status":"error","error":"x"})"},
        TemplateCase{"PageUnderStatus404", Answer::html("<p>missing</p>", 404), "<p>missing</p>"},
        TemplateCase{"NotUTF8", Answer::bytes("<p>\xE9t\xE9</p>", "text/html"), std::nullopt},
        TemplateCase{"UTF16", Answer::bytes(utf16le("<p></p>"), "text/html"), std::nullopt}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velantrix::endpoints_test
