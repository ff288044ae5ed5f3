#pragma once
// The facade against the local HTTPS test ad server: a fresh facade per test, a delegate and
// completions that record what arrives and on which queue, and campaign precaches the test
// scripts (which succeed, which fail, in which order they report).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Middleware/UserDefaultsClient.h"
#include "platform/network/URLSession.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/adsupport/AdvertisingIdentifier.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/EventLog.h"
#include "support/TestEnvironment.h"
#include "support/TestServer.h"
#include "velantrix/Velantrix.h"
#include "velantrix/VelantrixDelegate.h"
#include "velantrix/VelantrixError.h"

namespace velantrix::facade_testing {

using ErrorPtr = std::shared_ptr<const platform::Error>;
using testsupport::Answer;

// "main" on the main queue, else the current queue's label, else "none".
inline std::string queueName() {
  if (platform::DispatchQueue::main()->isCurrent()) return "main";
  auto current = platform::DispatchQueue::current();
  return current ? current->label() : "none";
}

// "null", the code of a kit error ("kit 5"), or "platform".
inline std::string describe(const ErrorPtr& error) {
  if (!error) return "null";
  if (const VelantrixError* own = asVelantrixError(error)) return "kit " + std::to_string(own->errorCode());
  return "platform";
}

class RecordingDelegate : public VelantrixDelegate {
 public:
  // Holds the log itself: a report still queued when a test ends writes into a live log.
  explicit RecordingDelegate(std::shared_ptr<testsupport::EventLog> log) : log_(std::move(log)) {}
  void didPrecache(const std::string& placementID) override {
    log_->add("didPrecache " + placementID + " [" + queueName() + "]");
  }
  void didFailPrecache(const std::string& placementID, ErrorPtr error) override {
    log_->add("didFailPrecache " + placementID + " " + describe(error) + " [" + queueName() + "]");
    lastError = error;
  }
  void didConfigure() override { log_->add("didConfigure [" + queueName() + "]"); }
  void didFailConfigure(ErrorPtr error) override {
    log_->add("didFailConfigure " + describe(error) + " [" + queueName() + "]");
    lastError = error;
  }
  ErrorPtr lastError;

 private:
  std::shared_ptr<testsupport::EventLog> log_;
};

// One campaign precache whose report the test triggers (or that succeeds at once on its queue).
struct ScriptedPrecaches {
  struct Pending {
    std::string campaignID;
    platform::DispatchQueuePtr queue;
    std::function<void(bool, ErrorPtr)> completion;
  };
  std::mutex mutex;
  bool autoSucceed = true;
  std::vector<Pending> pending;
  std::vector<std::string> started;  // campaign ids in start order

  // Reports for the campaign (on the queue it was given), as its download would.
  bool report(const std::string& campaignID, bool success, ErrorPtr error) {
    Pending found;
    {
      std::lock_guard lock(mutex);
      auto entry = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.campaignID == campaignID; });
      if (entry == pending.end()) return false;
      found = *entry;
      pending.erase(entry);
    }
    found.queue->async([found, success, error] { found.completion(success, error); });
    return true;
  }
  std::size_t pendingCount() {
    std::lock_guard lock(mutex);
    return pending.size();
  }
};

class ScriptedPrecache : public internal::CampaignPrecache {
 public:
  ScriptedPrecache(std::shared_ptr<ScriptedPrecaches> script, std::string campaignID)
      : script_(std::move(script)), campaignID_(std::move(campaignID)) {}
  void precache(platform::DispatchQueuePtr queue, std::function<void(bool, ErrorPtr)> completion) override {
    bool autoSucceed;
    {
      std::lock_guard lock(script_->mutex);
      script_->started.push_back(campaignID_);
      autoSucceed = script_->autoSucceed;
      if (!autoSucceed) script_->pending.push_back({campaignID_, queue, completion});
    }
    if (autoSucceed) queue->async([completion] { completion(true, nullptr); });
  }

 private:
  std::shared_ptr<ScriptedPrecaches> script_;
  std::string campaignID_;
};

// A campaigns answer with one campaign per id.
inline std::string campaignsAnswer(const std::vector<std::string>& ids) {
  platform::Json data = platform::Json::array();
  for (const auto& id : ids) data.push_back({{"campaignId", id}, {"impressionId", "imp-" + id}, {"type", "video"}});
  return platform::Json{{"status", "success"}, {"data", data}}.dump();
}

inline std::string initAnswer(const platform::Json& placements = platform::Json::array(), bool isTest = true) {
  return platform::Json{{"status", "success"}, {"token", "tok"}, {"isTest", isTest}, {"placements", placements}}.dump();
}

class FacadeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetFacadeForTesting();
    platform::AdvertisingIdentifierManager::sharedManager().resetForTesting();
    platform::SettingsValues settings = platform::Settings::get();
    settings.adServerBaseURL = server.baseURL();
    settings.deviceRoot = testsupport::makeTempDir("device-root");
    platform::Settings::set(settings);
    // Observers and completions can still run on another queue when a test ends: they keep
    // what they write into alive themselves.
    internal::setConsoleObserverForTesting([log = eventLog](const std::string& line) { log->add("console: " + line); });
    internal::setErrorReportObserverForTesting([log = eventLog](const std::string& text) { log->add("report: " + text); });
    internal::setCampaignPrecacheFactoryForTesting(
        [script = script](std::shared_ptr<Campaign> campaign, std::shared_ptr<Client>, std::string) {
          return std::make_shared<ScriptedPrecache>(script, campaign->campaignID);
        });
    server.on("POST", "/api/logError", Answer::json(R"({"status":"success"})"));
    Velantrix::setDelegate(delegate);
  }

  void TearDown() override {
    // Whatever is still queued for the main queue runs before the facade goes.
    platform::MainLoop::runUntilIdle();
    if (auto client = internal::existingClient()) client->httpClient->urlSession()->delegateQueue()->sync([] {});
    platform::MainLoop::runUntilIdle();
    platform::Clock::useRealClock();
    internal::resetFacadeForTesting();
    platform::AdvertisingIdentifierManager::sharedManager().resetForTesting();
  }

  // A completion that records "completion <name> <success> <error> [queue]".
  Velantrix::Completion recorder(const std::string& name) {
    return [log = eventLog, errors = errors_, name](bool success, ErrorPtr error) {
      // The error first: a test that saw the event may read it at once.
      {
        std::lock_guard lock(errors->mutex);
        errors->byName[name] = error;
      }
      log->add("completion " + name + " " + (success ? "true" : "false") + " " + describe(error) + " [" +
               queueName() + "]");
    };
  }

  // Runs the main loop until an event with this prefix has been recorded (bounded).
  bool waitFor(const std::string& prefix, std::chrono::duration<double> timeout = std::chrono::seconds(10)) {
    return platform::MainLoop::runUntil([&] { return has(prefix); }, timeout);
  }
  bool has(const std::string& prefix) const { return !matching(prefix).empty(); }
  std::vector<std::string> matching(const std::string& prefix) const { return events.startingWith({prefix}); }

  // Configures against the server with these placements; fails the test when it does not succeed.
  void configureKit(const platform::Json& placements = platform::Json::array()) {
    server.on("POST", "/api/init", Answer::json(initAnswer(placements)));
    Velantrix::configure("app-1", std::nullopt, platform::DispatchQueue::main(), recorder("configure"));
    ASSERT_TRUE(waitFor("completion configure"));
    ASSERT_TRUE(Velantrix::isConfigured());
  }

  std::shared_ptr<CacheClient> cache() { return internal::sharedClient()->cacheClient; }
  std::shared_ptr<Campaign> addCachedCampaign(const std::string& placementID, const std::string& campaignID,
                                              bool used = false) {
    auto campaign = std::make_shared<Campaign>(platform::Json{{"campaignId", campaignID}});
    campaign->setUsed(used);
    cache()->add(campaign, placementID);
    return campaign;
  }

  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server;
  const std::shared_ptr<testsupport::EventLog> eventLog = std::make_shared<testsupport::EventLog>();
  testsupport::EventLog& events = *eventLog;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(eventLog);
  std::shared_ptr<ScriptedPrecaches> script = std::make_shared<ScriptedPrecaches>();

  // The error each named completion got.
  ErrorPtr completionError(const std::string& name) {
    std::lock_guard lock(errors_->mutex);
    auto found = errors_->byName.find(name);
    return found == errors_->byName.end() ? nullptr : found->second;
  }

 private:
  struct CompletionErrors {
    std::mutex mutex;
    std::map<std::string, ErrorPtr> byName;
  };
  const std::shared_ptr<CompletionErrors> errors_ = std::make_shared<CompletionErrors>();
};

}  // namespace velantrix::facade_testing
