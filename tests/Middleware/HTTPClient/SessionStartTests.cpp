// The session start ("/api/init") and the error upload ("/api/logError") against the local
// HTTPS test server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "Middleware/HTTPClient/HTTPClientTestSupport.h"
#include "Middleware/InitRequestBuilder.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/TimeZone.h"
#include "platform/network/Reachability.h"
#include "platform/network/URLSession.h"
#include "platform/uikit/Screen.h"
#include "support/TestFuture.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {
namespace {

using platform::Json;
using testing_support::ServerFixture;
using testsupport::Answer;

using SetUpFuture = testsupport::TestFuture<bool, std::optional<HTTPClient::Placements>, HTTPClient::ErrorPtr>;
using LogErrorFuture = testsupport::TestFuture<bool, HTTPClient::ErrorPtr>;

// Carries the "console: " tag that the fixture's observer puts in front of a line, because events
// are compared as whole strings. The expected line has no time of day in it, which is what makes
// an exact match possible.
constexpr const char* kInitialized = "console: VELANTRIX LOG: Velantrix framework successfully initialized!";

// The message of a kit error; "" for anything else.
std::string kitMessage(const HTTPClient::ErrorPtr& error) {
  // An empty result does not say which case it was: a kit error without a message and an error of
  // another kind look the same. Tests that must tell them apart check asVelantrixError or the
  // error's domain and code themselves.
  const VelantrixError* kit = asVelantrixError(error);
  return kit && kit->customMessage() ? *kit->customMessage() : "";
}

// A body that does not parse comes back as a default Json, so the caller's comparison fails with a
// readable difference and no empty optional is dereferenced.
Json receivedBody(const testsupport::RecordedRequest& request) {
  auto parsed = platform::JSONSerialization::parse(request.body);
  return parsed.value ? *parsed.value : Json();
}

// Both the session-start and the error-upload tests run on this fixture. The completion made by
// start() captures the fixture, so a test has to wait for the returned future while the fixture is
// still alive.
class SessionStartTest : public ServerFixture {
 protected:
  // Starts a session with a small description; records the completion in `events`.
  SetUpFuture start(Json params = Json{{"appId", "app-1"}, {"userId", "user-1"}}) {
    SetUpFuture done;
    auto callback = done.callback();
    client->setUp(params, [this, callback](bool ok, std::optional<HTTPClient::Placements> placements,
                                           HTTPClient::ErrorPtr error) {
      // Logged before the future is fulfilled: a test that has woken from wait() is then sure to
      // find "completion" among the events. In the other order it could read the log too early.
      events.add("completion");
      callback(ok, std::move(placements), std::move(error));
    });
    return done;
  }
};

// ---- The request ----------------------------------------------------------------------------

TEST_F(SessionStartTest, PostsTheDescriptionWithHostParametersAsPrettyPrintedJSON) {
  // The date of birth is written as a calendar day, so the zone decides the result. The first date
  // below is 04:30 UTC on 1 January 2001, and New York's offset of minus five hours moves it back
  // to 2000/12/31; a formatter working in UTC would give 2001/01/01 for both rows. tzset() makes
  // the C library read the changed variable.
  setenv("TZ", "America/New_York", 1);
  tzset();
  // A whole-number width is chosen on purpose: it shows whether the writer keeps the ".0" of a
  // float.
  platform::Screen::main().setSize(320, 568);
  server.on("POST", "/api/init", Answer::json(R"({"status":"success","token":"t"})"));

  struct Case {
    VelantrixParameters parameters;
    Json expected;  // the host keys that must arrive; the other two must not
  };
  // Values of the wrong type are left out of the body, not converted: the age given as text "30",
  // the age 30.5 and the gender true are all missing from the expected keys. The date in the
  // second row still arrives, so one bad parameter does not take the others with it.
  const Case cases[] = {
      // 2000-12-31 23:30 and 2001-01-01 00:00 in New York.
      {{{"age", std::int64_t{30}}, {"gender", std::string("f")}, {"dateOfBirth", ParameterDate{978'323'400}}},
       {{"age", 30}, {"gender", "f"}, {"dateOfBirth", "2000/12/31"}}},
      {{{"age", std::string("30")}, {"dateOfBirth", ParameterDate{978'325'200}}}, {{"dateOfBirth", "2001/01/01"}}},
      {{{"age", 30.5}, {"gender", true}}, Json::object()},
  };
  for (const Case& c : cases) {
    // Drops what the previous pass recorded, so the count of one below is about this case alone.
    server.clearRequests();
    // Built once and handed to start(), so the comparison further down sets what was given to the
    // client against what reached the server.
    const Json description = InitRequestBuilder::requestBody("app-1", "user-1", c.parameters);
    SetUpFuture done = start(description);
    ASSERT_TRUE(done.wait());
    // The streamed part is evaluated only when the assertion fails, so the null error of a
    // successful start is not dereferenced here.
    ASSERT_TRUE(done.get<0>()) << done.get<2>()->debugDescription();

    const auto requests = server.requests("/api/init");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // From the second pass on the client already holds the token "t" from the answer before, so
    // this also shows that a repeated session start goes out without it.
    EXPECT_FALSE(request.header("Authorization").has_value());
    // A line break followed by two spaces before a key occurs in indented output but not in
    // compact JSON.
    EXPECT_NE(request.body.find("\n  \"appId\""), std::string::npos) << "not pretty-printed:\n" << request.body;

    Json body = receivedBody(request);
    // Numbers compare by value, so a width sent as 320.0 and read back as the integer 320 still
    // matches. The written form needs the separate text checks below.
    EXPECT_EQ(body, description);
    // Presence is compared in both directions, so a parameter that should have been dropped fails
    // the test if it arrives. The value is looked up just for the keys the case expects.
    for (const char* key : {"gender", "age", "dateOfBirth"}) {
      EXPECT_EQ(body.contains(key), c.expected.contains(key)) << key;
      if (c.expected.contains(key)) {
        EXPECT_EQ(body[key], c.expected[key]) << key;
      }
    }
    // Written as floats: the reader makes a whole "320.0" an integer, so the text is judged.
    const auto literal = [&](const std::string& key) {
      // Relies on the writer's spacing, with a blank on both sides of the colon. From a line such
      // as "sWidth" : 320.0, it cuts out 320.0; a key that is not found gives an empty string,
      // which then fails the caller's check.
      const std::string start = "\"" + key + "\" : ";
      const std::size_t at = request.body.find(start);
      if (at == std::string::npos) return std::string();
      const std::size_t from = at + start.size();
      // The value ends at the first comma or line break, which suits numbers but would cut a text
      // value that contains a comma.
      return request.body.substr(from, request.body.find_first_of(",\n", from) - from);
    };
    EXPECT_EQ(literal("sWidth"), "320.0");
    EXPECT_EQ(body["sWidth"].get<double>(), 320.0);
    EXPECT_TRUE(body["rooted"].is_boolean());
    // The volume is not set by this test, so no exact value can be expected. A decimal point or an
    // exponent is enough to show that it was written as a float.
    EXPECT_NE(literal("volumeLevel").find_first_of(".e"), std::string::npos) << literal("volumeLevel");
    // The free disk size may be missing altogether, but when it is there it has to be text and not
    // a number.
    EXPECT_TRUE(!body.contains("diskFreeSize") || body.at("diskFreeSize").is_string());
    if (body.contains("age")) {
      EXPECT_TRUE(body["age"].is_number_integer());
    }
  }
  // The screen size and the time zone belong to the whole process, so both are put back for the
  // tests that run afterwards.
  platform::Screen::main().resetForTesting();
  unsetenv("TZ");
  tzset();
}

// ---- The answer rule --------------------------------------------------------------------

enum class Outcome { Success, Invalid, ServerMessage, ParseError };

// Rows are filled in by position and the later fields have defaults, so most rows stop after the
// outcome. A row that needs a late field has to spell out those before it, as EmptyTokenIsAToken
// does to reach its token.
struct AnswerCase {
  const char* name;
  Answer answer;
  Outcome outcome;
  // Zero and no value are different results: an empty list in the answer gives 0, while a missing,
  // null or malformed list gives no placements at all.
  std::optional<std::size_t> placements = std::nullopt;  // on success: how many, or none
  bool testModeAfter = false;
  std::string message = "";  // Outcome::ServerMessage
  std::string token = "tok-new";  // on success
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter; otherwise it would fall back to dumping the struct's bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class SessionStartAnswerTest : public SessionStartTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(SessionStartAnswerTest, OutcomeTokenTestModeAndConsoleLine) {
  const AnswerCase& c = GetParam();
  // An earlier token is planted so that a failed start can be seen to keep it. If the client began
  // without one, a token left alone and a token wiped would look the same.
  HTTPClientTestPeer::setSessionToken(*client, "previous-token");
  server.on("POST", "/api/init", c.answer);

  SetUpFuture done = start();
  ASSERT_TRUE(done.wait());
  // The future is fulfilled inside the completion, but the console line comes after it on the same
  // queue. Without this wait a successful row could miss the line, and a failing row could pass
  // before an unwanted event had turned up.
  drainCallbacks();
  auto& [ok, placements, error] = done.value();
  EXPECT_EQ(done.callCount(), 1u);
  EXPECT_FALSE(done.arrivedOnMainQueue());
  // Completions run on the session's own callback queue, and the kit does not move them to the
  // main queue; callers that need the main queue must switch themselves.
  EXPECT_EQ(done.queue(), platform::URLSession::shared()->delegateQueue());

  // NoToken and NullToken answer with "isTest":true and still expect false here: the flag of an
  // answer that is refused for its token is not taken over.
  EXPECT_EQ(Velantrix::isTestMode(), c.testModeAfter);
  switch (c.outcome) {
    case Outcome::Success:
      EXPECT_TRUE(ok);
      EXPECT_EQ(error, nullptr);
      EXPECT_EQ(client->sessionToken(), c.token);
      EXPECT_EQ(placements.has_value(), c.placements.has_value());
      // The expectation above records a mismatch but lets the test go on, so both sides are
      // checked again before they are dereferenced.
      if (placements && c.placements) {
        EXPECT_EQ(placements->size(), *c.placements);
      }
      // The console line follows the completion, whatever the test-mode flag, and stays out
      // of the test-mode log.
      EXPECT_EQ(events.events(), (std::vector<std::string>{"completion", kInitialized}));
      EXPECT_EQ(Velantrix::getLog(), "");
      // Leaves before the checks under the switch, which hold for the three failing outcomes.
      return;
    case Outcome::Invalid:
      EXPECT_EQ(kitMessage(error), "Invalid server response.");
      break;
    case Outcome::ServerMessage:
      EXPECT_EQ(kitMessage(error), c.message);
      break;
    case Outcome::ParseError:
      ASSERT_NE(error, nullptr);
      // The JSON reader's own error reaches the caller without being wrapped in a kit error, so it
      // is recognised by domain and code.
      EXPECT_EQ(asVelantrixError(error), nullptr);
      EXPECT_EQ(error->domain(), platform::kCocoaErrorDomain);
      EXPECT_EQ(error->code(), platform::cocoaerror::kPropertyListRead);
      break;
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(placements.has_value());
  EXPECT_EQ(client->sessionToken(), "previous-token");
  // No console line and nothing for the error reporter.
  EXPECT_EQ(events.events(), std::vector<std::string>{"completion"});
}

// The rows pin down a few less obvious rules. The HTTP status does not decide: a success body
// under 500 succeeds. One bad placement discards the whole list, so "p1" followed by the numeric
// id 2 gives no placements rather than one, yet the start succeeds. The status text is matched
// with its letter case. A top-level array parses and is an invalid answer, while a bare 5 already
// counts as a parse error. Row names become test names, so they must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionStartAnswerTest,
    ::testing::Values(
        AnswerCase{"Success",
                   Answer::json(R"({"status":"success","token":"tok-new","isTest":true,
                                   "placements":[{"id":"p1","type":"rewarded_video"},{"id":"p2"}]})"),
                   Outcome::Success, 2, true},
        AnswerCase{"SuccessUnderStatus500", Answer::json(R"({"status":"success","token":"tok-new"})", 500),
                   Outcome::Success},
        AnswerCase{"PlacementsMissing", Answer::json(R"({"status":"success","token":"tok-new"})"), Outcome::Success},
        AnswerCase{"PlacementsNull", Answer::json(R"({"status":"success","token":"tok-new","placements":null})"),
                   Outcome::Success},
        AnswerCase{"PlacementWithNumber",
                   Answer::json(R"({"status":"success","token":"tok-new","placements":[{"id":"p1"},{"id":2}]})"),
                   Outcome::Success},
        AnswerCase{"PlacementNotAnObject",
                   Answer::json(R"({"status":"success","token":"tok-new","placements":["p1"]})"), Outcome::Success},
        AnswerCase{"EmptyPlacementList", Answer::json(R"({"status":"success","token":"tok-new","placements":[]})"),
                   Outcome::Success, 0},
        AnswerCase{"EmptyTokenIsAToken", Answer::json(R"({"status":"success","token":""})"), Outcome::Success,
                   std::nullopt, false, "", ""},
        AnswerCase{"IsTestAsText", Answer::json(R"({"status":"success","token":"tok-new","isTest":"true"})"),
                   Outcome::Success},
        AnswerCase{"NoToken", Answer::json(R"({"status":"success","isTest":true})"), Outcome::Invalid},
        AnswerCase{"NullToken", Answer::json(R"({"status":"success","token":null,"isTest":true})"), Outcome::Invalid},
        AnswerCase{"NumberToken", Answer::json(R"({"status":"success","token":5})"), Outcome::Invalid},
        AnswerCase{"ErrorWithText", Answer::json(R"({"status":"error","error":"App is disabled"})"),
                   Outcome::ServerMessage, std::nullopt, false, "App is disabled"},
        AnswerCase{"ErrorWithNumber", Answer::json(R"({"status":"error","error":7})"), Outcome::Invalid},
        AnswerCase{"ErrorWithoutText", Answer::json(R"({"status":"error"})"), Outcome::Invalid},
        AnswerCase{"StatusLetterCase", Answer::json(R"({"status":"Success","token":"tok-new"})"), Outcome::Invalid},
        AnswerCase{"StatusNotText", Answer::json(R"({"status":true,"token":"tok-new"})"), Outcome::Invalid},
        AnswerCase{"NoStatus", Answer::json(R"({"token":"tok-new"})"), Outcome::Invalid},
        AnswerCase{"TopLevelArray", Answer::json(R"([{"status":"success","token":"tok-new"}])"), Outcome::Invalid},
        AnswerCase{"HTMLPageUnderStatus200", Answer::html("<html><body>Welcome</body></html>"),
                   Outcome::ParseError},
        AnswerCase{"TopLevelNumber", Answer::json("5"), Outcome::ParseError},
        AnswerCase{"EmptyBody", Answer::json(""), Outcome::ParseError}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// The two answers are served in order, one per start. The flag has to go on and then off again,
// and the second start also replaces the token "a" with "b".
TEST_F(SessionStartTest, TestModeFlagTakesEachBooleanAnswer) {
  server.on("POST", "/api/init",
            std::vector<Answer>{Answer::json(R"({"status":"success","token":"a","isTest":true})"),
                                Answer::json(R"({"status":"success","token":"b","isTest":false})")});
  ASSERT_TRUE(start().wait());
  EXPECT_TRUE(Velantrix::isTestMode());
  ASSERT_TRUE(start().wait());
  EXPECT_FALSE(Velantrix::isTestMode());
  EXPECT_EQ(client->sessionToken(), "b");
}

// The facade's completion goes straight on to authorised requests and test-mode log lines, so
// both values are in place when it runs, not only after it has returned.
TEST_F(SessionStartTest, TokenAndTestModeAreSetBeforeTheCompletionRuns) {
  server.on("POST", "/api/init", Answer::json(R"({"status":"success","token":"tok-new","isTest":true})"));
  // The future carries the values as they were while the completion ran. Reading the client after
  // wait() instead would also pass if they were set a moment too late.
  testsupport::TestFuture<std::optional<std::string>, bool> seen;
  client->setUp(Json{{"appId", "app-1"}}, [this, callback = seen.callback()](bool, std::optional<HTTPClient::Placements>,
                                                                             HTTPClient::ErrorPtr) {
    callback(client->sessionToken(), Velantrix::isTestMode());
  });
  ASSERT_TRUE(seen.wait());
  EXPECT_EQ(seen.get<0>(), "tok-new");
  EXPECT_TRUE(seen.get<1>());
}

// Once on, the flag stays on through every answer that does not carry a boolean "isTest" on a
// successful start: a non-boolean value, none at all, and failed starts that say false.
TEST_F(SessionStartTest, TestModeFlagKeepsItsValueWithoutABooleanOnSuccess) {
  struct Case {
    const char* name;
    const char* body;
    bool succeeds;
  };
  // The first two rows would switch the flag off if the text "false" or the number 0 were
  // converted to a boolean. The last three do carry a real false, but in a start that fails.
  const Case cases[] = {
      {"IsTestAsText", R"({"status":"success","token":"t","isTest":"false"})", true},
      {"IsTestAsNumber", R"({"status":"success","token":"t","isTest":0})", true},
      {"IsTestNull", R"({"status":"success","token":"t","isTest":null})", true},
      {"IsTestMissing", R"({"status":"success","token":"t"})", true},
      {"ServerError", R"({"status":"error","error":"x","isTest":false})", false},
      {"InvalidToken", R"({"status":"success","token":5,"isTest":false})", false},
      {"StatusLetterCase", R"({"status":"Success","token":"t","isTest":false})", false},
  };
  // The first answer switches the flag on and the others follow in the order of the cases, so
  // answer i + 1 belongs to case i. The loop must therefore make exactly one start per case.
  std::vector<Answer> answers = {Answer::json(R"({"status":"success","token":"t","isTest":true})")};
  for (const Case& c : cases) answers.push_back(Answer::json(c.body));
  server.on("POST", "/api/init", answers);

  SetUpFuture first = start();
  ASSERT_TRUE(first.wait());
  // Stops the test if the flag is not on, because a flag that stays off would prove nothing about
  // keeping its value.
  ASSERT_TRUE(Velantrix::isTestMode());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpFuture done = start();
    ASSERT_TRUE(done.wait());
    // Besides checking the result, this shows that answers and cases are still in step.
    EXPECT_EQ(done.get<0>(), c.succeeds);
    EXPECT_TRUE(Velantrix::isTestMode());
  }
}

// A failed start does not guarantee an error object: here the completion gets false, no placements
// and a null error, so callers have to decide by the boolean.
TEST_F(SessionStartTest, NoBodyAndNoErrorGivesFalseWithoutAnError) {
  auto silent = HTTPClient::make(server.baseURL(), nullptr, testing_support::SilentSession::make());
  SetUpFuture done;
  silent->setUp(Json::object(), done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_FALSE(done.get<0>());
  EXPECT_FALSE(done.get<1>().has_value());
  EXPECT_EQ(done.get<2>(), nullptr);
  EXPECT_EQ(silent->sessionToken(), std::nullopt);
}

TEST_F(SessionStartTest, TransportErrorIsThePlatformsOwnUnchanged) {
  testsupport::TestServer gone;
  const std::string url = gone.url("/api/init");
  // Leaves an address where a server was listening a moment ago and no longer answers, without
  // having to guess an unused port.
  gone.stop();
  auto stopped = HTTPClient::make(gone.baseURL(), nullptr, platform::URLSession::shared());

  // The same address is first requested directly through the shared session. Its error serves as
  // the expected value, so the test does not depend on which code the platform picks for a failed
  // connection.
  testsupport::TestFuture<std::optional<platform::Data>, std::optional<platform::HTTPURLResponse>, platform::ErrorPtr>
      direct;
  platform::URLRequest request(url);
  request.method = "POST";
  platform::URLSession::shared()->dataTask(request, direct.callback())->resume();
  ASSERT_TRUE(direct.wait());
  const platform::ErrorPtr expected = direct.get<2>();
  ASSERT_NE(expected, nullptr);

  SetUpFuture done;
  stopped->setUp(Json::object(), done.callback());
  LogErrorFuture uploaded;
  stopped->logError("app", "user", "message", uploaded.callback());
  ASSERT_TRUE(done.wait());
  ASSERT_TRUE(uploaded.wait());
  // The session start and the error upload are held to the same rule. Domain and code are
  // compared, not pointers, since every request produces an error object of its own.
  for (const auto& error : {done.get<2>(), uploaded.get<1>()}) {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(asVelantrixError(error), nullptr);
    EXPECT_EQ(error->domain(), expected->domain());
    EXPECT_EQ(error->code(), expected->code());
  }
  EXPECT_FALSE(done.get<0>());
  EXPECT_FALSE(uploaded.get<0>());
  // Any report would be made on the callback queue, possibly after the completion, so the list of
  // reports means something only once that queue has been drained.
  drainCallbacks();
  EXPECT_TRUE(reports().empty());
}

// ---- Failures before sending ------------------------------------------------------------

TEST_F(SessionStartTest, EarlyFailuresCompleteOnTheCallingThreadBeforeReturning) {
  struct Case {
    const char* name;
    std::string baseURL;
    Json params;
    std::string logMessage;
    bool urlFailure;  // else: the serialisation error
  };
  // The first two rows fail while the URL is built: a host cannot contain a space, and "%zz" is
  // not a hexadecimal escape. The last two have a good URL but a body that cannot be written,
  // since the byte FF is not valid UTF-8 and JSON has no form for NaN.
  const Case cases[] = {
      {"UnparsableBaseURL", "https://bad host", Json::object(), "message", true},
      {"BadEscapeInBaseURL", "https://exa%zzmple.com", Json::object(), "message", true},
      {"InvalidUTF8InBody", server.baseURL(), Json{{"gender", "\xFF"}}, "bad \xC3\x28 text", false},
      {"NonFiniteNumberInBody", server.baseURL(), Json{{"sWidth", std::nan("")}}, "\xFF", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto early = HTTPClient::make(c.baseURL, nullptr, platform::URLSession::shared());
    const auto caller = std::this_thread::get_id();

    // The outer optional tells a completion that was not called from one called with a null error.
    // Capturing these locals by reference relies on the completion running before setUp returns,
    // which is the behaviour under test.
    std::optional<HTTPClient::ErrorPtr> setUpError;
    early->setUp(c.params, [&](bool ok, std::optional<HTTPClient::Placements> placements, HTTPClient::ErrorPtr error) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      EXPECT_FALSE(ok);
      EXPECT_FALSE(placements.has_value());
      setUpError = error;
    });
    // A report has no serialisation failure: invalid UTF-8 in it is replaced and it is sent
    // (VelantrixLogTest), so only a bad URL fails it early.
    std::optional<HTTPClient::ErrorPtr> logError;
    if (c.urlFailure) {
      early->logError("app", "user", c.logMessage, [&](bool ok, HTTPClient::ErrorPtr error) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_FALSE(ok);
        logError = error;
      });
      ASSERT_TRUE(logError.has_value());
    }
    ASSERT_TRUE(setUpError.has_value());  // before the call returned
    // Room for both up front: GCC 12 at -O3 sees the growth from one element as reading past it
    // (a false -Warray-bounds).
    std::vector<HTTPClient::ErrorPtr> errors;
    // The second entry is added just for the URL cases, where the error upload fails early as
    // well.
    errors.reserve(2);
    errors.push_back(*setUpError);
    if (logError) errors.push_back(*logError);
    for (const auto& error : errors) {
      ASSERT_NE(error, nullptr);
      // A bad URL gives the kit's internal error without a message, while a body that cannot be
      // written gives the platform's write error. That code differs from the read error used for
      // answers that do not parse, so the two directions can be told apart.
      if (c.urlFailure) {
        const VelantrixError* kit = asVelantrixError(error);
        ASSERT_NE(kit, nullptr);
        EXPECT_EQ(kit->kind(), VelantrixError::Kind::InternalError);
        EXPECT_FALSE(kit->customMessage().has_value());
      } else {
        EXPECT_EQ(asVelantrixError(error), nullptr);
        EXPECT_EQ(error->domain(), platform::kCocoaErrorDomain);
        EXPECT_EQ(error->code(), platform::cocoaerror::kPropertyListWrite);
      }
    }
  }
  // The serialisation cases had a reachable server: nothing was sent to it.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(reports().empty());
}

// ---- The error upload -------------------------------------------------------------------

TEST_F(SessionStartTest, ErrorUploadBeforeAnySessionStartSendsTheDescriptionAndLog) {
  server.on("POST", "/api/logError", Answer::json(R"({"status":"success"})"));
  // The upload must work without a session, so the test first makes sure that no token is there.
  ASSERT_EQ(client->sessionToken(), std::nullopt);

  LogErrorFuture done;
  client->logError("app-9", "user-9", "Something broke\nat line 2", done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(done.get<1>(), nullptr);

  const auto requests = server.requests("/api/logError");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[0].header("Authorization").has_value());
  EXPECT_NE(requests[0].body.find("\n  \""), std::string::npos);

  Json body = receivedBody(requests[0]);
  // The line break in the message is escaped on the way out and restored by parsing, so the text
  // arrives whole and not cut at its first line.
  EXPECT_EQ(body["log"], "Something broke\nat line 2");
  EXPECT_EQ(body["appId"], "app-9");
  EXPECT_EQ(body["userId"], "user-9");
  for (const char* key : {"gender", "age", "dateOfBirth"}) EXPECT_FALSE(body.contains(key)) << key;
  // Otherwise the same description the session start sends.
  Json description = InitRequestBuilder::requestBody("app-9", "user-9", std::nullopt);
  // The log text is not part of a session description, and the free disk space can change between
  // the two builds, so both keys are removed from both sides before the comparison.
  for (Json* json : {&body, &description}) {
    json->erase("log");
    json->erase("diskFreeSize");
  }
  EXPECT_EQ(body, description);
}

TEST_F(SessionStartTest, ErrorUploadAnswersAndNoFurtherReports) {
  struct Case {
    Answer answer;
    bool ok;
    std::optional<std::string> message;  // a kit error's message; absent: the parse error
  };
  // An upload needs less than a session start: a success status without a token is enough here,
  // where the start would call it invalid. As there, the HTTP status is ignored, and a status of
  // "ok" does not count as success.
  const Case cases[] = {
      {Answer::json(R"({"status":"success"})", 500), true, ""},
      {Answer::json(R"({"status":"error","error":"Rate limited"})"), false, "Rate limited"},
      {Answer::json(R"({"status":"ok"})"), false, "Invalid server response."},
      {Answer::json(R"([])"), false, "Invalid server response."},
      {Answer::html("<p>Bad gateway</p>", 502), false, std::nullopt},
  };
  internal::setErrorReporterIDs("app", "user");  // a report, were one made, could go out
  for (const Case& c : cases) {
    // Clears the earlier hits so that the check for one request at the end of the loop covers the
    // present case alone.
    server.clearRequests();
    server.on("POST", "/api/logError", c.answer);
    LogErrorFuture done;
    client->logError("app", "user", "text", done.callback());
    ASSERT_TRUE(done.wait());
    // Gives a follow-up report the time to be made before the hits are counted.
    drainCallbacks();
    EXPECT_EQ(done.get<0>(), c.ok);
    if (c.ok) {
      EXPECT_EQ(done.get<1>(), nullptr);
    } else if (c.message) {
      EXPECT_EQ(kitMessage(done.get<1>()), *c.message);
    } else {
      ASSERT_NE(done.get<1>(), nullptr);
      EXPECT_EQ(done.get<1>()->code(), platform::cocoaerror::kPropertyListRead);
    }
    // One hit means that a failed upload is neither repeated nor reported through a second upload,
    // which could otherwise go on without end while the server keeps refusing.
    EXPECT_EQ(server.hits("/api/logError"), 1u);
  }
  EXPECT_TRUE(reports().empty());
}

// ---- The service container --------------------------------------------------------------

TEST_F(SessionStartTest, ClientWithoutAReachabilityMonitorStillStartsSessions) {
  // The fixture has already had a container built, and sharedClient() would hand that one back. It
  // must be dropped first so that a new one is made while monitor creation fails.
  internal::resetFacadeForTesting();
  platform::Reachability::setCreationFails(true);
  auto container = internal::sharedClient();
  // Lifted as soon as the container exists, because the setting is shared by the process and would
  // otherwise affect later tests.
  platform::Reachability::resetForTesting();
  ASSERT_NE(container->httpClient, nullptr);
  ASSERT_NE(container->cacheClient, nullptr);
  ASSERT_NE(container->userDefaultsClient, nullptr);
  // A missing monitor is a valid state that shows as a null pointer, so code that uses it has to
  // check. The base URL, session and token below are set up as usual.
  EXPECT_EQ(container->httpClient->reachability(), nullptr);
  EXPECT_EQ(container->httpClient->baseURL(), server.baseURL());
  EXPECT_EQ(container->httpClient->urlSession(), platform::URLSession::shared());
  EXPECT_EQ(container->httpClient->sessionToken(), std::nullopt);

  server.on("POST", "/api/init", Answer::json(R"({"status":"success","token":"tok"})"));
  SetUpFuture done;
  container->httpClient->setUp(Json::object(), done.callback());
  ASSERT_TRUE(done.wait());
  EXPECT_TRUE(done.get<0>());
  EXPECT_EQ(container->httpClient->sessionToken(), "tok");

  // The facade keeps that one container.
  EXPECT_EQ(internal::sharedClient(), container);
  // existingClient() is compared as well, so both ways to reach the container have to lead to the
  // same object.
  EXPECT_EQ(internal::existingClient(), container);
}

// The counterpart to the test above: here nothing makes creation fail, so a null monitor there can
// be put down to the forced failure.
TEST_F(SessionStartTest, ClientMakesAMonitorWhenThePlatformCan) {
  ASSERT_NE(internal::sharedClient()->httpClient->reachability(), nullptr);
}

}  // namespace
}  // namespace velantrix
