/*
 * Exercises the shared application object: the URLs it is asked to open, its registry of
 * background tasks, and its settable state. All tests reach the same process-wide instance through
 * app(), so the fixture resets it around each one. A task sits in the active list from its begin
 * until its end, then in a bounded ended list; the tests read both lists back to see what a begin,
 * an end or an expiry did.
 */
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/URL.h"
#include "platform/uikit/Application.h"

namespace {

using platform::Application;
using platform::kInvalidBackgroundTask;

class ApplicationTest : public ::testing::Test {
 protected:
  // Reset on both sides: before, in case other tests in this process left state behind; after,
  // because handlers here capture test locals by reference and must not stay registered once those
  // are gone.
  void SetUp() override { app().resetForTesting(); }
  void TearDown() override { app().resetForTesting(); }
  static Application& app() { return Application::shared(); }
};

TEST_F(ApplicationTest, OpenURLRecordsEveryURLAndAsksTheHostHandler) {
  auto first = platform::URL::parse("https://example.com/a?b=1");
  auto second = platform::URL::parse("https://store.example/app/42");
  ASSERT_TRUE(first && second);

  // This URL is still recorded although the call returns false, which is why openedURLs() below
  // holds three entries while the handler saw two.
  EXPECT_FALSE(app().openURL(*first));  // no handler: nothing could open it

  std::vector<std::string> seen;
  app().setOpenURLHandler([&](const platform::URL& url) {
    seen.push_back(url.absoluteString());
    // The handler's answer becomes openURL's result: the first URL has no "store" in it and gives
    // false, the second does and gives true.
    return url.absoluteString().find("store") != std::string::npos;
  });
  EXPECT_FALSE(app().openURL(*first));
  EXPECT_TRUE(app().openURL(*second));

  EXPECT_EQ(app().openedURLs(), (std::vector<std::string>{"https://example.com/a?b=1", "https://example.com/a?b=1",
                                                          "https://store.example/app/42"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"https://example.com/a?b=1", "https://store.example/app/42"}));

  app().resetForTesting();
  EXPECT_TRUE(app().openedURLs().empty());
  EXPECT_FALSE(app().openURL(*second));  // the handler is gone too
}

TEST_F(ApplicationTest, BackgroundTasksBeginAndEndOnceAndStrayEndsAreHarmless) {
  const auto a = app().beginBackgroundTask("download", [] {});
  // A null expiry handler is accepted and still yields a real identifier.
  const auto b = app().beginBackgroundTask(nullptr);
  EXPECT_NE(a, kInvalidBackgroundTask);
  EXPECT_NE(b, kInvalidBackgroundTask);
  EXPECT_NE(a, b);
  ASSERT_EQ(app().activeBackgroundTasks().size(), 2u);
  EXPECT_EQ(app().activeBackgroundTasks()[0].name, "download");

  app().endBackgroundTask(a);
  app().endBackgroundTask(a);  // second end: counted, nothing else
  app().endBackgroundTask(kInvalidBackgroundTask);
  app().endBackgroundTask(987654);  // never issued

  auto active = app().activeBackgroundTasks();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].identifier, b);
  auto ended = app().endedBackgroundTasks();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].identifier, a);
  // The first end moved the task to the ended list, the second only raised its counter to 2. The
  // invalid and never issued identifiers left no record, so the list holds one entry.
  EXPECT_EQ(ended[0].endCalls, 2u);
  EXPECT_FALSE(ended[0].expired);

  app().endBackgroundTask(b);
  EXPECT_TRUE(app().activeBackgroundTasks().empty());
  EXPECT_EQ(app().endedBackgroundTasks().size(), 2u);

  // Identifiers keep counting across a reset, so a stale id cannot end a newer task.
  app().resetForTesting();
  const auto c = app().beginBackgroundTask(nullptr);
  EXPECT_NE(c, a);
  EXPECT_NE(c, b);
  // The reset dropped task a, and c has a number of its own, so this end finds nothing and c stays
  // active.
  app().endBackgroundTask(a);
  EXPECT_EQ(app().activeBackgroundTasks().size(), 1u);
}

TEST_F(ApplicationTest, ExpiryRunsEachHandlerOnceAndAHandlerMayEndItsTask) {
  int politeRuns = 0;
  int stubbornRuns = 0;
  // Declared before the begin call because the handler reads it by reference. It holds the real
  // identifier by the time an expiry runs the handler.
  platform::BackgroundTaskIdentifier polite = kInvalidBackgroundTask;
  polite = app().beginBackgroundTask("polite", [&] {
    ++politeRuns;
    app().endBackgroundTask(polite);  // re-entering the application from the handler is fine
  });
  const auto stubborn = app().beginBackgroundTask("stubborn", [&] { ++stubbornRuns; });
  const auto quiet = app().beginBackgroundTask(nullptr);

  app().expireBackgroundTasks();
  app().expireBackgroundTasks();  // handlers already told: not run again
  EXPECT_EQ(politeRuns, 1);
  EXPECT_EQ(stubbornRuns, 1);

  // A handler that does not end its task leaves it active, so the leak shows.
  auto active = app().activeBackgroundTasks();
  // The polite task ended itself during the expiry, so the other two remain, in the order they
  // were begun.
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].identifier, stubborn);
  EXPECT_TRUE(active[0].expired);
  EXPECT_EQ(active[1].identifier, quiet);
  auto ended = app().endedBackgroundTasks();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].identifier, polite);
  // The expired mark shows on the ended record even though the task was ended from inside its own
  // expiry handler.
  EXPECT_TRUE(ended[0].expired);
  EXPECT_EQ(ended[0].endCalls, 1u);

  // A task begun after the expiry is told at the next one.
  int lateRuns = 0;
  app().beginBackgroundTask([&] { ++lateRuns; });
  app().expireBackgroundTasks();
  EXPECT_EQ(lateRuns, 1);
  // Still 1: the stubborn task is active for a third expiry, but it was already told at the first.
  EXPECT_EQ(stubbornRuns, 1);
}

TEST_F(ApplicationTest, EndedTaskRegistryStaysBounded) {
  platform::BackgroundTaskIdentifier first = kInvalidBackgroundTask;
  // Ten tasks more than the registry keeps, each ended at once, so the earliest ended records have
  // to be dropped.
  for (std::size_t i = 0; i < Application::kEndedTasksKept + 10; ++i) {
    auto id = app().beginBackgroundTask(nullptr);
    if (i == 0) first = id;
    app().endBackgroundTask(id);
  }
  auto ended = app().endedBackgroundTasks();
  ASSERT_EQ(ended.size(), Application::kEndedTasksKept);
  EXPECT_NE(ended.front().identifier, first);  // the oldest went first
}

TEST_F(ApplicationTest, StateAndStatusBarOrientationAreSettableAndReset) {
  EXPECT_EQ(app().applicationState(), platform::ApplicationState::Active);
  EXPECT_EQ(app().statusBarOrientation(), platform::InterfaceOrientation::Portrait);
  app().setApplicationState(platform::ApplicationState::Background);
  app().setStatusBarOrientation(platform::InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(app().applicationState(), platform::ApplicationState::Background);
  // The number itself is checked, as in UIKit's orientation values, so reordering the enum would
  // fail here.
  EXPECT_EQ(static_cast<int>(app().statusBarOrientation()), 3);
  app().resetForTesting();
  EXPECT_EQ(app().applicationState(), platform::ApplicationState::Active);
  EXPECT_EQ(app().statusBarOrientation(), platform::InterfaceOrientation::Portrait);
}

}  // namespace
