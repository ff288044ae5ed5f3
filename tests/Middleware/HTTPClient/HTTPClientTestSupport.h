#pragma once
// What the HTTPClient suites share: a peer that reaches the client's private request frame, an
// ordered event log for "which came first" assertions, a session that answers with neither body
// nor error, and a fixture with the local HTTPS test server behind the facade's own Client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Settings.h"
#include "platform/network/URLSession.h"
#include "support/EventLog.h"
#include "support/SilentDataTask.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"

namespace velantrix {

// Reaches the frame's private helpers; every member forwards.
class HTTPClientTestPeer {
 public:
  using URLPiece = HTTPClient::URLPiece;
  using Headers = HTTPClient::Headers;
  using JSONAnswer = HTTPClient::JSONAnswer;
  using AnswerReports = HTTPClient::AnswerReports;
  using NonUTF8Body = HTTPClient::NonUTF8Body;

  static void setSessionToken(HTTPClient& client, std::optional<std::string> token) {
    client.setSessionToken(std::move(token));
  }
  static URLPiece fixed(std::string text) { return HTTPClient::fixed(std::move(text)); }
  static URLPiece pathSegment(std::string value) { return HTTPClient::pathSegment(std::move(value)); }
  static URLPiece queryComponent(std::string value) { return HTTPClient::queryComponent(std::move(value)); }
  static URLPiece number(std::int64_t value) { return HTTPClient::number(value); }
  static std::optional<platform::URL> buildURL(const HTTPClient& client, const std::vector<URLPiece>& pieces) {
    return client.buildURL(pieces);
  }
  static platform::URLRequest makeRequest(const HTTPClient& client, std::string method, const platform::URL& url,
                                          const Headers& headers, std::optional<platform::Data> body = std::nullopt) {
    return client.makeRequest(std::move(method), url, headers, std::move(body));
  }
  static void sendJSON(HTTPClient& client, platform::URLRequest request, AnswerReports reports,
                       HTTPClient::JSONHandler handler) {
    client.sendJSON(std::move(request), std::move(reports), std::move(handler));
  }
  static void reportInvalidAnswer(std::string_view source, const std::optional<platform::Data>& body,
                                  NonUTF8Body nonUTF8) {
    HTTPClient::reportInvalidAnswer(source, body, nonUTF8);
  }
};

namespace testing_support {

// The length of a "VELANTRIX LOG: H:mm:ss.SSSS : " prefix at the start of text; 0 when text does
// not start with one.
inline std::size_t logLinePrefixLength(std::string_view text) {
  constexpr std::string_view head = "VELANTRIX LOG: ";
  if (text.substr(0, head.size()) != head) return 0;
  std::size_t at = head.size();
  auto digits = [&](std::size_t least, std::size_t most) {
    std::size_t count = 0;
    while (at < text.size() && count < most && text[at] >= '0' && text[at] <= '9') ++at, ++count;
    return count >= least;
  };
  auto literal = [&](std::string_view expected) {
    if (text.substr(at, expected.size()) != expected) return false;
    at += expected.size();
    return true;
  };
  const bool ok = digits(1, 2) && literal(":") && digits(2, 2) && literal(":") && digits(2, 2) && literal(".") &&
                  digits(4, 4) && literal(" : ");
  return ok ? at : 0;
}

using testsupport::EventLog;

// Completes every task with no body, no response and no error (a real transfer always has a
// body), on its own serial queue.
class SilentSession : public platform::URLSession {
 public:
  static std::shared_ptr<SilentSession> make() { return std::shared_ptr<SilentSession>(new SilentSession()); }

  std::shared_ptr<platform::URLSessionDataTask> dataTask(platform::URLRequest request,
                                                         DataTaskCompletion completion) override {
    return std::make_shared<testsupport::SilentDataTask>(std::move(request), std::move(completion), queue_);
  }
  platform::DispatchQueuePtr delegateQueue() const override { return queue_; }

 private:
  SilentSession() : queue_(platform::DispatchQueue::makeSerial("SilentSession")) {}
  platform::DispatchQueuePtr queue_;
};

// The local HTTPS ad server behind the facade's own Client (so error reports and the token's
// redaction take the kit's real paths). Console lines and messages that reach the error
// reporter are recorded in `events` as "console: <line>" and "report: <message>".
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetFacadeForTesting();
    platform::SettingsValues settings = platform::Settings::get();
    settings.adServerBaseURL = server.baseURL();
    settings.deviceRoot = testsupport::makeTempDir("device-root");
    platform::Settings::set(settings);
    client = internal::sharedClient()->httpClient;
    // A report can still be on its way from a network queue when the test ends: the observers
    // keep the log alive themselves.
    internal::setConsoleObserverForTesting([log = eventLog](const std::string& line) { log->add("console: " + line); });
    internal::setErrorReportObserverForTesting([log = eventLog](const std::string& text) { log->add("report: " + text); });
  }

  void TearDown() override {
    // Answers still in flight finish before the observers go.
    drainCallbacks();
    internal::resetFacadeForTesting();
  }

  // Waits until the work queued on the client's callback queue so far has run: whatever a
  // handler does after its completion (console line, error reports) has happened then.
  void drainCallbacks() const {
    if (client) client->urlSession()->delegateQueue()->sync([] {});
  }

  std::vector<std::string> reports() const {
    std::vector<std::string> found;
    for (const auto& event : events.events()) {
      if (event.rfind("report: ", 0) == 0) found.push_back(event.substr(8));
    }
    return found;
  }

  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server;
  std::shared_ptr<HTTPClient> client;
  const std::shared_ptr<EventLog> eventLog = std::make_shared<EventLog>();
  EventLog& events = *eventLog;
};

}  // namespace testing_support
}  // namespace velantrix
