// Start-up through the facade: its two guards, the ids it settles, the auto-caching list it
// builds, and the order and queues of the delegate and completion.
#include <gtest/gtest.h>

#include "Facade/FacadeTestSupport.h"
#include "Extensions/UserDefaults+Velantrix.h"
#include "Middleware/UserDefaultsClient.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TestFuture.h"

namespace velantrix::facade_testing {
namespace {

using platform::Json;

// Runs configure against the local test server and checks what a host can observe: stored ids,
// requests, console lines, and the events recorded with their queue names. A test scripts the
// /api/init answer, calls configure with a named recorder, and runs the main loop through waitFor
// until that recorder's event is logged. The assertions then read the event log, the stored ids
// and the bodies the server received. The loops over cases reset the facade and clear both logs
// first, so that counts and prefix matches see just the current case.
class ConfigureTest : public FacadeFixture {
 protected:
  // Gives a null Json when fewer than index + 1 init requests have arrived or the body does not
  // parse, so call it after waiting for the completion.
  Json receivedInitBody(std::size_t index = 0) {
    auto requests = server.requests("/api/init");
    if (requests.size() <= index) return Json();
    auto parsed = platform::JSONSerialization::parse(requests[index].body);
    return parsed.value ? *parsed.value : Json();
  }
};

TEST_F(ConfigureTest, SuccessTellsTheDelegateBeforeTheCompletionOnMainAndStaysConfigured) {
  configureKit();
  // configureKit waits for the completion alone, so the console line needs its own wait.
  platform::MainLoop::runUntil([&] { return has("console: VELANTRIX LOG: Velantrix framework successfully initialized!"); });
  // The prefix matches any console line, so this equality also shows that nothing else was
  // printed.
  EXPECT_EQ(matching("console:"),
            (std::vector<std::string>{"console: VELANTRIX LOG: Velantrix framework successfully initialized!"}));
  EXPECT_EQ(matching("didConfigure").size(), 1u);
  // Both iterators come from this one copy, so comparing them compares positions in the log.
  // std::find needs the full event text, unlike has() and matching(), which take a prefix.
  auto all = events.events();
  auto delegateAt = std::find(all.begin(), all.end(), "didConfigure [main]");
  auto completionAt = std::find(all.begin(), all.end(), "completion configure true null [main]");
  ASSERT_NE(delegateAt, all.end());
  ASSERT_NE(completionAt, all.end());
  EXPECT_LT(delegateAt, completionAt);
  EXPECT_FALSE(Velantrix::isConfiguring());
  EXPECT_EQ(internal::storedAppID(), "app-1");
  // configureKit passes no parameters, so the id here is one the kit settled itself; what it
  // stored must be what it sent.
  EXPECT_EQ(internal::storedUserID(), receivedInitBody().value("userId", ""));
  // The flag comes from the server: initAnswer sends isTest as true by default.
  EXPECT_TRUE(Velantrix::isTestMode());

  // Once configured: success at once on both channels, no request, arguments ignored.
  events.clear();
  Velantrix::configure("other-app", VelantrixParameters{{userIDKey, std::string("someone")}},
                       platform::DispatchQueue::main(), recorder("again"));
  ASSERT_TRUE(waitFor("completion again"));
  // Comparing the whole log pins the order as well and would expose an extra console line.
  EXPECT_EQ(events.events(), (std::vector<std::string>{"didConfigure [main]", "completion again true null [main]"}));
  EXPECT_EQ(server.hits("/api/init"), 1u);
  EXPECT_EQ(internal::storedAppID(), "app-1");
}

TEST_F(ConfigureTest, FailureIsReportedWithItsIDsAndALaterConfigureTriesAgain) {
  // The first init request gets the error, and the second, made by the retry below, gets the
  // success.
  server.on("POST", "/api/init",
            std::vector<Answer>{Answer::json(R"({"status":"error","error":"Unknown app."})"), Answer::json(initAnswer())});
  Velantrix::configure("app-x", std::nullopt, platform::DispatchQueue::main(), recorder("configure"));
  ASSERT_TRUE(waitFor("completion configure"));
  // "kit 2" is describe()'s form of error code 2, the same code that the report text below spells
  // out.
  EXPECT_EQ(matching("didFailConfigure"), (std::vector<std::string>{"didFailConfigure kit 2 [main]"}));
  EXPECT_EQ(matching("completion"), (std::vector<std::string>{"completion configure false kit 2 [main]"}));
  EXPECT_EQ(delegate->lastError, completionErrors["configure"]);  // the same error object
  EXPECT_FALSE(Velantrix::isConfigured());
  EXPECT_FALSE(Velantrix::isConfiguring());

  // The failure went to the error reporter with the ids just stored.
  ASSERT_TRUE(server.waitForHits("/api/logError", 1));
  auto report = platform::JSONSerialization::parse(server.requests("/api/logError")[0].body);
  ASSERT_TRUE(report.value);
  EXPECT_EQ(report.value->value("appId", ""), "app-x");
  // rfind from position 0 equalling 0 is a starts-with test, so whatever follows the code is left
  // open.
  EXPECT_EQ(report.value->value("log", "").rfind("Unknown app. Domain: com.velantrix Code: 2", 0), 0u);

  events.clear();
  Velantrix::configure("app-x", std::nullopt, platform::DispatchQueue::main(), recorder("retry"));
  ASSERT_TRUE(waitFor("completion retry"));
  EXPECT_TRUE(has("completion retry true"));
  EXPECT_EQ(server.hits("/api/init"), 2u);
}

TEST_F(ConfigureTest, ARequestThatCannotBeFormedEndsBeforeConfigureReturnsButCompletesLater) {
  auto settings = platform::Settings::get();
  // The space in the host prevents a valid URL. The next fixture's SetUp puts the server's address
  // back.
  settings.adServerBaseURL = "https://bad host";
  platform::Settings::set(settings);
  Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("configure"));
  // Nothing has run the main loop since the call, so the failure must have cleared the flag inside
  // configure, while the completion still waits on the main queue.
  EXPECT_FALSE(Velantrix::isConfiguring());
  EXPECT_FALSE(has("completion"));  // dispatched, not yet run
  ASSERT_TRUE(waitFor("completion configure"));
  EXPECT_EQ(matching("completion"), (std::vector<std::string>{"completion configure false kit 2 [main]"}));
  EXPECT_EQ(matching("didFailConfigure"), (std::vector<std::string>{"didFailConfigure kit 2 [main]"}));
}

TEST_F(ConfigureTest, OnlyATextUserIDIsTakenAndTheResultIsStored) {
  // An empty "given" passes no parameters at all, and an empty "stored" removes the key from the
  // defaults.
  struct Case {
    const char* name;
    std::optional<ParameterValue> given;
    std::optional<std::string> stored;
    std::optional<std::string> expected;  // none: a new UUID
  };
  const Case cases[] = {
      {"text wins over stored", ParameterValue(std::string("host-user")), "old-user", "host-user"},
      {"number ignored, stored kept", ParameterValue(std::int64_t{42}), "old-user", "old-user"},
      {"number ignored, none stored", ParameterValue(std::int64_t{42}), std::nullopt, std::nullopt},
      {"absent, stored kept", std::nullopt, "old-user", "old-user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::resetFacadeForTesting();
    internal::setConsoleObserverForTesting([this](const std::string& line) { events.add("console: " + line); });
    server.clearRequests();
    events.clear();
    // The defaults are prepared before configure, which settles the user id from them. Removing
    // the key keeps the third case independent of what the earlier cases stored.
    auto& defaults = internal::sharedClient()->userDefaultsClient->defaults();
    if (c.stored) {
      ASSERT_EQ(defaults.setString(userIDDefaultsKey, *c.stored), nullptr);
    } else {
      defaults.remove(userIDDefaultsKey);
    }
    server.on("POST", "/api/init", Answer::json(initAnswer()));
    std::optional<VelantrixParameters> parameters;
    if (c.given) parameters = VelantrixParameters{{userIDKey, *c.given}};
    Velantrix::configure("app-1", parameters, platform::DispatchQueue::main(), recorder("configure"));
    ASSERT_TRUE(waitFor("completion configure"));
    const std::string sent = receivedInitBody().value("userId", "");
    if (c.expected) {
      EXPECT_EQ(sent, *c.expected);
    } else {
      // A new UUID cannot be predicted, so its text length is checked: 32 hex digits and 4 hyphens
      // make 36.
      EXPECT_EQ(sent.size(), 36u);
      EXPECT_NE(sent, "old-user");
    }
    EXPECT_EQ(defaults.string(userIDDefaultsKey), sent);
    EXPECT_EQ(internal::storedUserID(), sent);
    EXPECT_TRUE(getAppInstallDate(defaults).has_value());
  }
}

TEST_F(ConfigureTest, AutoCachingListTakesInterstitialAndRewardedPlacementsWithAnID) {
  // Each rejected entry fails for one reason: "second" has another type, the third has no id, and
  // "fifth" differs in letter case, so the type match is case-sensitive. That leaves "first" and
  // "fourth", in the server's order.
  const Json placements = Json::parse(R"([
      {"id": "first", "type": "rewarded_video"},
      {"id": "second", "type": "native"},
      {"type": "video_interstitial"},
      {"id": "fourth", "type": "video_interstitial"},
      {"id": "fifth", "type": "Rewarded_Video"}])");
  // With no campaigns in the answer each precache fails, which shows that a failure does not stop
  // the move to the next placement.
  server.on("GET", "/api/campaigns", Answer::json(R"({"status":"success","data":[]})"));
  configureKit(placements);
  EXPECT_EQ(internal::autoCachingPlacementsForTesting(), (std::vector<std::string>{"first", "fourth"}));
  // ... and they are precached one after the other on the main queue.
  ASSERT_TRUE(waitFor("didFailPrecache fourth"));
  EXPECT_EQ(matching("didFailPrecache"),
            (std::vector<std::string>{"didFailPrecache first kit 2 [main]", "didFailPrecache fourth kit 2 [main]"}));
  auto requests = server.requests("/api/campaigns");
  // Two requests for five placements: the rejected ones are never fetched.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].target.find("placementId=first"), std::string::npos);
  EXPECT_NE(requests[1].target.find("placementId=fourth"), std::string::npos);
}

TEST_F(ConfigureTest, NoListIsBuiltWithAutoCachingOffOrANonTextPlacementValue) {
  struct Case {
    const char* name;
    bool autoCaching;
    const char* placements;
  };
  // In the second case the numeric id belongs to a native placement, which would not be listed
  // anyway, yet it empties the whole list, including the otherwise valid "a".
  const Case cases[] = {
      {"auto-caching off", false, R"([{"id": "a", "type": "rewarded_video"}])"},
      {"a numeric id anywhere", true, R"([{"id": "a", "type": "rewarded_video"}, {"id": 7, "type": "native"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::resetFacadeForTesting();
    Velantrix::setDelegate(delegate);
    server.clearRequests();
    events.clear();
    // Set before configure, because the list is built during start-up; the switch after it comes
    // too late to matter.
    Velantrix::setAutoCaching(c.autoCaching);
    configureKit(Json::parse(c.placements));
    Velantrix::setAutoCaching(true);  // later switching on builds nothing either
    // Lets a wrongly queued precache run first; otherwise the zero checks could pass just because
    // they came early.
    platform::MainLoop::runUntilIdle();
    EXPECT_TRUE(internal::autoCachingPlacementsForTesting().empty());
    EXPECT_EQ(server.hits("/api/campaigns"), 0u);
  }
}

TEST_F(ConfigureTest, ADelegateGoneOrSilentHearsNothingButTheCompletionStillRuns) {
  // Overrides nothing, so the base class's own methods take the calls.
  class Silent : public VelantrixDelegate {};
  auto silent = std::make_shared<Silent>();
  Velantrix::setDelegate(silent);
  server.on("POST", "/api/init", Answer::json(initAnswer()));
  Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("silent"));
  ASSERT_TRUE(waitFor("completion silent true"));

  internal::resetFacadeForTesting();
  events.clear();
  {
    auto released = std::make_shared<RecordingDelegate>(events);
    Velantrix::setDelegate(released);
    Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("released"));
    EXPECT_TRUE(Velantrix::isConfiguring());
  }  // released before the main queue runs the call
  ASSERT_TRUE(waitFor("completion released true"));
  EXPECT_TRUE(matching("didConfigure").empty());
  // The facade does not keep its delegate alive: once the last outside owner is gone, the getter
  // gives null.
  EXPECT_EQ(Velantrix::delegate(), nullptr);
}

TEST_F(ConfigureTest, ABackgroundQueueGetsTheCompletionAndMainTheDelegate) {
  auto queue = platform::DispatchQueue::makeSerial("host.queue");
  server.on("POST", "/api/init", Answer::json(initAnswer()));
  Velantrix::configure("app-1", std::nullopt, queue, recorder("configure"));
  // The two events come from different queues with no fixed order between them, so each is awaited
  // and their order is not compared.
  ASSERT_TRUE(waitFor("completion configure"));
  ASSERT_TRUE(waitFor("didConfigure"));
  EXPECT_TRUE(has("completion configure true null [host.queue]"));
  EXPECT_TRUE(has("didConfigure [main]"));
}

TEST_F(ConfigureTest, TheAdvertisingIdentifierIsPrintedOnlyWhileTrackingIsOn) {
  const std::string idfa = "12345678-90AB-CDEF-1234-567890ABCDEF";
  auto& manager = platform::AdvertisingIdentifierManager::sharedManager();
  ASSERT_TRUE(manager.setAdvertisingIdentifier(idfa));
  // The error keeps the facade unconfigured. After a success the second configure would take the
  // already-configured shortcut instead of a full start.
  server.on("POST", "/api/init", Answer::json(R"({"status":"error","error":"no"})"));

  Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("off"));
  ASSERT_TRUE(waitFor("completion off"));
  EXPECT_TRUE(matching("console: VELANTRIX LOG: Copy your IDFA").empty());

  manager.setAdvertisingTrackingEnabled(true);
  Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("on"));
  ASSERT_TRUE(waitFor("completion on"));
  EXPECT_EQ(matching("console: VELANTRIX LOG: Copy your IDFA"),
            (std::vector<std::string>{"console: VELANTRIX LOG: Copy your IDFA here: " + idfa}));
  // The identifier goes to the console but must stay out of the kit's stored log.
  EXPECT_EQ(Velantrix::getLog().find("IDFA"), std::string::npos);
}

}  // namespace
}  // namespace velantrix::facade_testing

namespace velantrix::facade_testing {
namespace {

#ifndef NDEBUG
// The facade's lock is not recursive: code that takes it itself must never run under it.
TEST(FacadeLockDeathTest, TheLogAndTheReporterRefuseToRunUnderTheLock) {
  // The threadsafe style runs the test program afresh for the dying child instead of relying on a
  // plain fork, which is risky once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second argument is matched against the child's error output, so dying is not enough: the
  // message must name the refused function.
  EXPECT_DEATH(internal::runHoldingFacadeLockForTesting([] { Velantrix::printLog("x"); }), "printLog");
  EXPECT_DEATH(internal::runHoldingFacadeLockForTesting([] { Velantrix::logError("x"); }), "logError");
}
#endif

}  // namespace
}  // namespace velantrix::facade_testing
