#pragma once
// Shared fixture of the precaching suites: the local HTTPS test server, the facade's Client over
// a fresh cache folder, the test-mode log and the error reports recorded in one event log, and
// completions that note the queue they arrived on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Middleware/CacheClient.h"
#include "Middleware/HTTPClient.h"
#include "Model/Campaign.h"
#include "Model/Client.h"
#include "VelantrixInternal.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "support/EventLog.h"
#include "support/TestEnvironment.h"
#include "support/TestFuture.h"
#include "support/TestServer.h"
#include "velantrix/VelantrixError.h"

namespace velantrix::precaching_test {

namespace fs = std::filesystem;
using ErrorPtr = std::shared_ptr<const platform::Error>;
using Done = testsupport::TestFuture<bool, ErrorPtr>;

inline std::optional<std::string> kitMessage(const ErrorPtr& error) {
  const VelantrixError* kit = asVelantrixError(error);
  return kit ? kit->customMessage() : std::nullopt;
}
inline bool isInternalError(const ErrorPtr& error, std::optional<std::string> message) {
  const VelantrixError* kit = asVelantrixError(error);
  return kit && kit->kind() == VelantrixError::Kind::InternalError && kit->customMessage() == message;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every regular file below folder, as paths relative to it, sorted.
inline std::vector<std::string> filesBelow(const std::string& folder) {
  std::vector<std::string> found;
  if (!fs::exists(folder)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) found.push_back(fs::relative(entry.path(), folder).string());
  std::sort(found.begin(), found.end());
  return found;
}

class PrecachingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    internal::resetFacadeForTesting();
    platform::SettingsValues settings;
    settings.caBundlePath = platform::Settings::get().caBundlePath;
    settings.adServerBaseURL = server.baseURL();
    platform::Settings::set(settings);
    internal::setTestMode(true);
    // Lines arrive as "VELANTRIX LOG: <time> : <message>"; the message is what the tests pin.
    // A report can still be on its way from a network queue when the test ends: the observers
    // keep the log alive themselves.
    internal::setConsoleObserverForTesting([log = eventLog](const std::string& line) {
      const std::size_t at = line.find(" : ");
      log->add("log: " + (at == std::string::npos ? line : line.substr(at + 3)));
    });
    internal::setErrorReportObserverForTesting([log = eventLog](const std::string& text) { log->add("report: " + text); });
    client = internal::sharedClient();
    root = client->cacheClient->cacheDirectoryPath();
  }

  void TearDown() override {
    // No batch may outlive its test.
    EXPECT_TRUE(platform::MainLoop::runUntil([&] { return client->cacheClient->numberOfDownloadQueues() == 0; },
                                             std::chrono::seconds(10)));
    platform::MainLoop::runUntilIdle();
    internal::resetFacadeForTesting();
  }

  std::shared_ptr<Campaign> campaign(const platform::Json& json) { return std::make_shared<Campaign>(json); }

  // Waits for the completion while running the main queue (retries report there).
  static bool waitFor(const Done& done, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return platform::MainLoop::runUntil([&] { return done.isReady(); }, timeout);
  }

  std::vector<std::string> eventsStartingWith(const std::string& prefix) const { return events.startingWith({prefix}); }

  testsupport::ScopedTestCATrust trust;
  testsupport::TestServer server;
  const std::shared_ptr<testsupport::EventLog> eventLog = std::make_shared<testsupport::EventLog>();
  testsupport::EventLog& events = *eventLog;
  std::shared_ptr<Client> client;
  std::string root;
  const platform::DispatchQueuePtr callerQueue = platform::DispatchQueue::makeSerial("caller");
};

}  // namespace velantrix::precaching_test
