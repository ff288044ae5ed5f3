// The impression reports: without a completion nothing about the outcome is looked at; with
// one, an invalid answer is reported with the URL exactly as it was sent.
#include <gtest/gtest.h>

#include <string>

#include "Middleware/Endpoints/EndpointTestSupport.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

class ReportsTest : public EndpointFixture {
 protected:
  // Each of the four reports for the id "i/1"; the click with one parameter.
  struct Report {
    const char* name;
    // The raw request target, query included. It serves both as the expected target on the wire
    // and, cut at "?", as the server's route.
    std::string target;
    // A null completion stands for a report sent without one.
    std::function<void(HTTPClient&, HTTPClient::ReportCompletion)> send;
  };
  std::vector<Report> fourReports() const {
    return {
        {"Impression", "/api/impressions/i%2F1",
         [](HTTPClient& c, HTTPClient::ReportCompletion done) { c.reportImpression("i/1", std::move(done)); }},
        {"VideoStarted", "/api/impressions/i%2F1/started",
         [](HTTPClient& c, HTTPClient::ReportCompletion done) { c.reportVideoStarted("i/1", std::move(done)); }},
        {"Finished", "/api/impressions/i%2F1/finished",
         [](HTTPClient& c, HTTPClient::ReportCompletion done) { c.reportFinished("i/1", std::move(done)); }},
        {"Click", "/api/impressions/i%2F1/click?clickId=a%20b%26c&",
         [](HTTPClient& c, HTTPClient::ReportCompletion done) {
           // The value "a b&c" goes out as a%20b%26c, and the pair is closed by a "&" even though
           // no other follows.
           c.reportClick("i/1", HTTPClient::QueryParameters{{"clickId", "a b&c"}}, std::move(done));
         }},
    };
  }
};

// Ten calls in all: four reports on each of two clients that cannot build a request, then two with
// text that cannot be encoded.
TEST_F(ReportsTest, WithoutACompletionEarlyFailuresAreSilent) {
  auto noToken = makeClient(server.baseURL(), true, std::nullopt);
  auto badBase = makeClient("https://bad host");
  for (const Report& report : fourReports()) {
    report.send(*noToken, nullptr);
    report.send(*badBase, nullptr);
  }
  // The byte FF occurs nowhere in valid UTF-8, and C3 below is a lead byte without its
  // continuation.
  client->reportClick("i", HTTPClient::QueryParameters{{"k", "\xFF"}});
  client->reportImpression("\xC3");
  // No session task was made, so the calls ended before any request and there is nothing to wait
  // for.
  EXPECT_EQ(session->tasksMade(), 0u);
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(events.events().empty());
}

// Three answers, four reports and two sends each make 24 requests. None of the answers, not even
// the 500, may leave an event or an uploaded log.
TEST_F(ReportsTest, WithoutACompletionTheAnswerIsNotRead) {
  const Answer answers[] = {Answer::json("[]"), Answer::html("<html>oops</html>"),
                            Answer::json(R"({"status":true})", 500)};
  std::size_t sent = 0;
  for (const Answer& answer : answers) {
    for (const Report& report : fourReports()) {
      SCOPED_TRACE(report.name);
      // Routes are registered without the query. For a target with no "?", find() gives npos and
      // substr() keeps the whole string.
      server.on("POST", report.target.substr(0, report.target.find('?')), answer);
      report.send(*client, nullptr);
      report.send(*client, nullptr);  // repeated reports are each sent
      sent += 2;
    }
  }
  waitHandled();
  EXPECT_EQ(endpointRequests().size(), sent);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(server.hits("/api/logError"), 0u);
}

TEST_F(ReportsTest, AnInvalidAnswerIsReportedWithTheURLExactlyAsSent) {
  const std::string answer = R"({"status":"error"})";
  std::size_t uploads = 0;
  for (const Report& report : fourReports()) {
    SCOPED_TRACE(report.name);
    server.on("POST", report.target.substr(0, report.target.find('?')), Answer::json(answer));
    // The event list grows through the loop, so each pass compares just the part added after this
    // point.
    const std::size_t eventsBefore = events.events().size();
    testsupport::TestFuture<bool, HTTPClient::ErrorPtr> done;
    report.send(*client, [this, callback = done.callback()](bool ok, HTTPClient::ErrorPtr error) {
      events.add("completion");
      callback(ok, std::move(error));
    });
    ASSERT_TRUE(done.wait());
    waitHandled();
    EXPECT_FALSE(done.get<0>());
    EXPECT_EQ(kitMessage(done.get<1>()), "Invalid server response.");
    // For the click the text is the base URL, then
    // /api/impressions/i%2F1/click?clickId=a%20b%26c&, then " Response: " and the body. The
    // escapes and the closing "&" must stay as they were sent.
    const std::string expected =
        "Invalid server response from " + server.baseURL() + report.target + " Response: " + answer;
    const auto all = events.events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end()),
              (std::vector<std::string>{"completion", "report: " + expected}));
    EXPECT_EQ(endpointRequests().back().target, report.target);
    // Uploads add up over the passes: one log after the first report, four after the last, with
    // the newest at the back.
    const auto logs = uploadedLogs(++uploads);
    ASSERT_EQ(logs.size(), uploads);
    EXPECT_TRUE(logCarries(logs.back(), expected)) << logs.back();
  }
}

}  // namespace
}  // namespace velantrix::endpoints_test
