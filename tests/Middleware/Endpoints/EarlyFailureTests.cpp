// The checks before sending, across every endpoint: which check fails first in each endpoint's
// own order, that the completion then runs once on the calling thread before the call returns,
// and that nothing is sent or reported. A check an endpoint does not make lets it send.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Middleware/Endpoints/EndpointTestSupport.h"
#include "support/TestEnvironment.h"
#include "support/ZipTestArchives.h"

namespace velantrix::endpoints_test {
namespace {

using testsupport::Answer;

struct Situation {
  const char* name;
  bool monitor = true;
  bool token = true;
  bool badBaseURL = false;
  bool badValue = false;  // the inserted value is not UTF-8 text
};

// The first of the endpoint's checks that fails, or none.
std::optional<Check> firstFailing(const Endpoint& endpoint, const Situation& s) {
  for (Check check : endpoint.checks) {
    if (check == Check::Monitor && !s.monitor) return check;
    if (check == Check::Token && !s.token) return check;
    if (check == Check::URL && (s.badBaseURL || (s.badValue && endpoint.takesValue))) return check;
  }
  return std::nullopt;
}

class EarlyFailureTest : public EndpointFixture {};

TEST_F(EarlyFailureTest, EachEndpointMakesItsChecksInItsOwnOrder) {
  const Situation situations[] = {
      {"NoToken", true, false},
      {"NoMonitor", false, true},
      {"NoMonitorNoToken", false, false},
      {"ValueNotUTF8NoToken", true, false, false, true},
      {"ValueNotUTF8NoMonitor", false, true, false, true},
      {"BadBaseURLNoMonitor", false, true, true},
      {"BadBaseURLNoToken", true, false, true},
  };
  for (const Endpoint& endpoint : allEndpoints()) {
    server.on(endpoint.method, endpoint.routePath, Answer::text(endpoint.successBody));
    for (const Situation& s : situations) {
      SCOPED_TRACE(std::string(endpoint.name) + " / " + s.name);
      const std::optional<Check> expected = firstFailing(endpoint, s);
      auto subject = makeClient(s.badBaseURL ? "https://bad host" : server.baseURL(), s.monitor,
                                s.token ? std::optional<std::string>(kToken) : std::nullopt);
      const std::size_t before = session->tasksMade();
      const auto caller = std::this_thread::get_id();

      OutcomeFuture done = call(endpoint, s.badValue ? "p\xFF" : "p1", subject.get());

      if (!expected) {
        // Nothing this endpoint checks is missing: it sends (canView needs no monitor).
        EXPECT_EQ(session->tasksMade(), before + 1);
        ASSERT_TRUE(done.wait());
        EXPECT_NE(done.thread(), caller);
        continue;
      }
      ASSERT_TRUE(done.isReady()) << "did not complete before returning";
      EXPECT_EQ(done.thread(), caller);
      EXPECT_EQ(done.callCount(), 1u);
      EXPECT_EQ(done.get<0>().records, 0u);
      if (*expected == Check::Token) {
        EXPECT_TRUE(isKitError(done.get<0>().error, VelantrixError::Kind::NotConfigured));
      } else {
        EXPECT_TRUE(isBareInternalError(done.get<0>().error));
      }
      EXPECT_EQ(session->tasksMade(), before);
    }
  }
  waitHandled();
  EXPECT_TRUE(reports().empty());
  // Only the cases that passed every check reached the server.
  for (const auto& request : endpointRequests()) EXPECT_EQ(request.target.find("\xFF"), std::string::npos);
}

TEST_F(EarlyFailureTest, AnEmptyTokenIsATokenAndAnEmptyValueIsSent) {
  HTTPClientTestPeer::setSessionToken(*client, "");
  for (const Endpoint& endpoint : allEndpoints()) {
    SCOPED_TRACE(endpoint.name);
    server.clearRequests();
    OutcomeFuture done = call(endpoint, "");
    ASSERT_TRUE(done.wait());
    waitHandled();
    const auto requests = endpointRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer");  // the test server trims "Bearer "
  }
}

TEST_F(EarlyFailureTest, ADownloadNeedsNoTokenAndNoMonitorButAURL) {
  server.host("/files/v.mp4", "video");
  auto bare = makeClient(server.baseURL(), false, std::nullopt);
  const std::string folder = testsupport::makeTempDir("downloads");
  testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> sent;
  bare->downloadFile(server.url("/files/v.mp4"), folder, sent.callback());
  ASSERT_TRUE(sent.wait());
  EXPECT_EQ(sent.get<1>(), nullptr);
  ASSERT_TRUE(sent.get<0>().has_value());
  EXPECT_EQ(testsupport::readFile(*sent.get<0>()), "video");

  // A text that is no URL: internalError at once, on the calling thread, and no task at all.
  for (const char* text : {"", "https://cdn.example.com/a video.mp4", "https://cdn.example.com/\xC3\xA9.mp4",
                           "https://cdn.example.com/%zz.mp4"}) {
    SCOPED_TRACE(text);
    const std::size_t before = session->tasksMade();
    testsupport::TestFuture<std::optional<std::string>, HTTPClient::ErrorPtr> done;
    bare->downloadFile(text, folder, done.callback());
    ASSERT_TRUE(done.isReady());
    EXPECT_EQ(done.thread(), std::this_thread::get_id());
    EXPECT_FALSE(done.get<0>().has_value());
    EXPECT_TRUE(isBareInternalError(done.get<1>()));
    EXPECT_EQ(session->tasksMade(), before);
  }
  waitHandled();
  EXPECT_TRUE(platform::Application::shared().activeBackgroundTasks().empty());
  EXPECT_EQ(platform::Application::shared().endedBackgroundTasks().size(), 1u);  // the one that was sent
}

}  // namespace
}  // namespace velantrix::endpoints_test
