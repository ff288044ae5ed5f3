#pragma once
// What the endpoint suites share: a peer that sets the session token, a URL session wrapper that
// tells when an answer has been fully handled (completion and the reports after it) and which
// error it handed over, a fixture with the local HTTPS test server behind the facade's error
// reporter, and one descriptor per endpoint so that the rules all endpoints share are checked
// as one table across them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Middleware/HTTPClient.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/network/Reachability.h"
#include "platform/network/URLSession.h"
#include "platform/telephony/Telephony.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "support/EventLog.h"
#include "support/SilentDataTask.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"
#include "velantrix/VelantrixError.h"

namespace velantrix {

class HTTPClientTestPeer {
 public:
  static void setSessionToken(HTTPClient& client, std::optional<std::string> token) {
    client.setSessionToken(std::move(token));
  }
};

namespace endpoints_test {

inline constexpr const char* kToken = "secret-token-4711";
inline constexpr const char* kModel = "Test Phone 9";

using testsupport::EventLog;

// Forwards every task to a real session and counts the tasks made and the completions that
// have returned, so a test can wait until every answer has been handled completely, reports
// after the completion included. It keeps the error the last task handed over. `silent`: no
// request goes out and every task ends with neither a body nor an error (a real transfer always
// has a body).
class RecordingSession : public platform::URLSession {
 public:
  static std::shared_ptr<RecordingSession> make(bool silent = false) {
    return std::shared_ptr<RecordingSession>(new RecordingSession(silent));
  }

  std::shared_ptr<platform::URLSessionDataTask> dataTask(platform::URLRequest request,
                                                         DataTaskCompletion completion) override {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->made;
    }
    auto counted = [state = state_, completion = std::move(completion)](
                       std::optional<platform::Data> body, std::optional<platform::HTTPURLResponse> response,
                       platform::ErrorPtr error) {
      {
        std::lock_guard lock(state->mutex);
        state->lastError = error;
      }
      completion(std::move(body), std::move(response), std::move(error));
      {
        std::lock_guard lock(state->mutex);
        ++state->handled;
      }
      state->changed.notify_all();
    };
    if (!silent_) return inner_->dataTask(std::move(request), std::move(counted));
    return std::make_shared<testsupport::SilentDataTask>(std::move(request), std::move(counted), inner_->delegateQueue());
  }
  platform::DispatchQueuePtr delegateQueue() const override { return inner_->delegateQueue(); }

  // Waits (bounded) until every task made so far has been handled.
  bool waitAllHandled(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->handled >= state_->made; });
  }
  std::size_t tasksMade() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
  }
  platform::ErrorPtr lastError() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastError;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t made = 0;
    std::size_t handled = 0;
    platform::ErrorPtr lastError;
  };


  explicit RecordingSession(bool silent) : silent_(silent), inner_(platform::URLSession::shared()) {}

  const bool silent_;
  const std::shared_ptr<platform::URLSession> inner_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What any endpoint's completion gave, in one shape: `records` is the number of campaigns or
// ads, 1 for an offer, a template or a true answer, and 0 for an empty result.
struct Outcome {
  std::size_t records = 0;
  HTTPClient::ErrorPtr error;
};
using OutcomeFuture = testsupport::TestFuture<Outcome>;

// The message of a kit error, or absent (a platform error, a kit error without one, or none).
inline std::optional<std::string> kitMessage(const HTTPClient::ErrorPtr& error) {
  const VelantrixError* kit = asVelantrixError(error);
  return kit ? kit->customMessage() : std::nullopt;
}
inline bool isKitError(const HTTPClient::ErrorPtr& error, VelantrixError::Kind kind) {
  const VelantrixError* kit = asVelantrixError(error);
  return kit && kit->kind() == kind;
}
// internalError(message:) with no message, as the check failures give it.
inline bool isBareInternalError(const HTTPClient::ErrorPtr& error) {
  return isKitError(error, VelantrixError::Kind::InternalError) && !kitMessage(error).has_value();
}

// A text as UTF-16LE with a byte-order mark (ASCII input).
inline std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// ---- Endpoint descriptors ------------------------------------------------------------------

enum class Check { Monitor, URL, Token };
enum class ParseReport { None, BeforeCompletion, AfterCompletion };

struct Endpoint {
  const char* name;
  // The checks before sending, in the endpoint's order.
  std::vector<Check> checks;
  // Whether the value is inserted into the URL (the template takes none).
  bool takesValue = true;
  // The raw path the server routes, for the value "p1".
  std::string routePath;
  std::string method = "GET";
  // A minimal answer that the endpoint accepts.
  std::string successBody;
  // What its invalid-answer reports name it by; the reports use the full URL as sent.
  std::function<std::string(const std::string& baseURL)> reportSource;
  ParseReport parseReport = ParseReport::None;
  // Calls the endpoint with that value; `done` receives the outcome.
  std::function<void(HTTPClient& client, const std::string& value, std::function<void(Outcome)> done)> call;
};

inline std::function<std::string(const std::string&)> fixedSource(std::string text) {
  return [text](const std::string&) { return text; };
}

inline Endpoint campaignsEndpoint() {
  return {"Campaigns", {Check::Monitor, Check::URL, Check::Token}, true, "/api/campaigns", "GET",
          R"({"status":"success","data":[{}]})", fixedSource("/api/campaigns/"), ParseReport::BeforeCompletion,
          [](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
            client.getCampaigns(value, 1, {}, [done](HTTPClient::Campaigns campaigns, HTTPClient::ErrorPtr error) {
              done({campaigns.size(), error});
            });
          }};
}
inline Endpoint nativeAdsEndpoint() {
  return {"NativeAds", {Check::Token, Check::Monitor, Check::URL}, true, "/api/sdk/native", "GET",
          R"({"status":"success","result":[{}]})", fixedSource("/api/nativeads/"), ParseReport::BeforeCompletion,
          [](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
            client.getNativeAds(value, {{"creativeType", "both"}}, 1, {},
                                [done](HTTPClient::NativeAds ads, HTTPClient::ErrorPtr error) {
                                  done({ads.size(), error});
                                });
          }};
}
inline Endpoint canViewEndpoint() {
  return {"CanView", {Check::URL, Check::Token}, true, "/api/canView/p1", "GET", "true",
          fixedSource("/api/canView/"), ParseReport::None,
          [](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
            client.canView(value, [done](bool yes, HTTPClient::ErrorPtr error) { done({yes ? 1u : 0u, error}); });
          }};
}
inline Endpoint canRewardEndpoint() {
  return {"CanReward", {Check::URL, Check::Token}, true, "/api/canReward/p1", "GET", "true",
          fixedSource("/api/canReward/"), ParseReport::None,
          [](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
            client.canReward(value, [done](bool yes, HTTPClient::ErrorPtr error) { done({yes ? 1u : 0u, error}); });
          }};
}
inline Endpoint offerEndpoint() {
  return {"Offer", {Check::URL, Check::Token}, true, "/api/offers/p1", "GET", R"({"status":"success"})",
          fixedSource("/api/offers/"), ParseReport::BeforeCompletion,
          [](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
            client.getRewardableOffer(value, [done](std::shared_ptr<const RewardableOffer> offer,
                                                    HTTPClient::ErrorPtr error) { done({offer ? 1u : 0u, error}); });
          }};
}
inline Endpoint popupTemplateEndpoint() {
  return {"PopupTemplate", {Check::URL, Check::Token}, false, "/api/rewardedPopup", "GET", "<p>{{title}}</p>",
          fixedSource("/api/rewardedPopup/"), ParseReport::None,
          [](HTTPClient& client, const std::string&, std::function<void(Outcome)> done) {
            client.getRewardablePopup([done](std::optional<std::string> html, HTTPClient::ErrorPtr error) {
              done({html ? 1u : 0u, error});
            });
          }};
}
// The reports, each with a completion (without one nothing is looked at).
inline Endpoint reportEndpoint(const char* name, const char* suffix) {
  const std::string suffixText = suffix;
  Endpoint endpoint{name,
                    {Check::URL, Check::Token},
                    true,
                    "/api/impressions/p1" + suffixText,
                    "POST",
                    R"({"status":"success"})",
                    [suffixText](const std::string& baseURL) {
                      return baseURL + "/api/impressions/p1" + suffixText + (suffixText == "/click" ? "?" : "");
                    },
                    ParseReport::AfterCompletion,
                    {}};
  endpoint.call = [suffixText](HTTPClient& client, const std::string& value, std::function<void(Outcome)> done) {
    auto completion = [done](bool ok, HTTPClient::ErrorPtr error) { done({ok ? 1u : 0u, error}); };
    if (suffixText.empty()) return client.reportImpression(value, completion);
    if (suffixText == "/started") return client.reportVideoStarted(value, completion);
    if (suffixText == "/finished") return client.reportFinished(value, completion);
    client.reportClick(value, std::nullopt, completion);
  };
  return endpoint;
}

inline std::vector<Endpoint> jsonEndpoints() {
  return {campaignsEndpoint(), nativeAdsEndpoint(), offerEndpoint(), reportEndpoint("ReportImpression", "")};
}
inline std::vector<Endpoint> allEndpoints() {
  return {campaignsEndpoint(),
          nativeAdsEndpoint(),
          canViewEndpoint(),
          canRewardEndpoint(),
          offerEndpoint(),
          popupTemplateEndpoint(),
          reportEndpoint("ReportImpression", ""),
          reportEndpoint("ReportVideoStarted", "/started"),
          reportEndpoint("ReportFinished", "/finished"),
          reportEndpoint("ReportClick", "/click")};
}

// ---- Fixture -------------------------------------------------------------------------------

// The local HTTPS ad server. `client` talks to it through a RecordingSession; the facade's own
// Client (which the error reporter uploads through) points at it too, with ids stored, so error
// reports arrive as "/api/logError" posts. Messages that reach the error reporter are recorded
// in `events` as "report: <message>", in order with whatever the test adds.
class EndpointFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetFacadeForTesting();
    platform::Application::shared().resetForTesting();
    platform::Reachability::resetForTesting();
    platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::ReachableViaWiFi);
    platform::Telephony::resetForTesting();
    platform::Device::current().setModel(kModel);
    // The defaults, apart from the test CA that `trust` set.
    platform::SettingsValues settings;
    settings.caBundlePath = platform::Settings::get().caBundlePath;
    settings.adServerBaseURL = server.baseURL();
    settings.deviceRoot = testsupport::makeTempDir("device-root");
    platform::Settings::set(settings);
    server.on("POST", "/api/logError", testsupport::Answer::json(R"({"status":"success"})"));

    internal::sharedClient();
    internal::setErrorReporterIDs("app-1", "user-1");
    // A report can still be on its way when the test ends: the observer keeps the log alive.
    internal::setErrorReportObserverForTesting([log = eventLog](const std::string& text) { log->add("report: " + text); });
    client = makeClient(server.baseURL());
  }

  void TearDown() override {
    session->waitAllHandled();
    internal::resetFacadeForTesting();
    platform::Reachability::resetForTesting();
    platform::Telephony::resetForTesting();
    platform::Device::current().resetForTesting();
    platform::Application::shared().resetForTesting();
  }

  // A client with a token and a monitor over `session`.
  std::shared_ptr<HTTPClient> makeClient(const std::string& baseURL, bool withMonitor = true,
                                         std::optional<std::string> token = std::string(kToken)) {
    auto monitor = withMonitor ? platform::Reachability::reachabilityForInternetConnection() : nullptr;
    auto made = HTTPClient::make(baseURL, std::move(monitor), session);
    HTTPClientTestPeer::setSessionToken(*made, std::move(token));
    return made;
  }

  // Calls the endpoint; the completion is logged as "completion" in `events`.
  OutcomeFuture call(const Endpoint& endpoint, const std::string& value = "p1", HTTPClient* on = nullptr) {
    OutcomeFuture done;
    auto callback = done.callback();
    endpoint.call(on ? *on : *client, value, [log = eventLog, callback](Outcome outcome) {
      log->add("completion");
      callback(std::move(outcome));
    });
    return done;
  }

  // Waits until every answer so far has been handled completely (completion and reports).
  void waitHandled() { ASSERT_TRUE(session->waitAllHandled()) << "answers still pending"; }

  std::vector<std::string> reports() const {
    std::vector<std::string> found;
    for (const auto& event : events.events()) {
      if (event.rfind("report: ", 0) == 0) found.push_back(event.substr(8));
    }
    return found;
  }

  // The "log" texts of the error uploads the server has received, waiting for `n` of them.
  std::vector<std::string> uploadedLogs(std::size_t n) const {
    if (n > 0) {
      EXPECT_TRUE(server.waitForHits("/api/logError", n));
    }
    std::vector<std::string> logs;
    for (const auto& request : server.requests("/api/logError")) {
      auto parsed = platform::JSONSerialization::parse(request.body);
      if (parsed.value && parsed.value->is_object() && (*parsed.value)["log"].is_string()) {
        logs.push_back((*parsed.value)["log"].get<std::string>());
      } else {
        logs.push_back("<no log field>");
      }
    }
    return logs;
  }

  // Requests other than the error uploads.
  std::vector<testsupport::RecordedRequest> endpointRequests() const {
    std::vector<testsupport::RecordedRequest> found;
    for (auto& request : server.requests()) {
      if (request.path != "/api/logError") found.push_back(std::move(request));
    }
    return found;
  }

  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server;
  std::shared_ptr<RecordingSession> session = RecordingSession::make();
  std::shared_ptr<HTTPClient> client;
  const std::shared_ptr<EventLog> eventLog = std::make_shared<EventLog>();
  EventLog& events = *eventLog;
};

// An uploaded log is the message, then one call-stack symbol per line.
inline bool logCarries(const std::string& log, const std::string& message) {
  return log == message || log.rfind(message + "\n", 0) == 0;
}

}  // namespace endpoints_test
}  // namespace velantrix
