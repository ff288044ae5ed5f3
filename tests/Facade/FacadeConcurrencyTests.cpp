// The facade's guards under threads that race for them.
#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "Facade/FacadeTestSupport.h"

namespace velantrix::facade_testing {
namespace {

// Races threads into configure and precacheCampaigns and checks that one caller gets through while
// the rest are refused with code 5. A barrier releases the callers together, and a delayed answer
// keeps the first call in progress while the others arrive. Completions land on a concurrent queue
// in no fixed order, so the tests sort or count them.
class FacadeConcurrencyTest : public FacadeFixture {};

TEST_F(FacadeConcurrencyTest, TwoConfiguresAtOnceMakeOneRequestAndTheOtherIsInProgress) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    internal::resetFacadeForTesting();
    Velantrix::setDelegate(delegate);
    server.clearRequests();
    events.clear();
    // Without the delay the winner might finish first, and the second call would then succeed as
    // already configured.
    server.on("POST", "/api/init", Answer::json(initAnswer()).delayed(std::chrono::milliseconds(50)));
    auto queue = platform::DispatchQueue::makeConcurrent("callers");
    std::barrier start(2);
    std::thread a([&] {
      start.arrive_and_wait();
      Velantrix::configure("app-1", std::nullopt, queue, recorder("a"));
    });
    std::thread b([&] {
      start.arrive_and_wait();
      Velantrix::configure("app-1", std::nullopt, queue, recorder("b"));
    });
    a.join();
    b.join();
    ASSERT_TRUE(platform::MainLoop::runUntil(
        [&] { return matching("completion").size() == 2 && matching("didConfigure").size() == 1; }));
    // The wait above does not cover the refused call's didFailConfigure, so this drains it from
    // the main queue.
    platform::MainLoop::runUntilIdle();
    EXPECT_EQ(server.hits("/api/init"), 1u);
    auto completions = matching("completion");
    std::sort(completions.begin(), completions.end());
    // One of the two succeeded, the other was refused with functionInProgress.
    const bool aWon = completions[0] == "completion a true null [callers]";
    // After sorting, index 0 is a's event whoever won. If b won, a's event at index 0 must be the
    // refusal.
    EXPECT_EQ(completions[aWon ? 1 : 0], std::string("completion ") + (aWon ? "b" : "a") + " false kit 5 [callers]");
    EXPECT_EQ(matching("didFailConfigure"), (std::vector<std::string>{"didFailConfigure kit 5 [main]"}));
  }
}

TEST_F(FacadeConcurrencyTest, ConcurrentPrecachesOfOnePlacementFetchOnce) {
  configureKit();
  script->autoSucceed = true;
  server.on("GET", "/api/campaigns", Answer::json(campaignsAnswer({"c1"})).delayed(std::chrono::milliseconds(50)));
  auto queue = platform::DispatchQueue::makeConcurrent("callers");
  constexpr int kCallers = 6;
  std::barrier start(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop changes it while threads run; the rest may
    // be references, since the joins come before they go out of scope.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      Velantrix::precacheCampaigns("p", queue, recorder("k" + std::to_string(i)));
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(platform::MainLoop::runUntil([&] { return matching("completion k").size() == kCallers; }));
  EXPECT_EQ(server.hits("/api/campaigns"), 1u);
  std::size_t refused = 0;
  // Each comparison adds 0 or 1, so six callers must give five refusals.
  for (const auto& e : matching("completion k")) refused += e.find("false kit 5") != std::string::npos;
  EXPECT_EQ(refused, static_cast<std::size_t>(kCallers - 1));
  // The finished placement must leave the in-progress set, or later precaches of it would be
  // refused.
  EXPECT_TRUE(internal::precachingPlacementsForTesting().empty());
}

}  // namespace
}  // namespace velantrix::facade_testing
