// The request frame every endpoint is built from: URL pieces, headers, the JSON answer rule and
// the error reports around an endpoint's handler.
#include <gtest/gtest.h>

#include <string>

#include "Middleware/HTTPClient/HTTPClientTestSupport.h"
#include "platform/foundation/URL.h"
#include "platform/network/URLSession.h"
#include "platform/uikit/Device.h"
#include "support/TestFuture.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {
namespace {

using Peer = HTTPClientTestPeer;
using testing_support::ServerFixture;
using testsupport::Answer;

// ---- URLs ---------------------------------------------------------------------------------

struct URLCase {
  const char* name;
  // Joined in order behind the base URL. Each piece brings its own encoding, so a value is encoded
  // by the place it goes to and never again as part of the whole text.
  std::vector<Peer::URLPiece> pieces;
  std::optional<std::string> expected;  // the text after the base URL; absent: URL failure
};

// GoogleTest finds this by argument lookup and prints the case's name instead of a dump of its
// bytes.
void PrintTo(const URLCase& c, std::ostream* os) { *os << c.name; }

class BuildURLTest : public ::testing::TestWithParam<URLCase> {};

TEST_P(BuildURLTest, EachValueIsEncodedOnceAsItIsInserted) {
  const URLCase& c = GetParam();
  // Nothing is sent here, so a client made directly will do and no server is needed.
  auto client = HTTPClient::make("https://ads.example.com", nullptr, platform::URLSession::shared());
  const auto url = Peer::buildURL(*client, c.pieces);
  if (!c.expected) {
    EXPECT_FALSE(url.has_value()) << url->absoluteString();
    return;
  }
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->absoluteString(), "https://ads.example.com" + *c.expected);
}

// A path value escapes what would end its segment: "a b/c?d#e" becomes a%20b%2Fc%3Fd%23e, yet "&",
// "=" and "+" stay. A query value escapes those as well, since there they would split items or be
// read as a blank: "&" gives %26, "=" %3D and "+" %2B. Fixed text isn't encoded at all, so a blank
// in it makes the URL fail to parse. Invalid UTF-8 fails the whole URL too: in "\xC3\x28" the
// first byte asks for a continuation byte, and 0x28 is none.
INSTANTIATE_TEST_SUITE_P(
    Table, BuildURLTest,
    ::testing::Values(
        URLCase{"FixedTextsAsTheyAre", {Peer::fixed("/api/rewardedPopup")}, "/api/rewardedPopup"},
        URLCase{"PathValueStaysOneSegment",
                {Peer::fixed("/api/canView/"), Peer::pathSegment("a b/c?d#e")},
                "/api/canView/a%20b%2Fc%3Fd%23e"},
        URLCase{"PathValueKeepsItsSeventeen",
                {Peer::fixed("/api/offers/"), Peer::pathSegment("Az09!$&'()*+,-.:;=@_~")},
                "/api/offers/Az09!$&'()*+,-.:;=@_~"},
        URLCase{"PathValueUTF8Bytes", {Peer::fixed("/api/offers/"), Peer::pathSegment("\xC3\xA9")}, "/api/offers/%C3%A9"},
        URLCase{"EmptyPathValue",
                {Peer::fixed("/api/impressions/"), Peer::pathSegment(""), Peer::fixed("/started")},
                "/api/impressions//started"},
        URLCase{"QueryValuesAddNoItems",
                {Peer::fixed("/api/campaigns?placementId="), Peer::queryComponent("a b&c=d%e+f"),
                 Peer::fixed("&numOfCampaigns="), Peer::number(1)},
                "/api/campaigns?placementId=a%20b%26c%3Dd%25e%2Bf&numOfCampaigns=1"},
        URLCase{"EscapedLookingValueIsStillEncodedOnce",
                {Peer::fixed("/x?v="), Peer::queryComponent("a%20b")},
                "/x?v=a%2520b"},
        URLCase{"QueryKeysToo",
                {Peer::fixed("/api/impressions/"), Peer::pathSegment("i"), Peer::fixed("/click?"),
                 Peer::queryComponent("k=1"), Peer::fixed("="), Peer::queryComponent("v/2"), Peer::fixed("&")},
                "/api/impressions/i/click?k%3D1=v%2F2&"},
        URLCase{"NegativeNumber", {Peer::fixed("/n?c="), Peer::number(-5)}, "/n?c=-5"},
        URLCase{"InvalidUTF8PathValue", {Peer::fixed("/api/canView/"), Peer::pathSegment("\xFF")}, std::nullopt},
        URLCase{"InvalidUTF8QueryValue", {Peer::fixed("/x?v="), Peer::queryComponent("ok\xC3\x28")}, std::nullopt},
        URLCase{"FixedTextThatDoesNotParse", {Peer::fixed("/a b")}, std::nullopt}),
    [](const ::testing::TestParamInfo<URLCase>& info) { return std::string(info.param.name); });

// ---- Requests on the wire -----------------------------------------------------------------

using RawFuture =
    testsupport::TestFuture<std::optional<platform::Data>, std::optional<platform::HTTPURLResponse>, platform::ErrorPtr>;

class RequestFrameTest : public ServerFixture {
 protected:
  // Sends through the frame with the given headers and waits for the server to answer.
  testsupport::RecordedRequest roundTrip(const std::vector<Peer::URLPiece>& pieces, const Peer::Headers& headers) {
    // Leaves only this call's request in the server's record, so that a test can make several
    // round trips.
    server.clearRequests();
    const auto url = Peer::buildURL(*client, pieces);
    EXPECT_TRUE(url.has_value());
    // ASSERT macros need a function that returns void, so the failure is recorded above and an
    // empty request returned here.
    if (!url) return {};
    auto request = Peer::makeRequest(*client, "GET", *url, headers);
    // Holds for each request sent through this helper, whatever headers were asked for.
    EXPECT_EQ(request.timeoutSeconds, 30.0);
    RawFuture done;
    auto callback = done.callback();
    // The tests look at what the server received, not at its answer. The callback fires for a good
    // answer and a bad one alike, and reports are off so that an unsuitable answer leaves none
    // behind.
    Peer::sendJSON(*client, std::move(request), Peer::AnswerReports::none(),
                   [callback](Peer::JSONAnswer& answer) { callback(answer.body(), std::nullopt, answer.error()); });
    EXPECT_TRUE(done.wait());
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1u);
    // The size check above doesn't stop the function, so an empty list has to be caught before it
    // is indexed.
    return requests.empty() ? testsupport::RecordedRequest{} : requests[0];
  }
};

TEST_F(RequestFrameTest, AuthorisedRequestKeepsItsPathAndQueryAndSendsTheHeaders) {
  // Holds the characters that would change a query if they were inserted raw: a blank, the
  // separators "&" and "=", a "%" that starts no escape, and a "+".
  const std::string value = "a b&c=d%e+f";
  const auto request = roundTrip(
      {Peer::fixed("/api/things/"), Peer::pathSegment("p/1 ?x"), Peer::fixed("?v="), Peer::queryComponent(value),
       Peer::fixed("&k=2")},
      Peer::Headers().withContentType().withUserAgent().withBearerToken("tok-A"));

  // The recorded path is still encoded. The value's slash is %2F and its question mark %3F, so it
  // stays one segment and the query starts at the "?" from the fixed text.
  EXPECT_EQ(request.path, "/api/things/p%2F1%20%3Fx");
  ASSERT_TRUE(request.query.has_value());
  EXPECT_EQ(*request.query, "v=a%20b%26c%3Dd%25e%2Bf&k=2");
  // The server reads back the value as it was: one item, nothing decoded twice.
  const auto first = request.query->substr(2, request.query->find('&') - 2);
  // The cut skips "v=" and ends before the first raw "&". The value's own "&" travels as %26, so
  // it can't end the cut early.
  EXPECT_EQ(platform::percentDecode(first), value);

  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), platform::Device::current().model());
  EXPECT_EQ(request.header("Authorization"), "Bearer tok-A");
}

TEST_F(RequestFrameTest, OnlyTheHeadersAskedFor) {
  auto plain = roundTrip({Peer::fixed("/api/plain")}, Peer::Headers().withBearerToken(""));
  // An empty token is present: "Bearer " followed by nothing (the blank is trimmed on the wire).
  ASSERT_TRUE(plain.header("Authorization").has_value());
  EXPECT_EQ(*plain.header("Authorization"), "Bearer");
  EXPECT_FALSE(plain.header("Content-Type").has_value());
  // The transport may add a User-Agent of its own, so the test only demands that it isn't the
  // device model, rather than that the header is missing.
  EXPECT_NE(plain.header("User-Agent"), platform::Device::current().model());

  auto bare = roundTrip({Peer::fixed("/api/plain")}, Peer::Headers());
  // Without a withBearerToken call the header is absent altogether, which differs from the empty
  // token above.
  EXPECT_FALSE(bare.header("Authorization").has_value());
}

// ---- The answer rule and its reports ------------------------------------------------------

enum class Marks { Nothing, InvalidOnSuccess };

// Pairs one server answer and one choice of reports with the exact sequence of events that must
// follow.
struct ReportCase {
  const char* name;
  Answer answer;
  Peer::AnswerReports reports;
  // Lets the handler act as an endpoint that turns down an answer the frame itself accepted, for
  // instance one with a null "data".
  Marks handlerMarks;
  Peer::JSONAnswer::Kind kind;           // what the handler sees (before it marks anything)
  std::vector<std::string> events;       // "handler" and "report: ..." in order
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class AnswerReportTest : public RequestFrameTest, public ::testing::WithParamInterface<ReportCase> {};

constexpr const char* kParseReport =
    "report: Error Domain=NSCocoaErrorDomain Code=3840 ";  // the start of the parse error's text

// The handler and the error reports write to one event log, so an entry's position there shows
// which came first. The test waits for the handler, then for the rest of the work on the callback
// queue, and compares the whole log.
TEST_P(AnswerReportTest, ReportsComeBeforeOrAfterTheHandlerAsAsked) {
  const ReportCase& c = GetParam();
  server.on("GET", "/api/answer", c.answer);
  const auto url = Peer::buildURL(*client, {Peer::fixed("/api/answer")});
  ASSERT_TRUE(url);

  testsupport::TestFuture<Peer::JSONAnswer::Kind> handled;
  auto callback = handled.callback();
  Peer::sendJSON(*client, Peer::makeRequest(*client, "GET", *url, Peer::Headers()), c.reports,
                 [this, callback, marks = c.handlerMarks](Peer::JSONAnswer& answer) {
                   // Read before any marking, so the value compared later is the frame's own
                   // verdict on the answer.
                   const auto kind = answer.kind();
                   if (kind == Peer::JSONAnswer::Kind::Success && marks == Marks::InvalidOnSuccess) {
                     // Marking gives a successful answer an error that the endpoint can pass on,
                     // and makes the frame report the body once the handler has returned.
                     answer.markInvalid();
                     EXPECT_EQ(asVelantrixError(answer.error())->errorDescription(),
                               "Invalid server response. Domain: com.velantrix Code: 2");
                   }
                   // Logged before callback wakes the test, so the entry is there by the time the
                   // log is read.
                   events.add("handler");
                   callback(kind);
                 });
  ASSERT_TRUE(handled.wait());
  // The future is fulfilled inside the handler, so reports that come after it may still be
  // pending. Without this wait, the cases that expect no report would prove nothing.
  drainCallbacks();
  EXPECT_EQ(handled.get<0>(), c.kind);

  const auto got = events.events();
  // The log also takes console lines, so an unexpected one fails the count as well. Stopping here
  // keeps the index below within both lists.
  ASSERT_EQ(got.size(), c.events.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // In an expected list this text stands for any report that begins with it; all other entries
    // must match in full.
    if (c.events[i] == kParseReport) {
      EXPECT_EQ(got[i].rfind(kParseReport, 0), 0u) << got[i];
    } else {
      EXPECT_EQ(got[i], c.events[i]);
    }
  }
}

// The length is given because the text contains NULs: two bytes of BOM and three characters of two
// bytes each make 8. The literal is split so that the "1" isn't taken as part of the hex escape
// before it.
const std::string kUTF16Array("\xFF\xFE[\x00" "1\x00]\x00", 8);  // [1] in UTF-16LE with a BOM

// The choice of before or after moves only the parse error's report. The report of an invalid
// answer follows the handler even with BeforeHandler, as the handler may still mark the answer. A
// bare true counts as not JSON, while an array or an unknown status is JSON but invalid. Invalid
// answers are reported only with a source and a body that is UTF-8; a server error and an unmarked
// success leave no report.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerReportTest,
    ::testing::Values(
        ReportCase{"ParseErrorBefore", Answer::html("<html></html>"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::NotJSON, {kParseReport, "handler"}},
        ReportCase{"ParseErrorAfter", Answer::json("true"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::AfterHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::NotJSON, {"handler", kParseReport}},
        ReportCase{"ParseErrorNotReported", Answer::html("<p>"), Peer::AnswerReports::none(), Marks::Nothing,
                   Peer::JSONAnswer::Kind::NotJSON, {"handler"}},
        ReportCase{"InvalidReportedAfterWithBody", Answer::json(R"({"status":"nope"})", 503),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::Invalid,
                   {"handler", R"(report: Invalid server response from /api/x/ Response: {"status":"nope"})"}},
        ReportCase{"MarkedInvalidByTheEndpoint", Answer::json(R"({"status":"success","data":null})"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::InvalidOnSuccess, Peer::JSONAnswer::Kind::Success,
                   {"handler",
                    R"(report: Invalid server response from /api/x/ Response: {"status":"success","data":null})"}},
        ReportCase{"InvalidButNotUTF8", Answer::bytes(kUTF16Array, "application/json"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::Invalid, {"handler"}},
        ReportCase{"InvalidWithoutSource", Answer::json(R"({"status":"nope"})"), Peer::AnswerReports::none(),
                   Marks::Nothing, Peer::JSONAnswer::Kind::Invalid, {"handler"}},
        ReportCase{"ServerErrorNotReported", Answer::json(R"({"status":"error","error":"x"})"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::ServerError, {"handler"}},
        ReportCase{"SuccessNotReported", Answer::json(R"({"status":"success"})"),
                   Peer::AnswerReports::reporting("/api/x/", Peer::AnswerReports::ParseError::BeforeHandler),
                   Marks::Nothing, Peer::JSONAnswer::Kind::Success, {"handler"}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Calls the report function directly, with no request, for bodies that are plain text and not
// JSON.
TEST_F(RequestFrameTest, InvalidAnswerReportForPlainTextAnswers) {
  struct Case {
    std::optional<platform::Data> body;
    // Matters only when the body isn't UTF-8: SourceOnly still reports, but leaves out the
    // "Response:" part, and NotReported stays silent.
    Peer::NonUTF8Body nonUTF8;
    std::optional<std::string> report;
  };
  // An empty body is valid UTF-8, so it is reported, with nothing after "Response: ", even under
  // NotReported. The byte 0xFF can't occur in UTF-8, so the last two bodies have no text to show.
  const Case cases[] = {
      {platform::dataFromString("maybe"), Peer::NonUTF8Body::SourceOnly,
       "Invalid server response from /api/canView/ Response: maybe"},
      {platform::dataFromString(""), Peer::NonUTF8Body::NotReported,
       "Invalid server response from /api/canView/ Response: "},
      {platform::dataFromString("\xFF\xFE"), Peer::NonUTF8Body::SourceOnly, "Invalid server response from /api/canView/"},
      {platform::dataFromString("\xFF\xFE"), Peer::NonUTF8Body::NotReported, std::nullopt},
  };
  for (const Case& c : cases) {
    // The event log lasts for the whole test, so each case has to start from an empty one.
    events.clear();
    Peer::reportInvalidAnswer("/api/canView/", c.body, c.nonUTF8);
    if (c.report) {
      // Read right after the call and without draining a queue, so this relies on the report being
      // made before reportInvalidAnswer returns.
      EXPECT_EQ(reports(), std::vector<std::string>{*c.report});
    } else {
      EXPECT_TRUE(reports().empty());
    }
  }
}

}  // namespace
}  // namespace velantrix
