// One host, every kind of answer at once: stalled, normal, dripping, truncated, and a port that
// refuses. Each request ends once, as its own answer says, and at its own time: none waits
// for another's connection long enough to fail, and a stalled one ends at its idle time-out.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NetworkTestSupport.h"
#include "support/NginxServer.h"
#include "support/TestEnvironment.h"

namespace networktests {
namespace {

using platform::urlerror::kCannotConnectToHost;
using platform::urlerror::kNetworkConnectionLost;
using platform::urlerror::kTimedOut;
using testsupport::NginxServer;
using Clock = std::chrono::steady_clock;

enum class Kind { Stalled, Normal, Dripping, Truncated, Refused };

const char* name(Kind kind) {
  switch (kind) {
    case Kind::Stalled: return "stalled";
    case Kind::Normal: return "normal";
    case Kind::Dripping: return "dripping";
    case Kind::Truncated: return "truncated";
    case Kind::Refused: return "refused";
  }
  return "?";
}

// One request of the crowd: when its caller started it, and when and how it ended.
struct Outcome {
  Kind kind;
  std::string path;
  Completion done;
  Clock::time_point started;
  std::shared_ptr<Clock::time_point> ended = std::make_shared<Clock::time_point>();
};

class URLSessionBusyHostTest : public ::testing::Test {
 protected:
  static constexpr int kStalled = 40;  // far more than a host's kept connections
  static constexpr int kNormal = 13;
  static constexpr int kOthers = 4;    // each of dripping, truncated, refused
  static constexpr int kThreads = 8;

  // The routes of one crowd, under prefix, on server.
  static void script(TestServer& server, const std::string& prefix) {
    for (int i = 0; i < kStalled; ++i) {
      // Held past the 30 s idle time-out; the server gives up at 40 s.
      server.on("GET", prefix + "/stalled/" + std::to_string(i), Answer::text("late").delayed(40s));
    }
    for (int i = 0; i < kNormal; ++i) {
      server.on("GET", prefix + "/normal/" + std::to_string(i), Answer::text("normal " + std::to_string(i)));
    }
    for (int i = 0; i < kOthers; ++i) {
      server.on("GET", prefix + "/dripping/" + std::to_string(i), Answer::bytes(std::string(12, 'd')).dripped(3, 300ms));
      server.on("GET", prefix + "/truncated/" + std::to_string(i), Answer::bytes(std::string(4000, 't')).truncated(1000));
    }
  }

  // Starts the whole crowd against origin from several threads at once.
  std::vector<std::unique_ptr<Outcome>> startCrowd(const std::string& origin, const std::string& prefix) {
    std::vector<std::unique_ptr<Outcome>> crowd;
    auto add = [&](Kind kind, int count, const std::string& base) {
      for (int i = 0; i < count; ++i) {
        auto outcome = std::make_unique<Outcome>(Outcome{kind, base + "/" + name(kind) + "/" + std::to_string(i), {}, {}});
        crowd.push_back(std::move(outcome));
      }
    };
    add(Kind::Stalled, kStalled, origin + prefix);
    add(Kind::Normal, kNormal, origin + prefix);
    add(Kind::Dripping, kOthers, origin + prefix);
    add(Kind::Truncated, kOthers, origin + prefix);
    add(Kind::Refused, kOthers, "https://127.0.0.1:" + std::to_string(refused_) + prefix);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&crowd, t, this] {
        for (std::size_t i = static_cast<std::size_t>(t); i < crowd.size(); i += kThreads) {
          Outcome& outcome = *crowd[i];
          outcome.started = Clock::now();
          auto callback = outcome.done.callback();
          session_->dataTask(URLRequest(outcome.path),
                             [callback, ended = outcome.ended](std::optional<Data> body,
                                                               std::optional<HTTPURLResponse> response, ErrorPtr error) {
                               *ended = Clock::now();
                               callback(std::move(body), std::move(response), std::move(error));
                             })
              ->resume();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return crowd;
  }

  static double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

  // Every request ended once and as its answer says; the stalled ones at their idle time-out.
  static void expectOutcomes(std::vector<std::unique_ptr<Outcome>>& crowd, TestServer& server) {
    for (auto& outcome : crowd) {
      SCOPED_TRACE(outcome->path);
      ASSERT_TRUE(outcome->done.wait(60s)) << "no completion";
      EXPECT_EQ(outcome->done.callCount(), 1u);
      const double took = seconds(*outcome->ended - outcome->started);
      const ErrorPtr& error = outcome->done.get<2>();
      switch (outcome->kind) {
        case Kind::Stalled:
          expectURLError(outcome->done, kTimedOut);
          EXPECT_GE(took, 29.0);
          EXPECT_LE(took, 36.0);
          break;
        case Kind::Normal:
          ASSERT_FALSE(error) << describe(error);
          EXPECT_EQ(bodyText(outcome->done.get<0>()), "normal " + outcome->path.substr(outcome->path.rfind('/') + 1));
          EXPECT_LT(took, 5.0) << "it waited behind the stalled ones";
          break;
        case Kind::Dripping:
          ASSERT_FALSE(error) << describe(error);
          EXPECT_EQ(bodyText(outcome->done.get<0>()), std::string(12, 'd'));
          EXPECT_LT(took, 10.0);
          break;
        case Kind::Truncated:
          expectURLError(outcome->done, kNetworkConnectionLost);
          EXPECT_LT(took, 5.0);
          break;
        case Kind::Refused:
          expectURLError(outcome->done, kCannotConnectToHost);
          EXPECT_LT(took, 5.0);
          break;
      }
    }
    for (auto& outcome : crowd) {
      if (outcome->kind != Kind::Normal) continue;
      const std::string path = outcome->path.substr(outcome->path.find('/', std::string("https://").size()));
      EXPECT_EQ(server.hits(path), 1u) << path << ": each normal request reached the server once";
    }
  }

  testsupport::ScopedTestCATrust trust_;
  int refused_ = testsupport::unusedLoopbackPort();
  std::shared_ptr<URLSession> session_ = URLSession::make();
};

// Over HTTP/1.1 straight to the test server, and over HTTP/2 through nginx in front of a second
// one, both crowds at once (the stalled ones take 30 s, so the two share that wait).
TEST_F(URLSessionBusyHostTest, EveryRequestToABusyHostEndsAsItsOwnAnswerSays) {
  TestServer direct{TestServer::Options{TestServer::Identity::Trusted, 128, true, 5}};
  script(direct, "");
  auto overHTTP1 = startCrowd(direct.baseURL(), "");

  std::vector<std::unique_ptr<Outcome>> overHTTP2;
  TestServer upstream{TestServer::Options{TestServer::Identity::PlainHTTP, 128, true, 5}};
  std::unique_ptr<NginxServer> nginx;
  if (NginxServer::available()) {
    script(upstream, "/h2");
    nginx = std::make_unique<NginxServer>(upstream.baseURL());
    ASSERT_TRUE(nginx->running());
    overHTTP2 = startCrowd(nginx->origin(NginxServer::Protocol::HTTP2), "/h2");
  }
  {
    SCOPED_TRACE("HTTP/1.1");
    expectOutcomes(overHTTP1, direct);
  }
  if (!nginx) GTEST_SKIP() << "no nginx here (Debian: nginx-light): HTTP/2 not tried";
  SCOPED_TRACE("HTTP/2");
  expectOutcomes(overHTTP2, upstream);
}

}  // namespace
}  // namespace networktests
