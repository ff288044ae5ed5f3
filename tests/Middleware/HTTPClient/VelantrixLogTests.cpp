// The facade's test-mode log and error reporter as the server client uses them, and the rule
// that the bearer token never shows in either.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Middleware/HTTPClient/HTTPClientTestSupport.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "support/TestFuture.h"
#include "velantrix/Velantrix.h"

namespace velantrix {
namespace {

using Peer = HTTPClientTestPeer;
using platform::Json;
using testing_support::ServerFixture;
using testsupport::Answer;

// The unnamed namespace keeps this apart from the function of the same name in the session tests.
Json receivedBody(const testsupport::RecordedRequest& request) {
  auto parsed = platform::JSONSerialization::parse(request.body);
  return parsed.value ? *parsed.value : Json();
}

// Each test starts with an upload endpoint that accepts reports, so the tests can provoke one
// through the facade and read back what the server got. Log lines are read from getLog() and, as
// printed, from `events`.
class VelantrixLogTest : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    server.on("POST", "/api/logError", Answer::json(R"({"status":"success"})"));
  }
  void TearDown() override {
    // The clock and the time zone belong to the whole process. Restoring them here, not at the end
    // of a test, also covers a test that an assertion has cut short.
    platform::Clock::useRealClock();
    unsetenv("TZ");
    tzset();
    ServerFixture::TearDown();
  }

  // The texts of the "log" entries the server received, in arrival order.
  std::vector<std::string> uploadedLogs() const {
    // Arrival order need not be sending order, so a test with several reports has to tell them
    // apart by their text.
    std::vector<std::string> logs;
    for (const auto& request : server.requests("/api/logError")) logs.push_back(receivedBody(request).value("log", ""));
    return logs;
  }
};

TEST_F(VelantrixLogTest, NothingIsLoggedOutsideTestMode) {
  Velantrix::printLog("one");
  Velantrix::printLog("two");
  EXPECT_EQ(Velantrix::getLog(), "");
  EXPECT_TRUE(events.events().empty());  // not printed either
}

TEST_F(VelantrixLogTest, TestModeLinesAreKeptInOrderAndPrinted) {
  // Lines are kept only while test mode is on, so it has to be set before the first printLog.
  internal::setTestMode(true);
  Velantrix::printLog("first");
  Velantrix::printLog("second\nwith a line end");

  const std::string log = Velantrix::getLog();
  // The log is one string in which each entry ends with a line end. Cutting at the first one is
  // enough here because the first message contains none, while the second keeps its own.
  const auto firstEnd = log.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  const std::string first = log.substr(0, firstEnd);
  const std::string rest = log.substr(firstEnd + 1);
  // The prefix holds the current time, so it is measured rather than compared; a length of 0 means
  // that the line does not start with a valid one.
  const std::size_t firstPrefix = testing_support::logLinePrefixLength(first);
  ASSERT_GT(firstPrefix, 0u) << first;
  EXPECT_EQ(first.substr(firstPrefix), "first");
  const std::size_t restPrefix = testing_support::logLinePrefixLength(rest);
  ASSERT_GT(restPrefix, 0u) << rest;
  EXPECT_EQ(rest.substr(restPrefix), "second\nwith a line end\n");  // kept unchanged

  // The console gets the same text as the log, prefix included, but without the closing line end.
  EXPECT_EQ(events.events(), (std::vector<std::string>{"console: " + first, "console: " + rest.substr(0, rest.size() - 1)}));
}

TEST_F(VelantrixLogTest, TimeIsLocalHourWithoutLeadingZeroAndFourFractionDigits) {
  // With the zone set to UTC, the seconds after midnight map directly to the printed hour.
  setenv("TZ", "UTC", 1);
  tzset();
  internal::setTestMode(true);
  // 1799971200 is 20833 whole days of 86400 seconds. The first case adds 32400 + 300 + 7.042
  // seconds, which must print as 9:05:07.0420; the last adds nothing and shows the hour as a
  // single 0.
  const double day = 1'799'971'200;  // a midnight, UTC
  const std::pair<double, const char*> cases[] = {
      {day + 9 * 3600 + 5 * 60 + 7.042, "VELANTRIX LOG: 9:05:07.0420 : m\n"},
      {day + 14 * 3600 + 30 * 60, "VELANTRIX LOG: 14:30:00.0000 : m\n"},
      {day, "VELANTRIX LOG: 0:00:00.0000 : m\n"},
  };
  std::string expected;
  for (const auto& [wall, text] : cases) {
    // The clock is set by hand before each line, so the whole log can be compared exactly.
    platform::Clock::useManualClock(1000.0, wall);
    Velantrix::printLog("m");
    expected += text;
  }
  EXPECT_EQ(Velantrix::getLog(), expected);
}

TEST_F(VelantrixLogTest, ErrorReporterNeedsAMessageAndBothIDs) {
  // No message means no report, which differs from the empty message at the end of this test.
  Velantrix::logError(std::nullopt);
  EXPECT_TRUE(events.events().empty());

  Velantrix::logError("before the ids");  // dropped, not kept for later
  internal::setErrorReporterIDs("app-1", std::nullopt);
  Velantrix::logError("only an app id");
  internal::setErrorReporterIDs("app-1", "user-1");
  Velantrix::logError("Broken thing");
  Velantrix::logError("");

  // Five calls were made, but only the last two had a message and both ids. Draining afterwards
  // gives a wrongly sent third report time to arrive before the count is checked.
  ASSERT_TRUE(server.waitForHits("/api/logError", 2));
  drainCallbacks();
  const auto logs = uploadedLogs();
  ASSERT_EQ(logs.size(), 2u);
  // The two requests race on the wire; tell them apart by their start.
  const bool inOrder = logs[0].rfind("Broken thing", 0) == 0;
  const std::string& first = inOrder ? logs[0] : logs[1];
  const std::string& empty = inOrder ? logs[1] : logs[0];
  // The message, then "\n" + one call-stack symbol per frame; no line end at the end.
  ASSERT_EQ(first.rfind("Broken thing\n", 0), 0u) << first;
  // Longer than the message and its line end, so at least one stack frame follows.
  EXPECT_GT(first.size(), std::string("Broken thing\n").size());
  EXPECT_NE(first.back(), '\n');
  EXPECT_EQ(empty.rfind("\n", 0), 0u) << empty;  // an empty message still sends a report
  EXPECT_GT(empty.size(), 1u);
  for (const auto& request : server.requests("/api/logError")) {
    Json body = receivedBody(request);
    EXPECT_EQ(body["appId"], "app-1");
    EXPECT_EQ(body["userId"], "user-1");
  }
}

// The JSON writer refuses invalid UTF-8; a report or a log line with a stray byte is sent with
// U+FFFD in its place, never dropped.
TEST_F(VelantrixLogTest, InvalidUTF8IsReplacedNotDropped) {
  // The UTF-8 bytes of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  internal::setTestMode(true);
  // The app id carries a bad byte too, because it goes into the same JSON body and could spoil the
  // whole report.
  internal::setErrorReporterIDs("app-\xFF", "user-1");
  Velantrix::printLog("line tr\xC3");
  // Covers three situations: C3 A9 is a valid character and stays, the lone E9 becomes one
  // replacement, and the cut-off sequence F0 9F 98 becomes one replacement as a whole, not three.
  Velantrix::logError("report \xC3\xA9t\xE9 \xF0\x9F\x98");

  ASSERT_TRUE(server.waitForHits("/api/logError", 1));
  drainCallbacks();
  const std::string log = Velantrix::getLog();
  EXPECT_TRUE(platform::isValidUTF8(log));
  EXPECT_NE(log.find(" : line tr" + r + "\n"), std::string::npos) << log;

  const auto requests = server.requests("/api/logError");
  ASSERT_EQ(requests.size(), 1u);
  const Json body = receivedBody(requests[0]);
  EXPECT_EQ(body.value("log", "").rfind("report \xC3\xA9t" + r + " " + r + "\n", 0), 0u) << body.dump();
  EXPECT_EQ(body.value("appId", ""), "app-" + r);
}

TEST_F(VelantrixLogTest, BearerTokenNeverReachesTheLogOrAnErrorReport) {
  const std::string token = "SECRET-TOKEN-42";
  // The token arrives through a real session start, and "isTest":true in the same answer switches
  // on the log this test reads.
  server.on("POST", "/api/init",
            Answer::json(R"({"status":"success","token":")" + token + R"(","isTest":true})"));
  // An endpoint whose invalid answer echoes the request's Authorization header back.
  server.on("GET", "/api/echo", [](const testsupport::RecordedRequest& request) {
    // "odd" is not an accepted status, so the client reports the answer together with its text,
    // which now quotes the token.
    return Answer::json(R"({"status":"odd","auth":")" + request.header("Authorization").value_or("") + R"("})");
  });

  testsupport::TestFuture<bool, std::optional<HTTPClient::Placements>, HTTPClient::ErrorPtr> started;
  client->setUp(Json{{"appId", "a"}}, started.callback());
  ASSERT_TRUE(started.wait());
  ASSERT_TRUE(started.get<0>());
  ASSERT_EQ(client->sessionToken(), token);
  internal::setErrorReporterIDs("app-1", "user-1");

  // The token is pushed towards the outputs in three ways: a log line, a direct error report that
  // holds it twice, and the report the client makes itself about the echoed answer.
  Velantrix::printLog("request sent with Bearer " + token);
  Velantrix::logError("token " + token + " seen twice: " + token);

  const auto url = Peer::buildURL(*client, {Peer::fixed("/api/echo")});
  ASSERT_TRUE(url);
  testsupport::TestFuture<bool> handled;
  auto callback = handled.callback();
  Peer::sendJSON(*client,
                 Peer::makeRequest(*client, "GET", *url, Peer::Headers().withBearerToken(*client->sessionToken())),
                 Peer::AnswerReports::reporting("/api/echo/", Peer::AnswerReports::ParseError::BeforeHandler),
                 [callback](Peer::JSONAnswer& answer) { callback(answer.kind() == Peer::JSONAnswer::Kind::Invalid); });
  ASSERT_TRUE(handled.wait());
  ASSERT_TRUE(handled.get<0>());
  // One hit is the direct report, the other the client's own about the invalid answer.
  ASSERT_TRUE(server.waitForHits("/api/logError", 2));
  drainCallbacks();

  const std::string log = Velantrix::getLog();
  EXPECT_NE(log.find("request sent with Bearer <redacted>"), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  // The printed lines are searched as well, since redacting only the stored log would still show
  // the token on the console.
  for (const auto& event : events.events()) EXPECT_EQ(event.find(token), std::string::npos) << event;

  const auto logs = uploadedLogs();
  ASSERT_EQ(logs.size(), 2u);
  // The two reports may arrive in either order, so the echo report is looked for among both.
  bool sawEcho = false;
  for (const auto& request : server.requests("/api/logError")) {
    // The raw body is searched, not just "log", so a token in another field would be noticed too.
    // The upload also carries no Authorization header, although the client holds a token by now.
    EXPECT_EQ(request.body.find(token), std::string::npos) << request.body;
    EXPECT_FALSE(request.header("Authorization").has_value());
    sawEcho = sawEcho || receivedBody(request).value("log", "").rfind(
                             R"(Invalid server response from /api/echo/ Response: {"status":"odd","auth":"Bearer <redacted>"})", 0) == 0;
  }
  EXPECT_TRUE(sawEcho);
}

// Session starts answered in turn with these tokens; each start succeeds.
void startSessions(HTTPClient& client, testsupport::TestServer& server, const std::vector<std::string>& tokens) {
  // The function returns void because the ASSERT macros need that; a failed one ends only this
  // function, not the test that called it.
  std::vector<Answer> answers;
  for (const std::string& token : tokens) {
    answers.push_back(Answer::json(R"({"status":"success","token":")" + token + R"("})"));
  }
  server.on("POST", "/api/init", answers);
  // Each start is finished before the next begins, so the answers are matched to the tokens in
  // order and the last token is the current one.
  for (const std::string& token : tokens) {
    testsupport::TestFuture<bool, std::optional<HTTPClient::Placements>, HTTPClient::ErrorPtr> started;
    client.setUp(Json{{"appId", "a"}}, started.callback());
    ASSERT_TRUE(started.wait());
    ASSERT_TRUE(started.get<0>());
    ASSERT_EQ(client.sessionToken(), token);
  }
}

// A late answer may quote a token from an earlier session start.
TEST_F(VelantrixLogTest, EveryTokenReceivedIsRedacted) {
  // The second start replaces the first token as the current one, yet the first must still be
  // recognised in later text.
  startSessions(*client, server, {"FIRST-TOKEN-1", "SECOND-TOKEN-2"});
  internal::setErrorReporterIDs("app-1", "user-1");
  Velantrix::logError("late answer quoting FIRST-TOKEN-1, then SECOND-TOKEN-2");
  ASSERT_TRUE(server.waitForHits("/api/logError", 1));
  drainCallbacks();
  const auto logs = uploadedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("late answer quoting <redacted>, then <redacted>\n", 0), 0u) << logs[0];
}

// Only whole tokens are redacted: a short token leaves the words it occurs in alone.
TEST_F(VelantrixLogTest, OnlyWholeTokensAreRedacted) {
  // Chosen to collide: "e" occurs in ordinary words, and "ab-1" is the beginning of "ab-1.x".
  startSessions(*client, server, {"e", "ab-1", "ab-1.x"});
  // A letter, digit, "_" or "-" directly beside a match means it is part of a longer word and
  // stays, as in "ab-12" or "-ab-1". Spaces, quotes, brackets, "/", "=", "&" and "." end a token.
  // As "." does so, replacing "ab-1" first would turn "ab-1.x" into "<redacted>.x". The mark
  // itself contains an "e" and must not be redacted again.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Code=-1001 \"The request timed out.\"", "Code=-1001 \"The request timed out.\""},
      {"e", "<redacted>"},
      {"token e, again (e).", "token <redacted>, again (<redacted>)."},
      {"Bearer ab-1", "Bearer <redacted>"},
      {"{\"token\":\"ab-1\"}", "{\"token\":\"<redacted>\"}"},
      {"/api/ab-1?x=e&y=ab-1.x", "/api/<redacted>?x=<redacted>&y=<redacted>"},  // the longest first
      {"xab-1 ab-12 ab-1_ -ab-1 eab-1", "xab-1 ab-12 ab-1_ -ab-1 eab-1"},
      {"<redacted>", "<redacted>"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(client->redactingSessionToken(text), expected) << text;

  internal::setErrorReporterIDs("app-1", "user-1");
  // The same text goes through the real reporter as well, to show that an ordinary error message
  // stays readable in an upload.
  Velantrix::logError("Code=-1001 \"The request timed out.\"");
  ASSERT_TRUE(server.waitForHits("/api/logError", 1));
  drainCallbacks();
  const auto logs = uploadedLogs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].rfind("Code=-1001 \"The request timed out.\"\n", 0), 0u) << logs[0];
}

}  // namespace
}  // namespace velantrix
