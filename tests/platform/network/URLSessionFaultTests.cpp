// The URL session when things go wrong: time-outs, broken answers, refused schemes and
// certificates, body caps.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "NetworkTestSupport.h"
#include "support/RawTLSServer.h"

namespace networktests {
namespace {

using platform::urlerror::kCannotConnectToHost;
using platform::urlerror::kDataLengthExceedsMaximum;
using platform::urlerror::kHTTPTooManyRedirects;
using platform::urlerror::kNetworkConnectionLost;
using platform::urlerror::kServerCertificateUntrusted;
using platform::urlerror::kTimedOut;
using platform::urlerror::kUnsupportedURL;
using testsupport::RawTLSServer;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot bend the
// result.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

URLRequest withTimeout(std::string url, double seconds) {
  URLRequest request(std::move(url));
  request.timeoutSeconds = seconds;
  return request;
}

class URLSessionTimeoutTest : public NetworkTest {};

TEST_F(URLSessionTimeoutTest, NothingForLongerThanTheTimeoutFails) {
  // Silent before the headers, and silent after them.
  server_.on("GET", "/before", Answer::text("late").delayed(4s));
  // Five of the ten bytes go out at a time with 4 s between them, four times the time-out of 1 s,
  // so the silence falls in the middle of the body.
  server_.on("GET", "/after", Answer::text("0123456789").dripped(5, 4s));
  for (const char* path : {"/before", "/after"}) {
    SCOPED_TRACE(path);
    const auto begun = Clock::now();
    auto done = start(withTimeout(server_.url(path), 1.0));
    expectURLError(done, kTimedOut);
    const double took = secondsSince(begun);
    // The lower bound shows that the session did wait, with 0.1 s of tolerance. The upper one lies
    // below the server's 4 s pause, so the error cannot have come from anything the server sent
    // after it.
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 3.0);
    EXPECT_NE(done.get<2>()->debugDescription().find("NSDebugDescription="), std::string::npos);
  }
}

TEST_F(URLSessionTimeoutTest, ASlowButMovingDownloadMayTakeLongerThanTheTimeout) {
  // 3 s in all with a 2 s time-out: a piece moves every 150 ms, so it is never idle. The wide
  // gap between the two leaves room for a loaded machine (a slow handshake, a late server
  // thread) without the time-out firing; both transfers run at once to keep the test short.
  const std::string body = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
  // The 40 characters go out two at a time, which makes 20 pieces; 20 times 150 ms gives the 3 s.
  server_.on("GET", "/drip", Answer::bytes(body).dripped(2, 150ms));
  server_.on("GET", "/drip-chunked", Answer::bytes(body).dripped(2, 150ms).chunkedBody());
  const auto begun = Clock::now();
  std::vector<Completion> running;
  for (const char* path : {"/drip", "/drip-chunked"}) running.push_back(start(withTimeout(server_.url(path), 2.0)));
  for (std::size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "/drip" : "/drip-chunked");
    auto& done = running[i];
    ASSERT_TRUE(done.wait(20s));
    ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
    EXPECT_EQ(bodyText(done.get<0>()), body);
  }
  // Even if only the 19 gaps between the pieces count, they last 2.85 s. The bound of 2.5 s sits
  // between that and the 2 s time-out.
  EXPECT_GT(secondsSince(begun), 2.5) << "the transfers really outlasted the time-out";
}

TEST_F(URLSessionTimeoutTest, TheTransferCeilingStopsAServerThatDripsForever) {
  // The ceiling limits the whole transfer, however lively it is. A byte every 100 ms never comes
  // near the idle time-out of 30 s, and the 200 bytes would need about 20 s, so an end within 3 s
  // can only be the ceiling's doing.
  changeSettings([](auto& values) { values.transferCeilingSeconds = 1.0; });
  server_.on("GET", "/forever", Answer::bytes(std::string(200, 'd')).dripped(1, 100ms));
  const auto begun = Clock::now();
  auto done = start(withTimeout(server_.url("/forever"), 30.0));
  expectURLError(done, kTimedOut);
  EXPECT_LT(secondsSince(begun), 3.0);
}

class URLSessionBrokenAnswerTest : public NetworkTest {};

TEST_F(URLSessionBrokenAnswerTest, ABodyCutShortIsALostConnection) {
  const std::string body(5000, 'b');
  // Three ways to fall short: 1000 of 5000 announced bytes, headers with no body after them, and a
  // chunked body that stops before its closing chunk. The last one announces no length, so only
  // the missing end gives it away.
  server_.on("GET", "/truncated", Answer::bytes(body).truncated(1000));
  server_.on("GET", "/closed", Answer::json(R"({"status":"success"})").closedAfterHeaders());
  server_.on("GET", "/chunked-cut", Answer::bytes(body).chunkedBody().truncated(2000));
  for (const char* path : {"/truncated", "/closed", "/chunked-cut"}) {
    SCOPED_TRACE(path);
    auto done = start(URLRequest(server_.url(path)));
    expectURLError(done, kNetworkConnectionLost);
    // curl's own words travel in the user info.
    EXPECT_NE(done.get<2>()->userInfo().at("NSDebugDescription").find("curl: (18)"), std::string::npos)
        << describe(done.get<2>());
    EXPECT_EQ(done.get<2>()->userInfo().at("NSErrorFailingURLStringKey"), server_.url(path));
  }
}

TEST_F(URLSessionBrokenAnswerTest, NobodyListening) {
  // Declared outside the block because the number has to outlive the server. The server is gone
  // when the block ends, which leaves a port that was just in use and has no listener.
  int port = 0;
  {
    TestServer gone;
    port = gone.port();
  }
  auto done = start(withTimeout("https://127.0.0.1:" + std::to_string(port) + "/x", 2.0));
  expectURLError(done, kCannotConnectToHost);
}

// The race of a request meeting a kept connection that the server closes, played step by step
// by a raw server: the first request leaves connection 0 kept, the next one goes out on it, and
// the server ends that connection once it has read the request, without an answer.
class URLSessionKeptConnectionTest : public NetworkTest {
 protected:
  using Then = RawTLSServer::Then;

  // The exact Content-Length lets the client see the end of the answer while the connection stays
  // open; without it the connection could not be kept for a second request. With keep false the
  // header tells the client not to reuse it.
  static std::string answer(const std::string& body, bool keep) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           (keep ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n") + body;
  }

  // One server and one session of its own (no kept connection of another case can be picked up).
  struct Scene {
    RawTLSServer raw;
    // Members are destroyed in reverse order of declaration, so the session must stay below the
    // server.
    std::shared_ptr<URLSession> session = URLSession::make();  // ends first, closing what it kept

    URLRequest request(const std::string& method) const {
      URLRequest request(raw.url("/asset"));
      request.method = method;
      // Everything but GET and HEAD carries a body, DELETE included, so a test can check that the
      // body went out along with the head.
      if (method != "GET" && method != "HEAD") request.body = platform::dataFromString(R"({"n":1})");
      return request;
    }

    // Keeps connection 0 with a first GET, then sends `method` the way a caller would. The
    // server ends connection 0 with `ending` after `partial` (the start of an answer, or
    // nothing), and answers "fresh" on the next connection unless told how that one ends too.
    Completion sendAfterAKeptOne(const std::string& method, Then ending, const std::string& partial = "",
                                 std::optional<Then> freshEnding = std::nullopt) {
      // The replies are used up in the order of the requests, so they are all queued before the
      // first one starts: first the answer that keeps connection 0, then its ending, then what the
      // new connection gets.
      raw.queueReply(answer("kept", true), Then::KeepOpen);
      raw.queueReply(partial, ending);
      if (freshEnding) {
        raw.queueReply("", *freshEnding);
      } else {
        raw.queueReply(answer("fresh", false));
      }
      // This transfer has to be over before the next one starts. While it ran, connection 0 would
      // be busy and the second request could not go out on it.
      auto kept = start(URLRequest(raw.url("/kept")), session);
      EXPECT_TRUE(kept.wait());
      EXPECT_EQ(bodyText(kept.get<0>()), "kept") << describe(kept.get<2>());
      return start(request(method), session);
    }
  };

  struct Ending {
    Then then;
    const char* name;
  };
  // The three ways a connection can end under a client: an orderly TLS close, a TCP close without
  // the TLS goodbye, and a TCP reset. The client meets each as a different error, and the outcome
  // must be the same.
  static constexpr Ending kEndings[] = {
      {Then::Close, "close_notify"}, {Then::Drop, "closed without close_notify"}, {Then::Reset, "reset"}};
};

TEST_F(URLSessionKeptConnectionTest, AGetOrHeadIsSentOnceMoreOnANewConnection) {
  for (const char* method : {"GET", "HEAD"}) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(method) + ", " + ending.name);
      Scene scene;
      auto done = scene.sendAfterAKeptOne(method, ending.then);
      ASSERT_TRUE(done.wait());
      ASSERT_FALSE(done.get<2>()) << describe(done.get<2>());
      EXPECT_EQ(done.get<1>()->statusCode, 200);
      // The queued answer holds the five bytes of "fresh" for HEAD too, but an answer to HEAD has
      // no body, so the client must not hand them over.
      EXPECT_EQ(bodyText(done.get<0>()), std::string(method) == "GET" ? "fresh" : "");

      EXPECT_EQ(scene.raw.connectionCount(), 2u);
      // The first GET and the first try share connection 0; the repeat goes out on connection 1.
      EXPECT_EQ(scene.raw.requestConnections(), (std::vector<std::size_t>{0, 0, 1}));
      const auto requests = scene.raw.requests();
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_TRUE(requests[1].starts_with(std::string(method) + " /asset HTTP/1.1\r\n")) << requests[1];
      EXPECT_EQ(requests[2], requests[1]) << "the very same request again";
    }
  }
}

TEST_F(URLSessionKeptConnectionTest, OtherMethodsAreNeverSentTwice) {
  // The server may have acted on them before their connection died, whichever one they took.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE"}) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(method) + ", " + ending.name);
      Scene scene;
      auto done = scene.sendAfterAKeptOne(method, ending.then);
      expectURLError(done, kNetworkConnectionLost);
      const auto requests = scene.raw.requests();
      EXPECT_EQ(requests.size(), 2u) << "sent once only";
      // The check above only records a wrong count. This one stops the test before requests[1] is
      // read out of range.
      ASSERT_GE(requests.size(), 2u);
      EXPECT_TRUE(requests[1].starts_with(std::string(method) + " /asset HTTP/1.1\r\n")) << requests[1];
      EXPECT_TRUE(requests[1].ends_with("\r\n\r\n{\"n\":1}")) << "with its body";
    }
  }
}

TEST_F(URLSessionKeptConnectionTest, OnlyOnceAndOnlyBeforeAnyByteOfAnAnswer) {
  struct Case {
    const char* name;
    std::string partial;              // sent on the kept connection before it ends
    std::optional<Then> freshEnding;  // how the new connection ends, when it fails too
    // Counts the first GET that made the kept connection: 3 is that one, the try and one repeat,
    // and 2 means there was no repeat.
    std::size_t requests;
  };
  // Even a head without its closing blank line counts as the start of an answer. In the last case
  // two of five body bytes have come. Both rule out a repeat, although the method is GET.
  const Case cases[] = {
      {"the new connection dies too", "", Then::Drop, 3},
      {"a head had begun", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", std::nullopt, 2},
      {"a body had begun", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfr", std::nullopt, 2},
  };
  for (const Case& c : cases) {
    for (const Ending& ending : kEndings) {
      SCOPED_TRACE(std::string(c.name) + ", " + ending.name);
      Scene scene;
      auto done = scene.sendAfterAKeptOne("GET", ending.then, c.partial, c.freshEnding);
      expectURLError(done, kNetworkConnectionLost);
      EXPECT_EQ(scene.raw.requests().size(), c.requests);
      // The first GET and the first try share one connection, so there is always one connection
      // fewer than requests: 2 for 3 requests, 1 for 2.
      EXPECT_EQ(scene.raw.connectionCount(), c.requests - 1);
    }
  }
}

TEST_F(URLSessionKeptConnectionTest, ManyGetsSurviveKeptConnectionsClosingUnderThem) {
  // Kept connections close after 10 ms idle, a new one never before its first request: a burst
  // leaves many kept connections behind, and the waves that follow race their closing. Some
  // requests then fail while being written, which curl does not resend by itself.
  Scene scene;
  // A standing reply instead of a queue, since the number and order of the requests on each
  // connection are not fixed here.
  scene.raw.setReply(answer("asset", true), Then::KeepOpen);
  scene.raw.closeKeptConnectionsIdleFor(10ms);
  int failures = 0;
  std::string firstFailure;
  // Starts all its transfers before it waits for the first, so that they compete for connections.
  // An ASSERT inside a lambda leaves only the lambda, and the rounds after it would still run.
  auto run = [&](std::size_t count) {
    std::vector<Completion> all(count);
    for (auto& done : all) {
      scene.session->dataTask(URLRequest(scene.raw.url("/asset.js")), done.callback())->resume();
    }
    for (auto& done : all) {
      ASSERT_TRUE(done.wait());
      if (done.get<2>() || bodyText(done.get<0>()) != "asset") {
        if (failures++ == 0) firstFailure = describe(done.get<2>());
      }
    }
  };
  // Each round is a burst of 50 and ten waves of 5, so 400 requests in all, and not one may fail.
  for (int round = 0; round < 4; ++round) {
    run(50);
    for (int wave = 0; wave < 10; ++wave) run(5);
  }
  EXPECT_EQ(failures, 0) << firstFailure;
}

class URLSessionSchemeTest : public NetworkTest {
 protected:
  // Stands in for a target that must never be reached; its request count shows whether anything
  // went out unencrypted.
  TestServer plain_{TestServer::Options{TestServer::Identity::PlainHTTP}};
};

TEST_F(URLSessionSchemeTest, OnlyHTTPSIsServed) {
  // Beside plain HTTP the list has the scheme in capitals, other protocols that curl knows, and
  // strings without a scheme. All must end in the same error.
  for (const std::string& url : {plain_.url("/api/init"), std::string("HTTP://127.0.0.1:") + std::to_string(plain_.port()),
                                 std::string("ftp://127.0.0.1/file"), std::string("file:///etc/passwd"),
                                 std::string("gopher://127.0.0.1/"), std::string("/relative/path"),
                                 std::string("127.0.0.1/no-scheme"), std::string("")}) {
    SCOPED_TRACE(url);
    auto done = start(URLRequest(url));
    expectURLError(done, kUnsupportedURL);
  }
  EXPECT_EQ(plain_.requestCount(), 0u);
}

TEST_F(URLSessionSchemeTest, RedirectsAreFollowedOverHTTPSOnly) {
  server_.on("GET", "/moved", Answer::redirect(server_.url("/here"), 301));
  server_.on("GET", "/here", Answer::text("arrived"));
  server_.on("GET", "/to-plain", Answer::redirect(plain_.url("/stolen")));
  server_.on("GET", "/to-file", Answer::redirect("file:///etc/passwd"));

  auto followed = start(URLRequest(server_.url("/moved")));
  ASSERT_TRUE(followed.wait());
  ASSERT_FALSE(followed.get<2>()) << describe(followed.get<2>());
  EXPECT_EQ(followed.get<1>()->statusCode, 200);
  // The response carries the address that was reached in the end, not the one that was asked for.
  EXPECT_EQ(followed.get<1>()->url, server_.url("/here"));
  EXPECT_EQ(bodyText(followed.get<0>()), "arrived");
  EXPECT_FALSE(followed.get<1>()->value("Location").has_value()) << "headers are the final answer's";

  // Here the first request is a proper HTTPS one, and the scheme is refused only on the redirect.
  // The error code is the same as for a URL refused at the start.
  for (const char* path : {"/to-plain", "/to-file"}) {
    auto refused = start(URLRequest(server_.url(path)));
    expectURLError(refused, kUnsupportedURL);
  }
  EXPECT_EQ(plain_.requestCount(), 0u);
}

TEST_F(URLSessionSchemeTest, AtMostFiveRedirects) {
  for (int i = 0; i < 7; ++i) {
    server_.on("GET", "/hop" + std::to_string(i), Answer::redirect(server_.url("/hop" + std::to_string(i + 1))));
  }
  // Ends the chain early: hop0 to hop4 redirect and hop5 answers, which makes exactly five
  // redirects.
  server_.on("GET", "/hop5", Answer::text("five hops"));
  auto five = start(URLRequest(server_.url("/hop0")));
  ASSERT_TRUE(five.wait());
  EXPECT_EQ(bodyText(five.get<0>()), "five hops") << describe(five.get<2>());

  server_.on("GET", "/hop5", Answer::redirect(server_.url("/hop6")));
  // Drops the requests of the first run, so that the count below covers the second alone.
  server_.clearRequests();
  auto six = start(URLRequest(server_.url("/hop0")));
  expectURLError(six, kHTTPTooManyRedirects);
  // hop0 to hop5 were asked for, six requests with five redirects followed; the sixth redirect, to
  // hop6, was not.
  EXPECT_EQ(server_.requestCount(), 6u);
}

TEST_F(URLSessionSchemeTest, TheBearerTokenStaysWithItsHost) {
  TestServer other;
  server_.on("GET", "/away", Answer::redirect(other.url("/landed")));
  other.on("GET", "/landed", Answer::text("landed"));
  URLRequest request(server_.url("/away"));
  request.setValue("Bearer SECRET-TOKEN", "Authorization");
  auto done = start(request);
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(bodyText(done.get<0>()), "landed") << describe(done.get<2>());
  ASSERT_EQ(server_.requests().size(), 1u);
  // The first server must have received the token; otherwise its absence at the second would prove
  // nothing.
  EXPECT_EQ(server_.requests()[0].header("Authorization"), "Bearer SECRET-TOKEN");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());
}

class URLSessionCertificateTest : public NetworkTest {};

TEST_F(URLSessionCertificateTest, RefusesEveryServerItCannotTrust) {
  using Identity = TestServer::Identity;
  for (Identity identity : {Identity::UntrustedIssuer, Identity::SelfSigned, Identity::WrongHost, Identity::Expired}) {
    SCOPED_TRACE(static_cast<int>(identity));
    TestServer impostor(TestServer::Options{identity});
    impostor.on("GET", "/api/init", Answer::json(R"({"status":"success"})"));
    URLRequest request(impostor.url("/api/init"));
    request.setValue("Bearer SECRET-TOKEN", "Authorization");
    auto done = start(request);
    expectURLError(done, kServerCertificateUntrusted);
    const std::string description = done.get<2>()->debugDescription();
    EXPECT_NE(description.find("curl: (60)"), std::string::npos) << description;
    EXPECT_EQ(description.find("SECRET-TOKEN"), std::string::npos) << "no header in an error";
    // The handshake fails before any request is written, so the token never left the client.
    EXPECT_EQ(impostor.requestCount(), 0u) << "no request went over the connection";
  }
}

TEST_F(URLSessionCertificateTest, TheHostNameLocalhostIsCoveredToo) {
  server_.on("GET", "/named", Answer::text("by name"));
  auto done = start(URLRequest("https://localhost:" + std::to_string(server_.port()) + "/named"));
  ASSERT_TRUE(done.wait());
  // The name may resolve to another address, such as the IPv6 loopback, where the server does not
  // listen. Only a failed connect is skipped; a certificate error still fails the test.
  if (done.get<2>() && done.get<2>()->code() == kCannotConnectToHost) GTEST_SKIP() << "localhost is not 127.0.0.1 here";
  EXPECT_EQ(bodyText(done.get<0>()), "by name") << describe(done.get<2>());
}

TEST_F(URLSessionCertificateTest, WithoutTheTestCATheTestServerIsRefused) {
  // Without the test CA nothing vouches for the server's certificate. This shows that the
  // successes elsewhere rest on the CA set by the tests and not on a check that is switched off.
  changeSettings([](auto& values) { values.caBundlePath.clear(); });  // the system's store
  auto done = start(URLRequest(server_.url("/x")));
  expectURLError(done, kServerCertificateUntrusted);
}

class URLSessionBodyCapTest : public NetworkTest {};

TEST_F(URLSessionBodyCapTest, ABodyPastTheCapFailsCleanly) {
  const std::string big(3000, 'z');
  server_.on("GET", "/announced", Answer::bytes(big));                 // refused on Content-Length
  server_.on("GET", "/chunked", Answer::bytes(big).chunkedBody());     // refused while arriving
  server_.on("GET", "/lying", Answer::bytes(big).truncated(2500));     // refused before the cut
  // 100,002 bytes once decoded, fifty times the cap. The cap has to count decoded bytes, or a
  // small compressed answer could fill the memory.
  std::string json = "[" + std::string(100'000, ' ') + "]";
  server_.on("GET", "/gzip", Answer::json(json).gzipped());            // small on the wire, big decoded
  for (const char* path : {"/announced", "/chunked", "/lying", "/gzip"}) {
    SCOPED_TRACE(path);
    URLRequest request(server_.url(path));
    request.maxBodyBytes = 2000;
    auto done = start(request);
    expectURLError(done, kDataLengthExceedsMaximum);
  }
}

TEST_F(URLSessionBodyCapTest, ABodyAtTheCapPasses) {
  // Exactly as long as the cap, so the limit is inclusive: 2000 bytes pass, with the length
  // announced and without.
  const std::string exact(2000, 'e');
  server_.on("GET", "/exact", Answer::bytes(exact));
  server_.on("GET", "/exact-chunked", Answer::bytes(exact).chunkedBody());
  for (const char* path : {"/exact", "/exact-chunked"}) {
    URLRequest request(server_.url(path));
    request.maxBodyBytes = 2000;
    auto done = start(request);
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(bodyText(done.get<0>()), exact) << describe(done.get<2>());
  }
}

TEST_F(URLSessionBodyCapTest, TheDefaultCapComesFromTheSettings) {
  // The request below sets no cap of its own, so the one from the settings applies. At 101 bytes
  // against 100, the body is too long by a single byte.
  changeSettings([](auto& values) { values.apiBodyCapBytes = 100; });
  server_.on("GET", "/big", Answer::bytes(std::string(101, 'x')));
  auto done = start(URLRequest(server_.url("/big")));
  expectURLError(done, kDataLengthExceedsMaximum);
}

}  // namespace
}  // namespace networktests
