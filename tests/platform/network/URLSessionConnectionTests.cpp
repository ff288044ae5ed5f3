// How the session keeps and shares connections: a few per host over HTTP/1.1, one over HTTP/2,
// and a transfer that waits briefly for a busy host's connection is not idle.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "NetworkTestSupport.h"
#include "support/NginxServer.h"
#include "support/TestEnvironment.h"

namespace networktests {
namespace {

using testsupport::NginxServer;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPerHost = URLSession::kMaximumConnectionsPerHost;

// A server that keeps its connections for seconds, so that every new connection the session
// opens shows, and a new session for each test, so that none is left from another. A transfer
// waits as long as it takes for a busy connection, so that the count of connections does not
// depend on how fast a loaded machine answers; tests of the wait itself set their own.
class URLSessionConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { setConnectionWait(20.0); }
  void TearDown() override { platform::Settings::set(saved_); }

  void setConnectionWait(double seconds) {
    auto values = platform::Settings::get();
    values.connectionWaitSeconds = seconds;
    platform::Settings::set(values);
  }

  std::vector<Completion> startAll(const std::vector<std::string>& urls) {
    std::vector<Completion> all(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) session_->dataTask(URLRequest(urls[i]), all[i].callback())->resume();
    return all;
  }

  platform::SettingsValues saved_ = platform::Settings::get();
  testsupport::ScopedTestCATrust trust_;
  TestServer server_{TestServer::Options{TestServer::Identity::Trusted, 32, true, 5}};
  std::shared_ptr<URLSession> session_ = URLSession::make();
};

TEST_F(URLSessionConnectionTest, ManyTransfersToOneHostShareAFewKeptConnections) {
  // Each answer takes a moment, so that all the transfers are under way together.
  std::vector<std::string> urls;
  for (int i = 0; i < 24; ++i) {
    const std::string path = "/files/" + std::to_string(i);
    server_.on("GET", path, Answer::bytes(std::string(20000, static_cast<char>('a' + i))).delayed(30ms));
    urls.push_back(server_.url(path));
  }
  auto all = startAll(urls);
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_TRUE(all[i].wait(20s)) << i;
    ASSERT_FALSE(all[i].get<2>()) << describe(all[i].get<2>());
    EXPECT_EQ(bodyText(all[i].get<0>()), std::string(20000, static_cast<char>('a' + i)));
  }
  EXPECT_EQ(server_.requestCount(), urls.size()) << "each sent once";
  EXPECT_LE(server_.connectionCount(), kPerHost);
  EXPECT_LE(server_.mostAtOnce(), kPerHost);
  EXPECT_GE(server_.mostAtOnce(), 2u) << "the connections are used side by side";
}

TEST_F(URLSessionConnectionTest, KeptConnectionsOutlastALullBetweenWaves) {
  // A wave that ends one transfer at a time leaves the session with no transfer at all for a
  // moment; the next wave still finds every connection the first one made.
  constexpr std::size_t kWave = 5;
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (std::size_t i = 0; i < kWave; ++i) {
    const std::string early = "/first/" + std::to_string(i);
    server_.on("GET", early, Answer::text("first").delayed(std::chrono::milliseconds(40 * i)));
    first.push_back(server_.url(early));
    const std::string late = "/second/" + std::to_string(i);
    server_.on("GET", late, Answer::text("second").delayed(200ms));
    second.push_back(server_.url(late));
  }
  for (auto& done : startAll(first)) {
    ASSERT_TRUE(done.wait(20s));
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
  }
  ASSERT_EQ(server_.connectionCount(), kWave);
  for (auto& done : startAll(second)) {
    ASSERT_TRUE(done.wait(20s));
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
  }
  EXPECT_EQ(server_.mostAtOnce(), kWave) << "the second wave ran side by side";
  EXPECT_EQ(server_.connectionCount(), kWave) << "no kept connection was closed in the lull";
}

TEST_F(URLSessionConnectionTest, ATransferWaitsBrieflyForABusyHostsConnectionAndThatIsNotIdleness) {
  // Every connection the host's data tasks share is busy with a slow but moving answer. The next
  // data task waits the connection wait for one, with an idle time-out shorter than that, then
  // opens one of its own and succeeds. A download task counts apart and goes at once.
  constexpr auto kWait = 300ms;
  setConnectionWait(0.3);
  server_.on("GET", "/slow", Answer::bytes(std::string(24, 's')).dripped(2, 100ms));
  server_.on("GET", "/quick", Answer::text("quick"));
  std::vector<Completion> slow;
  for (std::size_t i = 0; i < kPerHost; ++i) slow.push_back(start(URLRequest(server_.url("/slow")), session_));
  ASSERT_TRUE(server_.waitForHits("/slow", kPerHost));

  URLRequest quick(server_.url("/quick"));
  quick.timeoutSeconds = 0.1;
  const auto begun = Clock::now();
  auto waiting = start(quick, session_);
  ASSERT_TRUE(waiting.wait(20s));
  const auto waited = Clock::now() - begun;
  EXPECT_FALSE(waiting.get<2>()) << describe(waiting.get<2>());
  EXPECT_EQ(bodyText(waiting.get<0>()), "quick");
  EXPECT_GE(waited, kWait - 10ms) << "it waited for one of the busy connections";
  EXPECT_LT(waited, 1500ms) << "not for the slow answers to end";

  testsupport::TestFuture<std::optional<std::string>, std::optional<HTTPURLResponse>, ErrorPtr> file;
  const auto fileBegun = Clock::now();
  session_->downloadTask(URLRequest(server_.url("/quick")), testsupport::makeTempDir("download"), file.callback())
      ->resume();
  ASSERT_TRUE(file.wait(20s));
  EXPECT_FALSE(file.get<2>()) << describe(file.get<2>());
  EXPECT_LT(Clock::now() - fileBegun, kWait) << "a download task does not wait for data tasks";
  for (auto& done : slow) {
    ASSERT_TRUE(done.wait(20s));
    EXPECT_FALSE(done.get<2>()) << describe(done.get<2>());
  }
}

TEST_F(URLSessionConnectionTest, ARequestThatNeedsANewConnectionGoesOutBesideTheKeptOnes) {
  // A POST never takes a kept connection, nor waits for one: with the host's connections kept
  // idle, it still goes out at once on one of its own.
  server_.on("GET", "/get", Answer::text("got").delayed(200ms));
  server_.on("POST", "/post", Answer::text("posted"));
  std::vector<std::string> urls(kPerHost, server_.url("/get"));
  auto gets = startAll(urls);
  for (auto& done : gets) {
    ASSERT_TRUE(done.wait(20s));
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
  }
  ASSERT_EQ(server_.connectionCount(), kPerHost);
  URLRequest post(server_.url("/post"));
  post.method = "POST";
  post.body = platform::dataFromString("x");
  post.timeoutSeconds = 2;
  auto posted = start(post, session_);
  ASSERT_TRUE(posted.wait(20s));
  EXPECT_FALSE(posted.get<2>()) << describe(posted.get<2>());
  EXPECT_EQ(bodyText(posted.get<0>()), "posted");
}

// Over HTTP/2 every transfer to the host shares the first connection, also those that start
// before it has said that it speaks HTTP/2; over HTTP/1.1 they share a few. Needs nginx.
TEST_F(URLSessionConnectionTest, OverHTTP2ABatchToOneHostRunsOverOneConnection) {
  if (!NginxServer::available()) GTEST_SKIP() << "no nginx here (Debian: nginx-light)";
  NginxServer nginx;
  ASSERT_TRUE(nginx.running());
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) nginx.host("/f" + std::to_string(i), std::string(20 << 10, static_cast<char>(i)));
  for (auto protocol : {NginxServer::Protocol::HTTP2, NginxServer::Protocol::HTTP1}) {
    const bool http2 = protocol == NginxServer::Protocol::HTTP2;
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    session_ = URLSession::make();
    const std::size_t before = nginx.requests().size();
    std::vector<std::string> urls;
    for (int i = 0; i < kFiles; ++i) urls.push_back(nginx.origin(protocol) + "/f" + std::to_string(i));
    auto all = startAll(urls);
    for (std::size_t i = 0; i < all.size(); ++i) {
      ASSERT_TRUE(all[i].wait(20s)) << i;
      ASSERT_FALSE(all[i].get<2>()) << describe(all[i].get<2>());
      EXPECT_EQ(all[i].get<0>()->size(), std::size_t{20} << 10);
    }
    ASSERT_TRUE(nginx.waitForRequests(before + kFiles));
    const auto logged = nginx.requests();
    std::set<std::string> connections;
    for (std::size_t i = before; i < logged.size(); ++i) {
      EXPECT_EQ(logged[i].protocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
      connections.insert(logged[i].connection);
    }
    if (http2) {
      EXPECT_EQ(connections.size(), 1u);
    } else {
      EXPECT_LE(connections.size(), kPerHost);
    }
  }
}

}  // namespace
}  // namespace networktests
