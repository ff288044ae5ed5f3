// Shared state the server client and the facade touch from several threads: the session token,
// the test-mode flag, the in-memory log and the one Client. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Middleware/HTTPClient/HTTPClientTestSupport.h"
#include "support/TestFuture.h"
#include "velantrix/Velantrix.h"

namespace velantrix {
namespace {

using testing_support::ServerFixture;
using testsupport::Answer;

class HTTPClientConcurrencyTest : public ServerFixture {};

TEST_F(HTTPClientConcurrencyTest, TokenWrittenByAnswersWhileOtherThreadsReadIt) {
  // The two answers differ in both token and test flag, so each of these values changes while the
  // readers are at work.
  server.on("POST", "/api/init",
            std::vector<Answer>{Answer::json(R"({"status":"success","token":"token-a","isTest":true})"),
                                Answer::json(R"({"status":"success","token":"token-b","isTest":false})")});
  constexpr int kStarts = 12;
  std::atomic<int> finished{0};
  std::atomic<bool> sawOther{false};

  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      // The readers stop only after all twelve completions have run, so joining them also waits
      // for the answers.
      while (finished.load() < kStarts) {
        const auto token = client->sessionToken();
        // No token yet is fine; any other text would be a torn or mixed read.
        if (token && *token != "token-a" && *token != "token-b") sawOther = true;
        (void)client->redactingSessionToken("x token-a token-b");
        (void)Velantrix::isTestMode();
      }
    });
  }
  for (int i = 0; i < kStarts; ++i) {
    client->setUp(platform::Json::object(), [&](bool, std::optional<HTTPClient::Placements>, HTTPClient::ErrorPtr) {
      finished.fetch_add(1);
    });
  }
  for (auto& reader : readers) reader.join();
  // The last completion has counted itself but may not have returned yet, and the handler around
  // it may still be working.
  drainCallbacks();
  EXPECT_FALSE(sawOther.load());
  // The requests overlap, so either answer may be the last one stored.
  EXPECT_TRUE(client->sessionToken() == "token-a" || client->sessionToken() == "token-b");
}

TEST_F(HTTPClientConcurrencyTest, LogLinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 150;
  std::atomic<bool> done{false};
  std::thread toggler([&] {
    bool on = true;
    while (!done.load()) {
      internal::setTestMode(on);
      on = !on;
      (void)Velantrix::getLog();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Velantrix::printLog("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  // Set only after the writers are joined, so the flag keeps flipping during all their writes.
  done = true;
  toggler.join();

  // The toggler may have stopped with the flag off, and "last" has to reach the log.
  internal::setTestMode(true);
  Velantrix::printLog("last");
  const std::string log = Velantrix::getLog();
  std::size_t start = 0;
  std::size_t count = 0;
  std::set<std::string> seen;
  while (start < log.size()) {
    const auto end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string text = log.substr(start, end - start);
    const std::size_t prefix = testing_support::logLinePrefixLength(text);
    ASSERT_GT(prefix, 0u) << text;
    const std::string message = text.substr(prefix);
    EXPECT_TRUE(message == "last" || message.rfind("thread ", 0) == 0) << text;
    // Thread and line number make each message unique, so a repeat means that one entry was stored
    // twice.
    EXPECT_TRUE(seen.insert(message).second) << "twice: " << text;
    ++count;
    start = end + 1;
  }
  // The flag flips during the writes, so the test doesn't count on all 4 * 150 + 1 = 601 lines
  // being kept.
  EXPECT_GE(count, 1u);
  EXPECT_EQ(log.substr(log.size() - 6), " last\n");
}

TEST_F(HTTPClientConcurrencyTest, OneClientForThreadsAskingAtOnce) {
  // Without the reset, the fixture's Client would exist already and no thread would have to create
  // one.
  internal::resetFacadeForTesting();
  std::vector<std::shared_ptr<Client>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Each thread writes only its own element and the vector isn't resized, so no lock is needed.
    threads.emplace_back([&got, i] { got[i] = internal::sharedClient(); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& client : got) EXPECT_EQ(client, got[0]);
  EXPECT_EQ(internal::existingClient(), got[0]);
}

}  // namespace
}  // namespace velantrix
