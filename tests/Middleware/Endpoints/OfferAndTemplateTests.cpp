// The offer (built from the whole answer object) and the popup template (a UTF-8 body under a
// 2xx status that is no JSON error answer).
#include <gtest/gtest.h>

#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "Model/RewardableOffer.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

class OfferTest : public EndpointFixture {
 protected:
  // Blocks until the completion has run and returns the offer. The checks are non-fatal because
  // ASSERT_* needs a void function, so a failed fetch still returns and each caller must test the
  // pointer before it reads a field.
  std::shared_ptr<const RewardableOffer> fetch() {
    testsupport::TestFuture<std::shared_ptr<const RewardableOffer>, HTTPClient::ErrorPtr> done;
    client->getRewardableOffer("p1", done.callback());
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.get<1>(), nullptr);
    return done.get<0>();
  }
};

TEST_F(OfferTest, TheWholeTopLevelObjectIsTheOffer) {
  // The two answers are served in order: the first fetch() gets the full object and the second the
  // bare one.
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
  // The answer holds no identifier, so this one is made on the client's side; its length is all
  // that is fixed here.
  EXPECT_EQ(full->identifier.size(), 36u);

  // Only "status": an offer of defaults, with an identifier of its own.
  const auto bare = fetch();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->impressionID, "");
  EXPECT_EQ(bare->trackingURL, "");
  EXPECT_EQ(bare->offer, platform::Json::object());
  // Both fetches ask for the same placement, so the identifier belongs to the single fetch and not
  // to the placement.
  EXPECT_NE(bare->identifier, full->identifier);
  waitHandled();
  EXPECT_TRUE(reports().empty());
}

// One row of the table below. When html is set, the error must be null and failure is not looked
// at; when it is absent, failure selects which error is expected.
struct TemplateCase {
  const char* name;
  Answer answer;
  // An empty string is a template too: the row "Empty" expects "" with no error, which differs
  // from std::nullopt.
  std::optional<std::string> html;  // absent: no template
  // For no template: "bad status", or the kit error's message.
  std::string failure;
  // Absent for failures that reach the caller alone, such as a bad status or an error answer with
  // its own text.
  std::optional<std::string> report;  // what goes to the error reporter after the completion
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class PopupTemplateTest : public EndpointFixture, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(PopupTemplateTest, AUTF8BodyUnder2xxIsTheTemplateAndAnErrorAnswerIsNot) {
  const TemplateCase& c = GetParam();
  server.on("GET", "/api/rewardedPopup", c.answer);
  testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> done;
  // Logs "completion" before it fulfils the future, so the event list shows whether a report came
  // before or after it.
  client->getRewardablePopup([&, callback = done.callback()](std::optional<std::string> html, HTTPClient::ErrorPtr e) {
    events.add("completion");
    callback(std::move(html), std::move(e));
  });
  ASSERT_TRUE(done.wait());
  // A report follows the completion, so done.wait() alone could let the checks below run before
  // the report is there.
  waitHandled();
  EXPECT_EQ(done.callCount(), 1u);
  EXPECT_EQ(done.queue(), session->delegateQueue());
  EXPECT_EQ(done.get<0>(), c.html);
  const HTTPClient::ErrorPtr& error = done.get<1>();
  if (c.html) {
    EXPECT_EQ(error, nullptr);
  } else if (c.failure == "bad status") {
    // Fatal, since the next two lines dereference the error.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), platform::urlerror::kBadServerResponse);
  } else {
    EXPECT_EQ(kitMessage(error), c.failure);
  }
  std::vector<std::string> expected = {"completion"};
  if (c.report) expected.push_back("report: " + *c.report);
  // The whole list is compared, so an unexpected report fails the row as much as an absent or
  // early one.
  EXPECT_EQ(events.events(), expected);
  if (c.report) {
    const auto logs = uploadedLogs(1);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(logCarries(logs[0], *c.report)) << logs[0];
  }
}

// In "JSONErrorWithoutText" the error is the number 5, not text, so the general message is used
// and the body goes into the report. In "NotUTF8" the byte E9 opens a three-byte sequence but "t"
// cannot continue it, so the report has no body to show. The report path ends in a slash that the
// request's path does not have.
INSTANTIATE_TEST_SUITE_P(
    Table, PopupTemplateTest,
    ::testing::Values(
        TemplateCase{"Page", Answer::html("<html><h1>{{title}}</h1> \xE2\x82\xAC</html>"),
                     "<html><h1>{{title}}</h1> \xE2\x82\xAC</html>", "", std::nullopt},
        TemplateCase{"Empty", Answer::html(""), "", "", std::nullopt},
        TemplateCase{"JSONThatIsNoErrorIsText", Answer::json(R"({"status":"ok","title":"x"})"),
                     R"({"status":"ok","title":"x"})", "", std::nullopt},
        // The template is held for the life of the process: no error answer may become it.
        TemplateCase{"NotFound", Answer::notFound(), std::nullopt, "bad status", std::nullopt},
        TemplateCase{"PageUnderStatus500", Answer::html("<h1>Internal Server Error</h1>", 500), std::nullopt,
                     "bad status", std::nullopt},
        TemplateCase{"JSONErrorObject", Answer::json(R"({"status":"error","error":"x"})"), std::nullopt, "x",
                     std::nullopt},
        TemplateCase{"JSONErrorWithoutText", Answer::json(R"({"status":"error","error":5})"), std::nullopt,
                     "Invalid server response.",
                     R"(Invalid server response from /api/rewardedPopup/ Response: {"status":"error","error":5})"},
        TemplateCase{"NotUTF8", Answer::bytes("<p>\xE9t\xE9</p>", "text/html"), std::nullopt,
                     "Invalid server response.", "Invalid server response from /api/rewardedPopup/"},
        TemplateCase{"UTF16", Answer::bytes(utf16le("<p></p>"), "text/html"), std::nullopt,
                     "Invalid server response.", "Invalid server response from /api/rewardedPopup/"}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velantrix::endpoints_test
