// The answer rule of the JSON endpoints (campaigns, native ads, the offer and a report with a
// completion) as one table: each answer shape gives the same outcome on every one of them, with
// the endpoint's own report text, sent before or after the completion as the endpoint does it.
// Also the list shapes of the two list endpoints, transport failures and a session that gives
// neither a body nor an error, across every endpoint.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Extensions/ErrorExtensions.h"
#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "support/TestEnvironment.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

// The four ways a JSON answer can end. Success gives one record and no error. ServerMessage gives
// a kit internal error carrying the server's own text. Invalid gives a kit internal error with the
// fixed text "Invalid server response.". ParseError hands on the platform's Cocoa error without
// wrapping it in a kit error. Only the last two may leave a report in the event log.
enum class Expect { Success, ServerMessage, Invalid, ParseError };

// One row of the table. Rows are filled by position, so a new field belongs at the end, with a
// default, or the existing rows shift.
struct AnswerCase {
  const char* name;
  // Built per endpoint because the accepted answer differs: campaigns need "data", native ads need
  // "result", and the other two need the status alone.
  std::function<std::string(const Endpoint&)> body;
  Expect expect;
  int status = 200;
  std::string message = "";  // ServerMessage
  bool utf8 = true;           // whether an invalid body is reported with its text
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure output
// instead of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// For rows whose answer is the same on every endpoint. The text is captured by value, so the
// returned function can outlive the argument.
std::function<std::string(const Endpoint&)> body(std::string text) {
  return [text](const Endpoint&) { return text; };
}
// Changes the first occurrence only. `from` must occur in the text: otherwise find gives npos and
// replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Each row gets a fresh fixture, but the endpoints inside one row share its server and event log.
class JSONAnswerTest : public EndpointFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(JSONAnswerTest, SameRuleOnEveryJSONEndpointWithItsOwnReport) {
  const AnswerCase& c = GetParam();
  for (const Endpoint& endpoint : jsonEndpoints()) {
    SCOPED_TRACE(endpoint.name);
    const std::string answerBody = c.body(endpoint);
    server.on(endpoint.method, endpoint.routePath, Answer::bytes(answerBody, "application/json", c.status));
    // Counts taken before the call, since earlier endpoints of this row have already left uploads
    // and events behind. Everything below is compared relative to them.
    const std::size_t uploadsBefore = server.hits("/api/logError");
    const std::size_t eventsBefore = events.events().size();

    OutcomeFuture done = call(endpoint);
    ASSERT_TRUE(done.wait());
    // The future is ready as soon as the completion runs, but some reports follow it. Without this
    // wait the event log could be read before such a report is in it.
    waitHandled();
    // Checked after the answer is fully handled, so a second call of the completion during that
    // handling would be counted.
    EXPECT_EQ(done.callCount(), 1u);
    EXPECT_EQ(done.queue(), session->delegateQueue());
    EXPECT_FALSE(done.arrivedOnMainQueue());
    const Outcome& outcome = done.get<0>();

    // The completion is expected in every case. The branches below put at most one report before
    // or after it, so the vector also fixes the order.
    std::vector<std::string> expectedEvents = {"completion"};
    switch (c.expect) {
      case Expect::Success:
        EXPECT_EQ(outcome.records, 1u);
        EXPECT_EQ(outcome.error, nullptr);
        break;
      case Expect::ServerMessage:
        EXPECT_EQ(outcome.records, 0u);
        EXPECT_TRUE(isKitError(outcome.error, VelantrixError::Kind::InternalError));
        EXPECT_EQ(kitMessage(outcome.error), c.message);
        break;
      case Expect::Invalid:
        EXPECT_EQ(outcome.records, 0u);
        EXPECT_TRUE(isKitError(outcome.error, VelantrixError::Kind::InternalError));
        EXPECT_EQ(kitMessage(outcome.error), "Invalid server response.");
        // A UTF-16 body starts with the bytes FF FE, which are not valid UTF-8, so it cannot be
        // quoted as text. Such a row expects the completion alone and no report.
        if (c.utf8) {
          expectedEvents.push_back("report: Invalid server response from " + endpoint.reportSource(server.baseURL()) +
                                   " Response: " + answerBody);
        }
        break;
      case Expect::ParseError: {
        EXPECT_EQ(outcome.records, 0u);
        // An assertion rather than an expectation, because the error is dereferenced below.
        ASSERT_NE(outcome.error, nullptr);
        EXPECT_EQ(asVelantrixError(outcome.error), nullptr);
        EXPECT_EQ(outcome.error->domain(), platform::kCocoaErrorDomain);
        EXPECT_EQ(outcome.error->code(), platform::cocoaerror::kPropertyListRead);
        // The expected text is derived from the error that was handed over, so the test does not
        // depend on the parser's wording.
        const std::string report = "report: " + errorMessage(*outcome.error);
        // The order differs only for parse errors: campaigns, native ads and the offer report
        // first and then complete, while the impression report completes first. The invalid-answer
        // report above follows the completion on all of them.
        if (endpoint.parseReport == ParseReport::BeforeCompletion) {
          expectedEvents.insert(expectedEvents.begin(), report);
        } else {
          expectedEvents.push_back(report);
        }
        break;
      }
    }
    // One snapshot, so that both iterators below belong to the same vector.
    const auto all = events.events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end()),
              expectedEvents);

    // What reached the error reporter went out as an upload whose log starts with it.
    const std::size_t reported = expectedEvents.size() - 1;
    // Waits for the running total, not just for this endpoint's share. If every endpoint reports
    // once, the second one starts with uploadsBefore = 1 and reported = 1 and so waits for 2
    // uploads.
    const auto logs = uploadedLogs(uploadsBefore + reported);
    ASSERT_EQ(logs.size(), uploadsBefore + reported);
    for (const std::string& event : expectedEvents) {
      if (event == "completion") continue;
      // substr(8) drops the eight characters of "report: ". Looking at the last upload is enough
      // because an endpoint adds at most one per row.
      EXPECT_TRUE(logCarries(logs.back(), event.substr(8))) << logs.back();
    }
  }
}

// 600 opening and 600 closing brackets: the nesting is balanced, so depth is the only thing a
// parser can object to.
const std::string kNested = std::string(600, '[') + std::string(600, ']');

// The rows show where the outcomes divide. The HTTP status does not decide: an accepted body
// succeeds under 500, and an HTML page fails as a parse error, not because of its 503. An object
// or array that parses but lacks a usable status is Invalid, so a success answer wrapped in an
// array is Invalid, while a bare top-level string is already a ParseError.
INSTANTIATE_TEST_SUITE_P(
    Table, JSONAnswerTest,
    ::testing::Values(
        AnswerCase{"SuccessUnderStatus500", [](const Endpoint& e) { return e.successBody; }, Expect::Success, 500},
        AnswerCase{"SuccessInUTF16", [](const Endpoint& e) { return utf16le(e.successBody); }, Expect::Success},
        AnswerCase{"SuccessWithUTF8ByteOrderMark", [](const Endpoint& e) { return "\xEF\xBB\xBF" + e.successBody; },
                   Expect::Success},
        AnswerCase{"ErrorWithText", body(R"({"status":"error","error":"Quota reached"})"), Expect::ServerMessage,
                   200, "Quota reached"},
        AnswerCase{"ErrorWithEmptyText", body(R"({"status":"error","error":""})"), Expect::ServerMessage, 200, ""},
        AnswerCase{"ErrorWithNumber", body(R"({"status":"error","error":5})"), Expect::Invalid},
        AnswerCase{"ErrorWithNull", body(R"({"status":"error","error":null})"), Expect::Invalid},
        AnswerCase{"ErrorWithoutText", body(R"({"status":"error"})"), Expect::Invalid},
        AnswerCase{"StatusLetterCase",
                   [](const Endpoint& e) { return replaced(e.successBody, "success", "Success"); }, Expect::Invalid},
        AnswerCase{"StatusNotText", body(R"({"status":true})"), Expect::Invalid},
        AnswerCase{"NoStatus", body(R"({"data":[{}],"result":[{}]})"), Expect::Invalid},
        AnswerCase{"TopLevelArray", [](const Endpoint& e) { return "[" + e.successBody + "]"; }, Expect::Invalid},
        AnswerCase{"NonASCIIText", body("{\"status\":\"gel\xC3\xB6scht \xE2\x82\xAC\"}"), Expect::Invalid},
        AnswerCase{"InvalidInUTF16", body(utf16le(R"({"status":"ok"})")), Expect::Invalid, 200, "", false},
        AnswerCase{"HTMLPage", body("<html><body>Service unavailable</body></html>"), Expect::ParseError, 503},
        AnswerCase{"TopLevelString", body(R"("success")"), Expect::ParseError},
        AnswerCase{"EmptyBody", body(""), Expect::ParseError},
        AnswerCase{"InvalidUTF8InAString", body("{\"status\":\"\xFF\"}"), Expect::ParseError},
        AnswerCase{"NestedTooDeep", body(kNested), Expect::ParseError},
        // The reader's reason quotes what it read, which stops inside a character: the report
        // must still be sendable.
        AnswerCase{"NonASCIIPlainText", body("tr\xC3\xA8s bien"), Expect::ParseError, 503},
        AnswerCase{"NonASCIIFirst", body("\xE2\x82\xAC 5"), Expect::ParseError},
        AnswerCase{"NonASCIIKey", body("{\xF0\x9F\x98\x80: 1}"), Expect::ParseError},
        AnswerCase{"NonASCIIAfterALiteral", body("nul\xC3\xA9"), Expect::ParseError}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// ---- The list endpoints: "data" and "result" --------------------------------------------

struct ListCase {
  // Becomes the test's name suffix, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string list;  // the JSON text of "data" / "result"; empty: the key is missing
  std::optional<std::size_t> records;  // absent: an invalid answer
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListAnswerTest : public EndpointFixture, public ::testing::WithParamInterface<ListCase> {};

// Both list endpoints must treat the same list text alike, differing only in the key they read and
// in their message for an empty list.
TEST_P(ListAnswerTest, OnlyAListOfObjectsCounts) {
  const ListCase& c = GetParam();
  struct ListEndpoint {
    Endpoint endpoint;
    const char* key;
    const char* emptyMessage;
  };
  const ListEndpoint lists[] = {{campaignsEndpoint(), "data", "No campaigns available at the moment."},
                                {nativeAdsEndpoint(), "result", "No native ads available at the moment."}};
  for (const ListEndpoint& list : lists) {
    SCOPED_TRACE(list.endpoint.name);
    // With key "data" and list "[{}]" this gives {"status":"success","data":[{}]}. An empty list
    // text leaves the key out altogether.
    const std::string answer = c.list.empty()
                                   ? std::string(R"({"status":"success"})")
                                   : std::string(R"({"status":"success",")") + list.key + "\":" + c.list + "}";
    server.on("GET", list.endpoint.routePath, Answer::json(answer));
    const std::size_t eventsBefore = events.events().size();
    OutcomeFuture done = call(list.endpoint);
    ASSERT_TRUE(done.wait());
    waitHandled();
    const Outcome& outcome = done.get<0>();
    const auto all = events.events();
    const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(eventsBefore), all.end());

    // Absent and 0 are different outcomes: an absent count means the answer was malformed and is
    // reported, while 0 means a well-formed empty list, which gives an error but no report.
    if (!c.records) {
      EXPECT_EQ(kitMessage(outcome.error), "Invalid server response.");
      // An empty base URL is enough here because both list endpoints have a fixed report source
      // that ignores the argument.
      EXPECT_EQ(seen, (std::vector<std::string>{"completion", "report: Invalid server response from " +
                                                                 list.endpoint.reportSource("") + " Response: " +
                                                                 answer}));
    } else if (*c.records == 0) {
      EXPECT_TRUE(isKitError(outcome.error, VelantrixError::Kind::InternalError));
      EXPECT_EQ(kitMessage(outcome.error), list.emptyMessage);
      EXPECT_EQ(seen, std::vector<std::string>{"completion"});
    } else {
      EXPECT_EQ(outcome.error, nullptr);
      EXPECT_EQ(seen, std::vector<std::string>{"completion"});
    }
    EXPECT_EQ(outcome.records, c.records.value_or(0));
  }
}

// One wrong element spoils the whole list: "[{},null]" is invalid rather than one record. The
// count passed in the call is 1, yet seven objects give seven records, so the client does not cut
// the list.
INSTANTIATE_TEST_SUITE_P(Table, ListAnswerTest,
                         ::testing::Values(ListCase{"EmptyList", "[]", 0}, ListCase{"OneEmptyObject", "[{}]", 1},
                                           ListCase{"MoreThanAskedFor", "[{},{},{},{},{},{},{}]", 7},
                                           ListCase{"Missing", "", std::nullopt},
                                           ListCase{"Null", "null", std::nullopt},
                                           ListCase{"SingleObject", "{}", std::nullopt},
                                           ListCase{"Text", R"("[]")", std::nullopt},
                                           ListCase{"Number", "3", std::nullopt},
                                           ListCase{"ListOfNumbers", "[1,2]", std::nullopt},
                                           ListCase{"ObjectsAndANull", "[{},null]", std::nullopt},
                                           ListCase{"ListOfLists", "[[]]", std::nullopt}),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// ---- Transport ------------------------------------------------------------------------

class TransportTest : public EndpointFixture {};

TEST_F(TransportTest, FaultsHandOnThePlatformsErrorUnchangedAndReportNothing) {
  struct Fault {
    const char* name;
    Answer answer;
  };
  const std::string body(64, 'x');
  const Fault faults[] = {
      {"ClosedAfterHeaders", Answer::json(body).closedAfterHeaders()},
      {"TruncatedBody", Answer::json(body).truncated(10)},
  };
  for (const Fault& fault : faults) {
    for (const Endpoint& endpoint : allEndpoints()) {
      SCOPED_TRACE(std::string(fault.name) + " / " + endpoint.name);
      server.on(endpoint.method, endpoint.routePath, fault.answer);
      OutcomeFuture done = call(endpoint);
      ASSERT_TRUE(done.wait());
      waitHandled();
      const Outcome& outcome = done.get<0>();
      EXPECT_EQ(outcome.records, 0u);
      ASSERT_NE(outcome.error, nullptr);
      // The wrapper stores the error before it runs the completion, and the calls go one at a
      // time, so the last error belongs to this endpoint.
      EXPECT_EQ(outcome.error, session->lastError()) << "not the session's own error object";
      EXPECT_EQ(outcome.error->domain(), platform::kURLErrorDomain);
      EXPECT_EQ(done.callCount(), 1u);
    }
  }
  // Checking once at the end is enough, since each turn waited until its answer was fully handled.
  EXPECT_TRUE(reports().empty());
}

TEST_F(TransportTest, NoServerAtAll) {
  // Started only to obtain a local address, then stopped so that nothing answers there. The URL is
  // read before the stop.
  testsupport::TestServer gone;
  const std::string base = gone.baseURL();
  gone.stop();
  // Uses the fixture's session, so waitHandled covers this client's calls too.
  auto subject = makeClient(base);
  for (const Endpoint& endpoint : allEndpoints()) {
    SCOPED_TRACE(endpoint.name);
    OutcomeFuture done = call(endpoint, "p1", subject.get());
    ASSERT_TRUE(done.wait());
    waitHandled();
    ASSERT_NE(done.get<0>().error, nullptr);
    EXPECT_EQ(done.get<0>().error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(done.get<0>().error->code(), platform::urlerror::kCannotConnectToHost);
  }
  EXPECT_TRUE(reports().empty());
}

TEST_F(TransportTest, NeitherBodyNorErrorGivesTheEmptyResultAndNoError) {
  // Must come before makeClient, which takes the session held at that moment. The fixture's own
  // client still has the earlier session, so the calls below name the silent one explicitly, while
  // waitHandled and TearDown now watch the new session.
  session = RecordingSession::make(/*silent=*/true);
  auto silent = makeClient(server.baseURL());
  for (const Endpoint& endpoint : allEndpoints()) {
    SCOPED_TRACE(endpoint.name);
    OutcomeFuture done = call(endpoint, "p1", silent.get());
    ASSERT_TRUE(done.wait());
    waitHandled();
    EXPECT_EQ(done.get<0>().records, 0u);
    // A caller can therefore get false, an empty list or an absent value without any error, and
    // must not take a missing error for success.
    EXPECT_EQ(done.get<0>().error, nullptr);
    EXPECT_EQ(done.callCount(), 1u);
  }
  // A download task always names a failure: a task that ended with nothing is the session's
  // error, and no file.
  testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> download;
  // The silent session sends nothing, so the host in this URL is never contacted.
  silent->downloadFile("https://cdn.example.com/v.mp4", testsupport::makeTempDir("downloads"), download.callback());
  ASSERT_TRUE(download.wait());
  waitHandled();
  EXPECT_FALSE(download.get<0>().has_value());
  ASSERT_NE(download.get<1>(), nullptr);
  EXPECT_EQ(download.get<1>()->code(), platform::urlerror::kUnknown);
  EXPECT_TRUE(reports().empty());
  // This server would also receive error uploads, so the zero covers them as well as endpoint
  // requests.
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace velantrix::endpoints_test
