// canView and canReward: plain-text "true"/"false", lower-cased but never trimmed, with the
// short report text for a body that is not text and the long one (with the body as received)
// for any other text.
#include <gtest/gtest.h>

#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

// One body and how both endpoints must read it.
struct YesNoCase {
  const char* name;
  std::string body;
  // Invalid and NotText give the caller the same error; they differ in the report, which carries
  // the body for Invalid and leaves it out for NotText.
  enum { Yes, No, Invalid, NotText } expect;
  // Rows that give no status are answered with 200.
  int status = 200;
};

void PrintTo(const YesNoCase& c, std::ostream* os) { *os << c.name; }

class YesNoTest : public EndpointFixture, public ::testing::WithParamInterface<YesNoCase> {};

// Runs each row against both endpoints, so the two cannot drift apart in what they accept.
TEST_P(YesNoTest, CanViewAndCanRewardReadTheSameWords) {
  const YesNoCase& c = GetParam();
  for (const Endpoint& endpoint : {canViewEndpoint(), canRewardEndpoint()}) {
    SCOPED_TRACE(endpoint.name);
    server.on("GET", endpoint.routePath, Answer::bytes(c.body, "text/plain", c.status));
    // Events of the first endpoint are still in the list when the second runs, so each pass
    // compares from here on.
    const std::size_t eventsBefore = events.events().size();
    OutcomeFuture done = call(endpoint);
    ASSERT_TRUE(done.wait());
    waitHandled();
    EXPECT_EQ(done.callCount(), 1u);
    EXPECT_EQ(done.queue(), session->delegateQueue());
    const Outcome& outcome = done.get<0>();
    // The start of both report texts; the long one adds " Response: " and the body.
    const std::string shortText = "Invalid server response from " + endpoint.reportSource("");

    std::vector<std::string> expected = {"completion"};
    // A yes counts as one record and a no as none. An invalid answer also has none, so the error
    // is what separates it from a no.
    switch (c.expect) {
      case YesNoCase::Yes:
        EXPECT_EQ(outcome.records, 1u);
        EXPECT_EQ(outcome.error, nullptr);
        break;
      case YesNoCase::No:
        EXPECT_EQ(outcome.records, 0u);
        EXPECT_EQ(outcome.error, nullptr);
        break;
      case YesNoCase::Invalid:
        EXPECT_EQ(outcome.records, 0u);
        EXPECT_EQ(kitMessage(outcome.error), "Invalid server response.");
        // Uses the body as the server sent it: "MAYBE" must not appear as "maybe", although the
        // comparison itself ignores case.
        expected.push_back("report: " + shortText + " Response: " + c.body);
        break;
      case YesNoCase::NotText:
        EXPECT_EQ(outcome.records, 0u);
        EXPECT_EQ(kitMessage(outcome.error), "Invalid server response.");
        expected.push_back("report: " + shortText);
        break;
    }
    const auto all = events.events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end()), expected);
  }
}

// "true" under status 500 is still a yes, so the status plays no part. "true\n" and " true" fail
// because nothing is trimmed, and the JSON text "true" fails because its quotes belong to the
// body.
INSTANTIATE_TEST_SUITE_P(
    Table, YesNoTest,
    ::testing::Values(YesNoCase{"True", "true", YesNoCase::Yes}, YesNoCase{"TrueCapitals", "TRUE", YesNoCase::Yes},
                      YesNoCase{"TrueMixedCase", "TrUe", YesNoCase::Yes},
                      YesNoCase{"TrueUnderStatus500", "true", YesNoCase::Yes, 500},
                      YesNoCase{"False", "false", YesNoCase::No}, YesNoCase{"FalseCapitals", "FALSE", YesNoCase::No},
                      YesNoCase{"TrueWithLineEnd", "true\n", YesNoCase::Invalid},
                      YesNoCase{"TrueAfterABlank", " true", YesNoCase::Invalid},
                      YesNoCase{"Empty", "", YesNoCase::Invalid}, YesNoCase{"Yes", "yes", YesNoCase::Invalid},
                      YesNoCase{"One", "1", YesNoCase::Invalid},
                      YesNoCase{"JSONStatusObject", R"({"status":"success"})", YesNoCase::Invalid},
                      YesNoCase{"JSONTrue", R"("true")", YesNoCase::Invalid},
                      // The report carries the body as received, not lower-cased.
                      YesNoCase{"OtherTextInCapitals", "MAYBE \xC3\x9C", YesNoCase::Invalid},
                      YesNoCase{"NotUTF8", "tru\xFF", YesNoCase::NotText},
                      YesNoCase{"UTF16True", utf16le("true"), YesNoCase::NotText}),
    [](const ::testing::TestParamInfo<YesNoCase>& info) { return std::string(info.param.name); });

// A plain TEST_F on the parameterised fixture: it has no row, so GetParam() must not be called
// here.
TEST_F(YesNoTest, ReportTextsArriveAsUploads) {
  server.on("GET", "/api/canView/p1", Answer::text("nope\r\n"));
  // C0 AF is an overlong form, which UTF-8 forbids, so this body is not text and gets the short
  // report.
  server.on("GET", "/api/canReward/p1", Answer::bytes("\xC0\xAF", "text/plain"));
  ASSERT_TRUE(call(canViewEndpoint()).wait());
  ASSERT_TRUE(call(canRewardEndpoint()).wait());
  waitHandled();
  const auto logs = uploadedLogs(2);
  ASSERT_EQ(logs.size(), 2u);
  // The two uploads may arrive in either order, so the logs are told apart by how the first one
  // begins.
  const bool viewFirst = logs[0].rfind("Invalid server response from /api/canView/", 0) == 0;
  const std::string& view = viewFirst ? logs[0] : logs[1];
  const std::string& reward = viewFirst ? logs[1] : logs[0];
  // The request went to /api/canView/p1, but the report names the path without the placement id.
  // The line end of the body is kept.
  EXPECT_TRUE(logCarries(view, "Invalid server response from /api/canView/ Response: nope\r\n")) << view;
  EXPECT_TRUE(logCarries(reward, "Invalid server response from /api/canReward/")) << reward;
}

}  // namespace
}  // namespace velantrix::endpoints_test
