// canView and the popup template through the facade.
#include <gtest/gtest.h>

#include <atomic>

#include "Facade/FacadeTestSupport.h"

namespace velantrix::facade_testing {
namespace {

// Checks the two calls that ask the server a simple question: whether a placement can be viewed,
// and what the popup template is. Each test sets the server's answer, makes the call with a named
// recorder and waits for that name's completion, then looks at the result, the queue and the
// number of requests. The template is also held in the shared cache, so a test's later calls
// depend on whether its earlier ones left one there.
class ServerQuestionsTest : public FacadeFixture {};

TEST_F(ServerQuestionsTest, BeforeConfigureBothRefuseOnTheirQueueAfterReturningAndSendNothing) {
  Velantrix::canView("p", platform::DispatchQueue::main(), recorder("canView"));
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("template"));
  // Nothing may be recorded yet: even a refusal known at once is delivered through the queue,
  // never from inside the call.
  EXPECT_TRUE(events.events().empty());
  // Both refusals go to the main queue in call order, so once the template's completion is seen
  // the one for canView has already run.
  ASSERT_TRUE(waitFor("completion template"));
  EXPECT_EQ(matching("completion"), (std::vector<std::string>{"completion canView false kit 1 [main]",
                                                              "completion template false kit 1 [main]"}));
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerQuestionsTest, CanViewHandsOnTheServersAnswerOnTheCallersQueue) {
  struct Case {
    const char* body;
    const char* expected;
  };
  // The body must be exactly "true" or "false", in any mix of cases. A plain "false" is an answer
  // and carries no error, whereas "true" with a newline after it is not trimmed and ends as kit 2.
  const Case cases[] = {
      {"TRUE", "true null"},
      {"tRuE", "true null"},
      {"false", "false null"},
      {"true\n", "false kit 2"},
  };
  configureKit();
  auto queue = platform::DispatchQueue::makeSerial("host.queue");
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string placement = "p" + std::to_string(round);
    const std::string name = "q" + std::to_string(round++);
    server.on("GET", "/api/canView/" + placement, Answer::text(c.body));
    Velantrix::canView(placement, queue, recorder(name));
    ASSERT_TRUE(waitFor("completion " + name));
    EXPECT_TRUE(has("completion " + name + " " + c.expected + " [host.queue]"));
  }
  // Neither a "no" nor an unreadable answer to canView reaches the delegate; the completion is its
  // only channel.
  EXPECT_TRUE(matching("didPrecache").empty());
  EXPECT_TRUE(matching("didFail").empty());
}

TEST_F(ServerQuestionsTest, TheTemplateIsFetchedOnceAndAnEmptyOneCounts) {
  configureKit();
  server.on("GET", "/api/rewardedPopup", Answer::html(""));
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("first"));
  ASSERT_TRUE(waitFor("completion first"));
  EXPECT_TRUE(has("completion first true null [main]"));
  // An empty template is held as a present but empty string, which differs from no value at all.
  // The second call relies on that difference: it succeeds without another request, so the hit
  // count stays at one.
  EXPECT_EQ(cache()->rewardablePopup(), std::optional<std::string>(""));

  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("second"));
  ASSERT_TRUE(waitFor("completion second"));
  EXPECT_TRUE(has("completion second true null [main]"));
  EXPECT_EQ(server.hits("/api/rewardedPopup"), 1u);
}

TEST_F(ServerQuestionsTest, AFailedTemplateFetchKeepsNoneOrWhatIsHeldAndTheNextCallFetchesAgain) {
  configureKit();
  // These bytes are not valid UTF-8, so the answer cannot become text and the call fails with kit
  // 2, leaving no template behind.
  server.on("GET", "/api/rewardedPopup", Answer::bytes("\xff\xfe", "text/html"));
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("bad"));
  ASSERT_TRUE(waitFor("completion bad"));
  EXPECT_TRUE(has("completion bad false kit 2 [main]"));
  EXPECT_FALSE(cache()->rewardablePopup().has_value());

  // Two calls at once: the good answer comes first, the failure last; the good one is kept.
  std::atomic<int> arrivals{0};
  server.on("GET", "/api/rewardedPopup", [&arrivals](const testsupport::RecordedRequest&) {
    // The first request to arrive gets the good page at once, and the other gets a bad one 200
    // milliseconds later, so the failure comes in when a template is already held.
    if (arrivals++ == 0) return Answer::html("<p>{{title}}</p>");
    return Answer::bytes("\xff", "text/html").delayed(std::chrono::milliseconds(200));
  });
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("one"));
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("two"));
  ASSERT_TRUE(waitFor("completion one"));
  ASSERT_TRUE(waitFor("completion two"));
  // One request from the failed call plus two from the pair: calls made while a fetch is running
  // are not merged into it.
  EXPECT_EQ(server.hits("/api/rewardedPopup"), 3u);
  // Either call may reach the server first, so the test cannot say which of them succeeds and only
  // checks that each completed once.
  EXPECT_EQ(matching("completion one").size() + matching("completion two").size(), 2u);
  EXPECT_EQ(cache()->rewardablePopup(), std::optional<std::string>("<p>{{title}}</p>"));
}

TEST_F(ServerQuestionsTest, AnErrorAnswerIsNeverHeldAsTheTemplateAndTheNextCallFetchesAgain) {
  struct Case {
    const char* name;
    Answer answer;
    const char* outcome;
  };
  // The 404 and the 500 fail by their status and give a platform error. The JSON error is refused
  // by its content and gives kit 2, with the server's text kept in the error.
  const std::vector<Case> cases = {
      {"404 Not Found", Answer::notFound(), "false platform"},
      {"HTML 500 page", Answer::html("<html><body><h1>500 Internal Server Error</h1></body></html>", 500),
       "false platform"},
      {"JSON error", Answer::json(R"({"status":"error","error":"Popup disabled"})"), "false kit 2"},
  };
  configureKit();
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    server.on("GET", "/api/rewardedPopup", c.answer);
    const std::string name = "t" + std::to_string(round++);
    Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder(name));
    ASSERT_TRUE(waitFor("completion " + name));
    EXPECT_EQ(matching("completion " + name), std::vector<std::string>{"completion " + name + " " + c.outcome + " [main]"});
    EXPECT_EQ(cache()->rewardablePopup(), std::nullopt);
    // The host's popup still refuses instead of showing the error page.
    std::string shown;
    Velantrix::showRewardablePopup("p", nullptr,
                                   [&](bool success, ErrorPtr error) { shown = (success ? "true " : "false ") + describe(error); });
    // The value is read straight after the call without running the loop, so this also shows that
    // the refusal for a missing template is delivered before showRewardablePopup returns.
    EXPECT_EQ(shown, "false kit 4");
    EXPECT_EQ(server.hits("/api/offers/p"), 0u);
  }
  // t2 is the third round, the JSON error, whose "error" text must come through as the custom
  // message.
  EXPECT_EQ(completionError("t2") ? asVelantrixError(completionError("t2"))->customMessage() : std::nullopt,
            std::optional<std::string>("Popup disabled"));

  // Each failure left nothing held, so the next call asks again and keeps a real template.
  server.clearRequests();
  server.on("GET", "/api/rewardedPopup", Answer::html("<p>{{title}}</p>"));
  Velantrix::precacheRewardablePopupTemplate(platform::DispatchQueue::main(), recorder("good"));
  ASSERT_TRUE(waitFor("completion good"));
  EXPECT_TRUE(has("completion good true null [main]"));
  EXPECT_EQ(server.hits("/api/rewardedPopup"), 1u);
  EXPECT_EQ(cache()->rewardablePopup(), std::optional<std::string>("<p>{{title}}</p>"));
}

}  // namespace
}  // namespace velantrix::facade_testing
