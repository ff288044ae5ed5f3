// Endpoints used from several threads at once (runs under ThreadSanitizer): the background task
// of a download is ended exactly once also when the background time runs out while answers are
// being handled, and requests built while the token changes each carry one whole token.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "support/TestEnvironment.h"

namespace velantrix::endpoints_test {
namespace {

using platform::Application;
using testsupport::Answer;

// Four caller threads share one client while a further thread keeps changing state the requests
// depend on: the first test expires background tasks, the second swaps the session token. The
// callers are joined before the results are waited for, since a join only proves that the requests
// were started. Both tests then compare exact totals, so a lost or doubled completion shows as a
// wrong count.
class EndpointConcurrencyTest : public EndpointFixture {};

TEST_F(EndpointConcurrencyTest, ExpiryRacingCompletionsEndsEachTaskOnce) {
  constexpr int kDownloads = 24;
  const std::string folder = testsupport::makeTempDir("downloads");
  for (int i = 0; i < kDownloads; ++i) {
    // The delay cycles through 0, 5, 10, 15, 20 and 25 ms, so completions are spread out while
    // expiry keeps running; download 7 waits 7 % 6 * 5 = 5 ms.
    server.on("GET", "/files/" + std::to_string(i) + ".mp4",
              Answer::bytes("v" + std::to_string(i)).delayed(std::chrono::milliseconds(i % 6 * 5)));
  }
  std::atomic<int> completed{0};
  std::atomic<bool> stop{false};
  std::thread expirer([&] {
    while (!stop.load()) {
      Application::shared().expireBackgroundTasks();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      // Stepping by 4 from t gives each thread its own six downloads (thread 1 takes 1, 5, 9, 13,
      // 17 and 21), so no file is requested twice.
      for (int i = t; i < kDownloads; i += 4) {
        client->downloadFile(server.url("/files/" + std::to_string(i) + ".mp4"), folder,
                             [&](std::optional<std::string> file, HTTPClient::ErrorPtr error) {
                               EXPECT_TRUE(file.has_value());
                               EXPECT_EQ(error, nullptr);
                               if (file) std::remove(file->c_str());
                               completed.fetch_add(1);
                             });
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // The expirer is stopped only after this wait, so that expiry also overlaps the handling of the
  // last answers. The callbacks hold a reference to the local counter, so they must be done before
  // the test returns.
  waitHandled();
  stop.store(true);
  expirer.join();

  EXPECT_EQ(completed.load(), kDownloads);
  EXPECT_TRUE(Application::shared().activeBackgroundTasks().empty());
  const auto ended = Application::shared().endedBackgroundTasks();
  ASSERT_EQ(ended.size(), static_cast<std::size_t>(kDownloads));
  for (const auto& task : ended) EXPECT_EQ(task.endCalls, 1u) << "task " << task.identifier;
}

TEST_F(EndpointConcurrencyTest, RequestsBuiltWhileTheTokenChangesCarryOneWholeToken) {
  server.on("GET", "/api/canView/p", Answer::text("true"));
  server.on("POST", "/api/impressions/i", Answer::json(R"({"status":"success"})"));
  // The two tokens differ in letter and in length, so a value mixed from both would equal neither.
  const std::vector<std::string> tokens = {"token-aaaaaaaaaaaaaaaa", "token-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"};
  // One of the two tokens is set before any thread starts, so that even the first request can only
  // carry one of them.
  HTTPClientTestPeer::setSessionToken(*client, tokens[0]);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::size_t i = 0; !stop.load(); ++i) HTTPClientTestPeer::setSessionToken(*client, tokens[i % 2]);
  });
  std::atomic<int> yes{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        client->canView("p", [&](bool answer, HTTPClient::ErrorPtr) { yes.fetch_add(answer ? 1 : 0); });
        client->reportImpression("i", [](bool, HTTPClient::ErrorPtr) {});
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // The writer may stop here, before the answers are in, because the token matters only while
  // requests are being built.
  stop.store(true);
  writer.join();
  waitHandled();

  // Four threads with ten rounds each give 40 canView answers, and with one impression per round
  // 80 requests.
  EXPECT_EQ(yes.load(), 40);
  const auto requests = endpointRequests();
  ASSERT_EQ(requests.size(), 80u);
  for (const auto& request : requests) {
    const auto authorization = request.header("Authorization");
    ASSERT_TRUE(authorization.has_value());
    EXPECT_TRUE(*authorization == "Bearer " + tokens[0] || *authorization == "Bearer " + tokens[1]) << *authorization;
  }
}

}  // namespace
}  // namespace velantrix::endpoints_test
